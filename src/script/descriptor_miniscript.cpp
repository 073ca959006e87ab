// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/descriptor_miniscript.h>

#include <hash.h>
#include <script/miniscript_impl.h>
#include <script/miniscript_text.h>
#include <script/miniscript_text_impl.h>
#include <util/check.h>

#include <utility>

using miniscript::operator""_mst;

namespace {

/** The public key a key expression gives at position 0 without private keys; invalid when none. */
CPubKey KeyAtZero(const PubkeyProvider& provider)
{
    // Holds no keys, so an expression whose derivation needs a private key fails here, as no cache
    // is passed either.
    static const SigningProvider no_keys;
    CPubKey key;
    KeyOrigin origin;
    // Failure becomes an invalid key rather than an error, which lets the comparisons built on
    // this go without a failure path.
    if (!provider.DerivePubKey(0, no_keys, key, origin)) return CPubKey{};
    return key;
}

/**
 * Orders key references by their keys at position 0. Each key is derived once per use of the
 * order: the duplicate-key check compares every key many times.
 */
class KeyAtZeroOrder
{
    // Entry i belongs to key reference i of the tree.
    std::vector<CPubKey> m_keys;

public:
    // `get` maps an index below `count` to its provider. It is called only inside the constructor,
    // once per index, so it may capture locals by reference.
    template <typename GetProvider>
    KeyAtZeroOrder(size_t count, GetProvider get)
    {
        m_keys.reserve(count);
        for (size_t i = 0; i < count; ++i) m_keys.push_back(KeyAtZero(get(i)));
    }
    // A strict order: two references hold equal keys when neither compares less than the other. A
    // reference at or past `count` throws from at().
    bool KeyCompare(uint32_t a, uint32_t b) const { return m_keys.at(a) < m_keys.at(b); }
};

Blob160 Hash160Of(std::span<const unsigned char> data)
{
    unsigned char out[Hash160Hasher::OUTPUT_SIZE];
    Hash160Hasher{}.Write(data).Finalize(out);
    // The fixed-extent span compiles only while the hasher's output size equals the width of
    // Blob160.
    return Blob160{std::span<const unsigned char, Blob160::WIDTH>{out}};
}

/** The 32 x-only bytes of a serialized key (after its header byte). */
std::span<const unsigned char> XOnlyBytes(const CPubKey& key)
{
    const std::span<const unsigned char> bytes = key.bytes();
    // Both the 33 and the 65 byte form carry x in bytes 1 to 32. Anything shorter gives an empty
    // span, since subspan(1, 32) would run past the end. The result points into `key`, which must
    // outlive it.
    return bytes.size() > 32 ? bytes.subspan(1, 32) : std::span<const unsigned char>{};
}

/** Key references of a descriptor's tree turned into script bytes. */
struct MiniscriptKeyEncoder {
    // A view indexed by key reference; the keys must outlive the encoder.
    std::span<const CPubKey> keys;
    miniscript::MsContext ms_ctx;

    std::vector<unsigned char> KeyBytes(uint32_t key) const
    {
        // Unchecked access: there must be one derived key for each key expression the tree refers
        // to, in the same order.
        const CPubKey& pubkey = keys[key];
        if (miniscript::IsTapscript(ms_ctx)) {
            const auto x = XOnlyBytes(pubkey);
            return {x.begin(), x.end()};
        }
        return {pubkey.begin(), pubkey.end()};
    }
    std::vector<unsigned char> KeyHashBytes(uint32_t key) const
    {
        const CPubKey& pubkey = keys[key];
        // Must match the id under which BuildScripts files the key, so that a hash found in the
        // script leads back to its public key. In tapscript it covers the 32 x-only bytes, so two
        // keys differing only in their header byte share one hash.
        const Blob160 id = miniscript::IsTapscript(ms_ctx) ? Hash160Of(XOnlyBytes(pubkey)) : pubkey.GetKeyId();
        return {id.begin(), id.end()};
    }
};

/** Key references of a descriptor's tree turned into key expression text. */
struct MiniscriptKeyPrinter {
    // May be null for the public form; with `private_form` set, null makes KeyText return nothing.
    const SigningProvider* provider;
    const std::vector<std::unique_ptr<PubkeyProvider>>& keys;
    bool private_form;

    std::optional<std::string> KeyText(uint32_t key) const
    {
        const PubkeyProvider& expr = *keys.at(key);
        if (!private_form) return expr.ToString(KeyStringForm::PUBLIC);
        std::string out;
        if (!provider || !expr.ToStringWithPrivateKeys(*provider, out)) return std::nullopt;
        return out;
    }
};

DescriptorParseContext KeyContextOf(miniscript::MsContext ms_ctx)
{
    return miniscript::IsTapscript(ms_ctx) ? DescriptorParseContext::IN_TR : DescriptorParseContext::IN_WSH;
}

} // namespace

bool MiniscriptKeyParser::KeyCompare(const Key& a, const Key& b) const
{
    // Only the first provider of each reference counts, so the other alternatives of a multipath
    // expression play no part in the order. Both keys are derived anew on each call.
    return KeyAtZero(*m_keys.at(a).at(0)) < KeyAtZero(*m_keys.at(b).at(0));
}

std::optional<MiniscriptKeyParser::Key> MiniscriptKeyParser::KeyFromText(std::string_view text) const
{
    Assert(m_out);
    // The reference is the position the key will take in m_keys. Nothing is stored until parsing
    // succeeds, so a failed expression uses up no reference.
    const auto key = static_cast<Key>(m_keys.size());
    std::vector<std::unique_ptr<PubkeyProvider>> providers = ParseKeyExpression(
        m_key_offset + key, std::span<const char>{text.data(), text.size()}, KeyContextOf(m_ms_ctx), *m_out,
        m_key_error);
    if (providers.empty()) return std::nullopt;
    m_keys.push_back(std::move(providers));
    return key;
}

std::optional<std::string> MiniscriptKeyParser::KeyText(const Key& key) const
{
    return m_keys.at(key).at(0)->ToString(KeyStringForm::PUBLIC);
}

std::optional<MiniscriptKeyParser::Key> MiniscriptKeyParser::KeyFromBytes(std::span<const unsigned char> bytes) const
{
    Assert(m_in);
    std::unique_ptr<PubkeyProvider> provider;
    if (miniscript::IsTapscript(m_ms_ctx)) {
        // first<SIZE>() requires at least that many bytes, so the length has to be checked before
        // it.
        if (bytes.size() != XOnlyPublicKey::SIZE) return std::nullopt;
        provider = KeyProviderFromXOnly(XOnlyPublicKey{bytes.first<XOnlyPublicKey::SIZE>()}, *m_in);
    } else {
        provider = KeyProviderFromPubKey(CPubKey{bytes}, DescriptorParseContext::IN_WSH, *m_in);
    }
    if (!provider) return std::nullopt;
    const auto key = static_cast<Key>(m_keys.size());
    // An inferred key has exactly one provider, which keeps the at(0) lookups in KeyCompare and
    // KeyText valid.
    m_keys.emplace_back();
    m_keys.back().push_back(std::move(provider));
    return key;
}

std::optional<MiniscriptKeyParser::Key> MiniscriptKeyParser::KeyFromKeyHashBytes(
    std::span<const unsigned char> hash) const
{
    Assert(m_in);
    if (hash.size() != CKeyID::WIDTH) return std::nullopt;
    CPubKey pubkey;
    // A hash cannot be turned back into a key, so inference succeeds only when the provider knows
    // the public key under this id.
    if (!m_in->GetPublicKey(CKeyID{hash.first<CKeyID::WIDTH>()}, pubkey)) return std::nullopt;
    std::unique_ptr<PubkeyProvider> provider = KeyProviderFromPubKey(pubkey, KeyContextOf(m_ms_ctx), *m_in);
    if (!provider) return std::nullopt;
    const auto key = static_cast<Key>(m_keys.size());
    m_keys.emplace_back();
    m_keys.back().push_back(std::move(provider));
    return key;
}

std::unique_ptr<PubkeyProvider> KeyProviderFromPubKey(const CPubKey& pubkey, DescriptorParseContext ctx,
                                                      const SigningProvider& provider, const CKeyID* known_id)
{
    if (!pubkey.IsValid()) return nullptr;
    const unsigned char header = pubkey[0];
    // Headers 6 and 7 mark the hybrid encoding, for which no key expression is inferred.
    if (header == 6 || header == 7) return nullptr;
    // Uncompressed keys are admitted only at the top level and directly in sh(). A 65 byte key
    // with IN_WSH, for example, gives null.
    if (!pubkey.IsCompressed() && ctx != DescriptorParseContext::TOP && ctx != DescriptorParseContext::IN_SH) {
        return nullptr;
    }
    std::unique_ptr<PubkeyProvider> key = std::make_unique<ConstPubkeyProvider>(0, pubkey, false);
    KeyOrigin origin;
    // `known_id` replaces the hash of the full key when the caller has the origin filed under
    // another id.
    if (provider.GetKeyOriginInfo(known_id ? *known_id : pubkey.GetKeyId(), origin)) {
        return std::make_unique<OriginPubkeyProvider>(0, std::move(origin), std::move(key), false);
    }
    return key;
}

std::unique_ptr<PubkeyProvider> KeyProviderFromXOnly(const XOnlyPublicKey& xkey, const SigningProvider& provider)
{
    std::unique_ptr<PubkeyProvider> key =
        std::make_unique<ConstPubkeyProvider>(0, xkey.GetEvenCorrespondingPubKey(), true);
    // The origin may be filed under the id of either parity; the first one found wins.
    for (const CKeyID& id : xkey.GetKeyIDs()) {
        KeyOrigin origin;
        if (provider.GetKeyOriginInfo(id, origin)) {
            return std::make_unique<OriginPubkeyProvider>(0, std::move(origin), std::move(key), false);
        }
    }
    return key;
}

MiniscriptDescriptor::MiniscriptDescriptor(std::vector<std::unique_ptr<PubkeyProvider>> providers,
                                           miniscript::NodeRef<uint32_t> root)
    : DescriptorImpl{std::move(providers), "?"}, m_root{std::move(root)}
{
    // A copied tree (a clone, or one tree per derivation path) starts without its duplicate-key
    // marks; the key expressions it refers to are this descriptor's.
    if (!m_root->duplicate_keys.has_value()) {
        // The order reads m_key_args, because `providers` has already been moved into the base
        // class.
        m_root->MarkDuplicateKeys(KeyAtZeroOrder{m_key_args.size(), [&](size_t i) -> const PubkeyProvider& {
            return *m_key_args[i];
        }});
    }
}

std::optional<int64_t> MiniscriptDescriptor::OutputScriptSize() const
{
    return static_cast<int64_t>(m_root->script_size);
}

std::optional<int64_t> MiniscriptDescriptor::WorstSatisfactionStackSize() const
{
    const miniscript::StackEffect& sat = m_root->stack_sizes.satisfying;
    if (!sat.valid) return std::nullopt;
    const miniscript::TypeFlags type = m_root->type;
    const bool bkw = (type << "B"_mst) || (type << "K"_mst) || (type << "W"_mst);
    // `net` is the stack size before execution minus the size after it. Types B, K and W leave one
    // element behind, which is added back to get the starting size. For pk(key), one signature
    // goes in and one result stays: net 0, so the answer is 1.
    return int64_t{sat.net} + (bkw ? 1 : 0);
}

// The flag is ignored: the bound stored in the tree is returned either way, or nothing when no
// satisfaction exists.
std::optional<int64_t> MiniscriptDescriptor::WorstSatisfactionSize(bool) const
{
    const miniscript::CountBound& sat = m_root->witness_sizes.satisfying;
    if (!sat.valid) return std::nullopt;
    return int64_t{sat.number};
}

std::vector<CScript> MiniscriptDescriptor::BuildScripts(std::span<const CPubKey> keys, std::span<const CScript>,
                                                        FlatSigningProvider& out) const
{
    const miniscript::MsContext ms_ctx = m_root->ms_ctx;
    const bool tapscript = miniscript::IsTapscript(ms_ctx);
    for (const CPubKey& key : keys) {
        const CKeyID id = tapscript ? CKeyID{Hash160Of(XOnlyBytes(key))} : key.GetKeyId();
        // An entry already present under this id is kept, so a key used by several expressions is
        // stored once.
        out.m_pubkeys.try_emplace(id, key);
    }
    return {m_root->ToScript(MiniscriptKeyEncoder{keys, ms_ctx})};
}

bool MiniscriptDescriptor::WriteStringForm(const SigningProvider* provider, std::string& out, StringFormKind kind,
                                           const DescriptorCache*) const
{
    const MiniscriptKeyPrinter printer{provider, m_key_args, kind == StringFormKind::PRIVATE};
    std::optional<std::string> text = m_root->ToString(printer);
    // `out` is assigned only once the whole text exists, so a missing private key leaves it
    // untouched.
    if (!text) return false;
    out = std::move(*text);
    return true;
}

std::unique_ptr<DescriptorImpl> MiniscriptDescriptor::Clone() const
{
    std::vector<std::unique_ptr<PubkeyProvider>> providers;
    providers.reserve(m_key_args.size());
    // The order must be kept: the copied tree refers to its keys by their index in this list.
    for (const auto& arg : m_key_args) providers.push_back(arg->Clone());
    return std::make_unique<MiniscriptDescriptor>(std::move(providers), m_root->CopyTree());
}
