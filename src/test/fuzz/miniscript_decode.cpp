// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Input: one byte choosing the context (even: witness script, odd: tapscript), then the script.
// Any script either fails to decode or decodes to a tree that encodes back to the same bytes, and
// every pass over that tree (copy, duplicate-key marking, checks, satisfaction) completes.

#include <pubkey.h>
#include <script/miniscript.h>
#include <script/miniscript_impl.h>
#include <script/script.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using miniscript::Availability;

/** Availability and signature length derived from one byte of the key, so choices vary. */
Availability SignFrom(unsigned char b, size_t base, Bytes& sig)
{
    if (b & 1) return Availability::NO;
    sig.assign(base + b % 9, b);
    return Availability::YES;
}

/** Shared answers: preimages exist for hashes with an even first byte; locks by parity of k. */
struct Answers {
    static Availability Preimage(std::span<const unsigned char> hash, Bytes& out)
    {
        if (hash.empty() || (hash[0] & 1)) return Availability::NO;
        out.assign(32, hash[0]);
        return Availability::YES;
    }
    Availability SatSHA256(std::span<const unsigned char> h, Bytes& p) const { return Preimage(h, p); }
    Availability SatHASH256(std::span<const unsigned char> h, Bytes& p) const { return Preimage(h, p); }
    Availability SatRIPEMD160(std::span<const unsigned char> h, Bytes& p) const { return Preimage(h, p); }
    Availability SatHASH160(std::span<const unsigned char> h, Bytes& p) const { return Preimage(h, p); }
    bool CheckOlder(uint32_t k) const { return (k & 1) == 0; }
    bool CheckAfter(uint32_t k) const { return (k & 2) == 0; }
};

struct WshCtx : Answers {
    miniscript::MsContext MsContext() const { return miniscript::MsContext::P2WSH; }
    std::optional<CPubKey> KeyFromBytes(std::span<const unsigned char> bytes) const
    {
        CPubKey key{bytes};
        if (!key.IsValid()) return std::nullopt;
        return key;
    }
    // A key hash stands for the key 0x02 || hash || zeros; encoding reads the hash back from it.
    std::optional<CPubKey> KeyFromKeyHashBytes(std::span<const unsigned char> bytes) const
    {
        assert(bytes.size() == 20);
        Bytes b(33, 0);
        b[0] = 0x02;
        std::copy(bytes.begin(), bytes.end(), b.begin() + 1);
        return CPubKey{b};
    }
    bool KeyCompare(const CPubKey& a, const CPubKey& b) const { return a < b; }
    Bytes KeyBytes(const CPubKey& key) const { return Bytes(key.begin(), key.end()); }
    Bytes KeyHashBytes(const CPubKey& key) const { return Bytes(key.begin() + 1, key.begin() + 21); }
    Availability Sign(const CPubKey& key, Bytes& sig) const { return SignFrom(key[1], 70, sig); }
};

struct TapCtx : Answers {
    miniscript::MsContext MsContext() const { return miniscript::MsContext::TAPSCRIPT; }
    std::optional<XOnlyPublicKey> KeyFromBytes(std::span<const unsigned char> bytes) const
    {
        if (bytes.size() != 32) return std::nullopt;
        return XOnlyPublicKey{std::span<const unsigned char, 32>{bytes.data(), 32}};
    }
    std::optional<XOnlyPublicKey> KeyFromKeyHashBytes(std::span<const unsigned char> bytes) const
    {
        assert(bytes.size() == 20);
        Bytes b(32, 0);
        std::copy(bytes.begin(), bytes.end(), b.begin());
        return XOnlyPublicKey{std::span<const unsigned char, 32>{b.data(), 32}};
    }
    bool KeyCompare(const XOnlyPublicKey& a, const XOnlyPublicKey& b) const { return a < b; }
    Bytes KeyBytes(const XOnlyPublicKey& key) const { return Bytes(key.begin(), key.end()); }
    Bytes KeyHashBytes(const XOnlyPublicKey& key) const { return Bytes(key.begin(), key.begin() + 20); }
    Availability Sign(const XOnlyPublicKey& key, Bytes& sig) const { return SignFrom(key.data()[0], 64, sig); }
};

/** The first node, in post-order (children left to right before their parent), that is no safe
 *  subexpression; walked with a stack of its own, apart from the tree's passes. */
template <typename Key>
const miniscript::Node<Key>* FirstUnsafeInPostOrder(const miniscript::Node<Key>& root)
{
    std::vector<std::pair<const miniscript::Node<Key>*, size_t>> stack{{&root, 0}};
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next < node->subs.size()) {
            const miniscript::Node<Key>* child = node->subs[next++].get();
            stack.emplace_back(child, 0);
            continue;
        }
        if (!node->IsSafeSubexpression()) return node;
        stack.pop_back();
    }
    return nullptr;
}

template <typename Key, typename Ctx>
void Check(const CScript& script, const Ctx& ctx)
{
    const miniscript::NodeRef<Key> node = miniscript::NodeFromScript<Key>(script, ctx);
    if (!node) return;
    assert(node->IsValidRoot());
    assert(node->duplicate_keys.has_value());
    assert(node->script_size == script.size());
    assert(node->ToScript(ctx) == script);

    const miniscript::NodeRef<Key> copy = node->CopyTree();
    assert(!copy->duplicate_keys.has_value());
    assert(copy->type == node->type);
    assert(copy->ToScript(ctx) == script);
    copy->MarkDuplicateKeys(ctx);
    assert(copy->duplicate_keys == node->duplicate_keys);

    // Safety of the root and of its subexpressions are separate checks: a root whose satisfaction is
    // impossible is safe even above a subexpression beyond the resource limits. What holds is that
    // a safe root is a safe subexpression itself, and that the first unsafe node is the first in
    // post-order, the root last.
    const auto* unsafe = node->FindFirstUnsafeNode();
    assert(unsafe == FirstUnsafeInPostOrder(*node));
    if (node->IsSafeRoot()) assert(node->IsSafeSubexpression() && unsafe != node.get());
    if (unsafe == nullptr) assert(node->IsSafeSubexpression());
    (void)node->WithinResourceLimits();

    const miniscript::SatisfactionResult res = node->ProduceSatisfactions(ctx);
    for (const miniscript::CandidateStack* s : {&res.satisfaction, &res.dissatisfaction}) {
        if (s->available == Availability::NO) {
            assert(s->stack.empty());
            continue;
        }
        uint64_t size = 0;
        const std::vector<Bytes> elems = s->stack.ToVector();
        for (const Bytes& elem : elems) size += elem.size() + 1;
        assert(size == s->size);
        assert(elems.size() == s->stack.size());
        if (!elems.empty()) assert(elems.back() == s->stack.back());
    }
    const auto witness = node->ProduceWitness(ctx);
    if (witness.first != Availability::NO) assert(witness.second == res.satisfaction.stack.ToVector());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const CScript script{std::span<const unsigned char>{data + 1, size - 1}};
    if (data[0] & 1) {
        Check<XOnlyPublicKey>(script, TapCtx{});
    } else {
        Check<CPubKey>(script, WshCtx{});
    }
    return 0;
}
