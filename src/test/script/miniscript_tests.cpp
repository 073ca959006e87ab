// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <hash.h>
#include <pubkey.h>
#include <script/miniscript.h>
#include <script/miniscript_impl.h>
#include <script/script.h>
#include <test/lib/hex.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

using namespace miniscript;

namespace {

using Bytes = std::vector<unsigned char>;

// Both contexts hash keys through this helper, and the tests build their script hashes with it
// too, so a hash placed in a script and one computed during lookup agree byte for byte.
Bytes Hash160Of(std::span<const unsigned char> data)
{
    Bytes out(20);
    // Finalize takes a span whose length is fixed at 20, so the vector must already have its full
    // size before the hasher writes into it.
    Hash160Hasher{}.Write(data).Finalize(std::span<unsigned char, 20>{out.data(), 20});
    return out;
}

// Test keys: the decoder and the encoder never look at the curve, so any bytes of the right shape do.
const std::string KA = "02" + RepeatText("11", 32);
// One header byte, 02 or 03, and 32 filler bytes give 33 bytes, the shape of a compressed key. The
// three keys differ in their filler, so a swapped or repeated key shows up in a comparison.
const std::string KB = "03" + RepeatText("22", 32);
const std::string KC = "02" + RepeatText("33", 32);
// The x-only keys have no header byte: 64 hex digits, 32 bytes. That missing byte is why tapscript
// sizes in the expectations below are one lower per key.
const std::string XA = RepeatText("a1", 32);
const std::string XB = RepeatText("b2", 32);
const std::string XC = RepeatText("c3", 32);

/** Answers shared by both test contexts: known signatures, preimages and lock outcomes. */
template <typename Key>
struct TestAnswers {
    // A key absent from this map counts as one that cannot sign. Tests add and erase entries
    // between calls on the same tree to change which spending path is available.
    std::map<Key, Bytes> sigs;
    // Keyed by the hash bytes held in a string.
    std::map<std::string, Bytes> sha256, hash256, ripemd160, hash160;
    // Both lock answers start as met, so a test that says nothing about locks gets satisfiable
    // ones. Clearing a flag refuses each lock of that kind, whatever its number.
    bool older_ok{true};
    bool after_ok{true};

    // On NO the output argument is left as it was, so the returned Availability has to be read
    // before sig is used.
    Availability Sign(const Key& key, Bytes& sig) const
    {
        auto it = sigs.find(key);
        if (it == sigs.end()) return Availability::NO;
        sig = it->second;
        return Availability::YES;
    }
    // Shared by the four hash methods, which differ just in the map they pass. Nothing is hashed
    // here: a preimage is whatever the test stored under those hash bytes, so made-up pairs work.
    static Availability Lookup(const std::map<std::string, Bytes>& map, std::span<const unsigned char> hash, Bytes& out)
    {
        // The string is built from an iterator range because hash bytes may include zeros; a
        // constructor that stops at a terminator would cut the key short.
        auto it = map.find(std::string(hash.begin(), hash.end()));
        if (it == map.end()) return Availability::NO;
        out = it->second;
        return Availability::YES;
    }
    Availability SatSHA256(std::span<const unsigned char> h, Bytes& p) const { return Lookup(sha256, h, p); }
    Availability SatHASH256(std::span<const unsigned char> h, Bytes& p) const { return Lookup(hash256, h, p); }
    Availability SatRIPEMD160(std::span<const unsigned char> h, Bytes& p) const { return Lookup(ripemd160, h, p); }
    Availability SatHASH160(std::span<const unsigned char> h, Bytes& p) const { return Lookup(hash160, h, p); }
    // The lock number is ignored, so these answers cannot show that the right number reached the
    // checker, just that its answer is respected.
    bool CheckOlder(uint32_t) const { return older_ok; }
    bool CheckAfter(uint32_t) const { return after_ok; }
};

/** Witness-script context: full public keys, key hashes looked up among known keys. */
struct WshCtx : TestAnswers<CPubKey> {
    // A key hash cannot be turned back into a key, so a script with a pk_h fragment decodes just
    // when its key is listed here. Scripts that carry full keys need no entry.
    std::vector<CPubKey> known;
    // Mutable because the lookup that appends to it is const. Each failed lookup adds one entry,
    // in call order and without removing duplicates.
    mutable std::vector<Bytes> missing;

    // Inside the class this method hides the enum of the same name, hence the qualified return
    // type. In the body the plain name still works, because a name in front of :: is looked up
    // among types and namespaces and skips functions.
    miniscript::MsContext MsContext() const { return MsContext::P2WSH; }
    std::optional<CPubKey> KeyFromBytes(std::span<const unsigned char> bytes) const
    {
        CPubKey key{bytes};
        // Bytes that make no valid key must come back as nullopt and not as an invalid CPubKey.
        // The refused scripts with a 32-byte key or a 0x04 header on 33 bytes depend on this.
        if (!key.IsValid()) return std::nullopt;
        return key;
    }
    std::optional<CPubKey> KeyFromKeyHashBytes(std::span<const unsigned char> bytes) const
    {
        for (const CPubKey& key : known) {
            // Known keys are hashed again on each lookup and the first match wins. That is cheap
            // enough here, as the tests list at most one key.
            if (Hash160Of(key.bytes()) == Bytes(bytes.begin(), bytes.end())) return key;
        }
        // Reached after the whole list has been searched, so a hash is recorded once per failed
        // lookup and not once per key that did not match.
        missing.emplace_back(bytes.begin(), bytes.end());
        return std::nullopt;
    }
    bool KeyCompare(const CPubKey& a, const CPubKey& b) const { return a < b; }
    Bytes KeyBytes(const CPubKey& key) const { return Bytes(key.begin(), key.end()); }
    Bytes KeyHashBytes(const CPubKey& key) const { return Hash160Of(key.bytes()); }
};

/** Tapscript context: x-only keys; the key hash is HASH160 of the 32 bytes. */
struct TapCtx : TestAnswers<XOnlyPublicKey> {
    // Same role as the list in the witness-script context, but a failed lookup here leaves no
    // record. The tapscript tests below leave it empty and so use no pk_h scripts.
    std::vector<XOnlyPublicKey> known;

    miniscript::MsContext MsContext() const { return MsContext::TAPSCRIPT; }
    std::optional<XOnlyPublicKey> KeyFromBytes(std::span<const unsigned char> bytes) const
    {
        // This check has to come before the span below: a span with a fixed length of 32 built
        // over a different number of bytes is undefined behaviour. It is also what turns away the
        // 33-byte key in the tapscript refusal list.
        if (bytes.size() != 32) return std::nullopt;
        return XOnlyPublicKey{std::span<const unsigned char, 32>{bytes.data(), 32}};
    }
    std::optional<XOnlyPublicKey> KeyFromKeyHashBytes(std::span<const unsigned char> bytes) const
    {
        for (const XOnlyPublicKey& key : known) {
            if (Hash160Of(key.bytes()) == Bytes(bytes.begin(), bytes.end())) return key;
        }
        return std::nullopt;
    }
    bool KeyCompare(const XOnlyPublicKey& a, const XOnlyPublicKey& b) const { return a < b; }
    Bytes KeyBytes(const XOnlyPublicKey& key) const { return Bytes(key.begin(), key.end()); }
    Bytes KeyHashBytes(const XOnlyPublicKey& key) const { return Hash160Of(key.bytes()); }
};

// The hex goes through without a validity check, so a wrong length would show up later, in the
// node or the comparison that uses the key.
CPubKey PK(const std::string& hex) { return CPubKey{HexBytes(hex)}; }
XOnlyPublicKey XK(const std::string& hex)
{
    // The decoded bytes are given a name so that they outlive the span made from them. The text
    // must yield 32 bytes, as the span takes that many without asking the vector for its length.
    const Bytes b = HexBytes(hex);
    return XOnlyPublicKey{std::span<const unsigned char, 32>{b.data(), 32}};
}

using WNode = NodeRef<CPubKey>;
using XNode = NodeRef<XOnlyPublicKey>;

// Tree builders for witness-script trees.
template <typename Key>
NodeRef<Key> Mk(MsContext ctx, Fragment f, std::vector<NodeRef<Key>> subs, uint32_t k = 0)
{
    // For fragments that have children but neither keys nor hash data, so those two arguments stay
    // empty. k defaults to 0 and is passed just for thresholds, since a number on a fragment that
    // takes none can be rejected.
    return MakeNode<Key>(ctx, f, std::move(subs), {}, {}, k);
}
WNode W1(Fragment f, WNode x)
{
    // The vector is filled by moving, because a braced list would copy its elements while a node
    // is meant to pass to its new parent. After the call the caller's node has been given away.
    std::vector<WNode> v;
    v.push_back(std::move(x));
    return Mk<CPubKey>(MsContext::P2WSH, f, std::move(v));
}
// Argument order is child order: x becomes subs[0] and y subs[1]. This matters for typing, as in
// and_b(pk,s:pk), where the second child has to be the W one.
WNode W2(Fragment f, WNode x, WNode y)
{
    std::vector<WNode> v;
    v.push_back(std::move(x));
    v.push_back(std::move(y));
    return Mk<CPubKey>(MsContext::P2WSH, f, std::move(v));
}
WNode WPkK(const std::string& k) { return MakeNode<CPubKey>(MsContext::P2WSH, Fragment::PK_K, {}, {PK(k)}); }
// pk is shorthand for two nodes, c: around pk_k. Tree depths and pre-order lists in the tests
// count both.
WNode WPk(const std::string& k) { return W1(Fragment::WRAP_C, WPkK(k)); }
// For leaves without keys or data. The default k of 0 suits ZERO and ONE, while OLDER and AFTER
// need a number; the shape test below shows ZERO with 1 and OLDER with 0 both throwing.
WNode WLeaf(Fragment f, uint32_t k = 0) { return MakeNode<CPubKey>(MsContext::P2WSH, f, {}, {}, {}, k); }

// Turns a type set into text so that a failed comparison prints readable letters. Output follows
// the order of the table and not the order in which properties were set, so expected strings have
// to use it too. Bits 0x1, 0x20, 0x40 and 0x100 give "Bonu", and an empty set gives an empty
// string.
std::string ToMst(TypeFlags t)
{
    static const std::pair<uint32_t, const char*> names[] = {
        {0x1, "B"}, {0x2, "V"}, {0x4, "K"}, {0x8, "W"}, {0x10, "z"}, {0x20, "o"}, {0x40, "n"},
        {0x80, "d"}, {0x100, "u"}, {0x200, "e"}, {0x400, "f"}, {0x800, "s"}, {0x1000, "m"},
        {0x2000, "+cv"}, {0x4000, "+rt"}, {0x8000, "+rh"}, {0x10000, "+at"}, {0x20000, "+ah"}, {0x40000, "+nm"}};
    std::string out;
    for (const auto& [bit, name] : names) {
        // A bit without a table entry is dropped silently, so a newly added property needs a row
        // here before these tests can notice it.
        if (t.Bits() & bit) out += name;
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Types

TEST(MiniscriptTypes, FragmentTypesFollowTheTypeRules)
{
    // Expected sets worked out by hand from the type rules; "+cv" costly_verify, "+rt"/"+rh"/"+at"/"+ah"
    // the lock kinds and "+nm" no_lock_mix.
    struct Case {
        // Printed when a comparison fails. It is the one thing that tells which row broke, since
        // all rows share a single assertion.
        const char* name;
        WNode node;
        const char* expected;
    };
    // Rows are appended one at a time so that each node can be moved in; an initializer list would
    // have to copy them.
    std::vector<Case> cases;
    // 0 cannot be satisfied, so properties that speak about its satisfactions, such as u and s,
    // hold because there is nothing to contradict them. It reads nothing from the stack, hence z.
    cases.push_back({"0", WLeaf(Fragment::ZERO), "Bzduesm+cv+nm"});
    // The mirror image of 0: 1 has no dissatisfaction, so it gets f and neither d nor e.
    cases.push_back({"1", WLeaf(Fragment::ONE), "Bzufm+cv+nm"});
    cases.push_back({"pk_k", WPkK(KA), "Konduesm+cv+nm"});
    // Compared with pk_k the o is gone: a key hash needs both the key and the signature from the
    // witness, two elements and not one.
    cases.push_back({"pk_h", MakeNode<CPubKey>(MsContext::P2WSH, Fragment::PK_H, {}, {PK(KA)}), "Knduesm+cv+nm"});
    cases.push_back({"older(1)", WLeaf(Fragment::OLDER, 1), "Bzfm+cv+rh+nm"});
    // 4194304 is 1 << 22, the bit that makes a relative lock count time and not blocks. The lock
    // kind therefore flips from +rh to +rt. u is absent for both, because the lock number itself
    // stays on the stack.
    cases.push_back({"older(4194304)", WLeaf(Fragment::OLDER, 4194304), "Bzfm+cv+rt+nm"});
    // Absolute locks are split by size: below 500000000 the number is a block height, from there
    // on a timestamp. This row and the next sit on either side of that border.
    cases.push_back({"after(499999999)", WLeaf(Fragment::AFTER, 499999999), "Bzfm+cv+ah+nm"});
    cases.push_back({"after(500000000)", WLeaf(Fragment::AFTER, 500000000), "Bzfm+cv+at+nm"});
    // There is no s because knowing a preimage needs no signature, and no e because many wrong
    // preimages would dissatisfy the hash equally well.
    cases.push_back({"sha256", MakeNode<CPubKey>(MsContext::P2WSH, Fragment::SHA256, {}, {}, Bytes(32, 1)), "Bondum+nm"});
    cases.push_back({"ripemd160", MakeNode<CPubKey>(MsContext::P2WSH, Fragment::RIPEMD160, {}, {}, Bytes(20, 1)),
                     "Bondum+nm"});
    // The dummy element and two signatures make three inputs, so o is absent. There is no +cv
    // either, since CHECKMULTISIG has a form with the verify built in.
    cases.push_back({"multi", MakeNode<CPubKey>(MsContext::P2WSH, Fragment::MULTI, {}, {PK(KA), PK(KB), PK(KC)}, {}, 2),
                     "Bnduesm+nm"});
    cases.push_back({"c:pk_k", WPk(KA), "Bonduesm+nm"});
    cases.push_back({"c:pk_h", W1(Fragment::WRAP_C, MakeNode<CPubKey>(MsContext::P2WSH, Fragment::PK_H, {}, {PK(KA)})),
                     "Bnduesm+nm"});
    cases.push_back({"v:pk", W1(Fragment::WRAP_V, WPk(KA)), "Vonfsm+cv+nm"});
    cases.push_back({"s:pk", W1(Fragment::WRAP_S, WPk(KA)), "Wduesm+nm"});
    // s: keeps CHECKSIG as the last opcode, while a: ends by fetching from the alt stack. A
    // following verify can then no longer be merged, which is why +cv appears here and not in the
    // row above.
    cases.push_back({"a:pk", W1(Fragment::WRAP_A, WPk(KA)), "Wduesm+cv+nm"});
    cases.push_back({"n:pk", W1(Fragment::WRAP_N, WPk(KA)), "Bonduesm+cv+nm"});
    // j: loses e. It adds its own empty-element dissatisfaction to a child that can already be
    // dissatisfied, so the way to fail is no longer unique.
    cases.push_back({"j:pk", W1(Fragment::WRAP_J, WPk(KA)), "Bondusm+cv+nm"});
    // The child reads nothing, and d: adds the one selector element, so z turns into o. u is
    // missing because this is a witness script; the next test shows the tapscript result.
    cases.push_back({"d:v:older(1)", W1(Fragment::WRAP_D, W1(Fragment::WRAP_V, WLeaf(Fragment::OLDER, 1))),
                     "Bondem+cv+rh+nm"});
    // d is gone since the v: part aborts the script when it fails, leaving no way to end with a
    // clean false. +cv is decided by the second child, which ends in CHECKSIG.
    cases.push_back({"and_v(v:pk,pk)", W2(Fragment::AND_V, W1(Fragment::WRAP_V, WPk(KA)), WPk(KB)), "Bnufsm+nm"});
    cases.push_back({"and_b(pk,s:pk)", W2(Fragment::AND_B, WPk(KA), W1(Fragment::WRAP_S, WPk(KB))), "Bnduesm+cv+nm"});
    cases.push_back({"or_b(pk,s:pk)", W2(Fragment::OR_B, WPk(KA), W1(Fragment::WRAP_S, WPk(KB))), "Bduesm+cv+nm"});
    cases.push_back({"or_c(pk,v:pk)", W2(Fragment::OR_C, WPk(KA), W1(Fragment::WRAP_V, WPk(KB))), "Vfsm+cv+nm"});
    cases.push_back({"or_d(pk,pk)", W2(Fragment::OR_D, WPk(KA), WPk(KB)), "Bduesm+cv+nm"});
    // Both branches can be dissatisfied, which gives two distinct ways to fail, so e is dropped
    // although each child has it.
    cases.push_back({"or_i(pk,pk)", W2(Fragment::OR_I, WPk(KA), WPk(KB)), "Bdusm+cv+nm"});
    {
        // andor has three children, in the order condition, then, else. That is one more than the
        // small builders accept, so the vector is filled by hand.
        std::vector<WNode> v;
        v.push_back(WPk(KA));
        v.push_back(WPk(KB));
        v.push_back(WPk(KC));
        cases.push_back({"andor(pk,pk,pk)", Mk<CPubKey>(MsContext::P2WSH, Fragment::ANDOR, std::move(v)), "Bduesm+cv+nm"});
    }
    {
        // The first child of thresh must be a B and the later ones W, hence s: on the second. The
        // result ends in EQUAL, which can absorb a verify, so there is no +cv.
        std::vector<WNode> v;
        v.push_back(WPk(KA));
        v.push_back(W1(Fragment::WRAP_S, WPk(KB)));
        cases.push_back({"thresh(2,pk,s:pk)", Mk<CPubKey>(MsContext::P2WSH, Fragment::THRESH, std::move(v), 2), "Bduesm+nm"});
    }
    // Lock mixing: one satisfaction needing a height and a time lock loses no_lock_mix; alternatives keep it.
    cases.push_back({"and_v(v:older(1),older(4194305))",
                     W2(Fragment::AND_V, W1(Fragment::WRAP_V, WLeaf(Fragment::OLDER, 1)), WLeaf(Fragment::OLDER, 4194305)),
                     "Bzfm+cv+rt+rh"});
    // Just one branch runs, so height and time are never needed together and +nm stays while both
    // lock kinds are listed. The branch selector turns z into o, and m is lost because neither
    // side asks for a signature.
    cases.push_back({"or_i(older(1),older(4194305))",
                     W2(Fragment::OR_I, WLeaf(Fragment::OLDER, 1), WLeaf(Fragment::OLDER, 4194305)), "Bof+cv+rt+rh+nm"});
    // Ill-typed combinations.
    cases.push_back({"and_v(pk,pk)", W2(Fragment::AND_V, WPk(KA), WPk(KB)), ""});
    {
        // The same threshold without s: on the second child. The node can still be built, as a
        // wrong type is reported through an empty type set and not through an exception.
        std::vector<WNode> v;
        v.push_back(WPk(KA));
        v.push_back(WPk(KB));
        cases.push_back({"thresh(2,pk,pk)", Mk<CPubKey>(MsContext::P2WSH, Fragment::THRESH, std::move(v), 2), ""});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(ToMst(c.node->type), c.expected) << c.name;
    }
}

TEST(MiniscriptTypes, ContextDependentTypes)
{
    const MsContext tap = MsContext::TAPSCRIPT;
    // Builds d:v:older(k) from the inside out, with the context as a parameter so that the same
    // shape can be typed under both sets of rules.
    auto dv_older = [&](MsContext ctx, uint32_t k) {
        std::vector<XNode> v;
        v.push_back(MakeNode<XOnlyPublicKey>(ctx, Fragment::OLDER, {}, {}, {}, k));
        std::vector<XNode> d;
        d.push_back(Mk<XOnlyPublicKey>(ctx, Fragment::WRAP_V, std::move(v)));
        return Mk<XOnlyPublicKey>(ctx, Fragment::WRAP_D, std::move(d));
    };
    // Combines a height lock, older(1), with a time lock, older(4194305). The a: wrapper makes the
    // second child a W, as thresh demands, so that what remains under test is whether d: is u.
    auto thresh = [&](MsContext ctx, uint32_t k) {
        std::vector<XNode> a;
        a.push_back(dv_older(ctx, 4194305));
        std::vector<XNode> subs;
        subs.push_back(dv_older(ctx, 1));
        subs.push_back(Mk<XOnlyPublicKey>(ctx, Fragment::WRAP_A, std::move(a)));
        return Mk<XOnlyPublicKey>(ctx, Fragment::THRESH, std::move(subs), k);
    };
    // d: is u only in tapscript.
    EXPECT_EQ(ToMst(dv_older(tap, 1)->type), "Bonduem+cv+rh+nm");
    // With k = 1 one lock is enough, so the two kinds never have to hold together and +nm remains.
    // m is missing: either lock could serve, and no signature pins the choice.
    EXPECT_EQ(ToMst(thresh(tap, 1)->type), "Bdu+rt+rh+nm");
    // With k = 2 both locks must hold in one spend, which costs +nm. There is now a single way to
    // satisfy the threshold, so m returns.
    EXPECT_EQ(ToMst(thresh(tap, 2)->type), "Bdum+rt+rh");
    // thresh adds up its children's results and so needs them to be u. In a witness script d: does
    // not promise that, and the whole expression has no type.
    EXPECT_EQ(ToMst(thresh(MsContext::P2WSH, 1)->type), "");

    // pk_k is one byte shorter in tapscript.
    EXPECT_EQ(MakeNode<XOnlyPublicKey>(tap, Fragment::PK_K, {}, {XK(XA)})->script_size, 33U);
    EXPECT_EQ(WPkK(KA)->script_size, 34U);
    // Unlike multi there is no n: the top element belongs to the first key and may be empty even
    // in a satisfying witness.
    EXPECT_EQ(ToMst(MakeNode<XOnlyPublicKey>(tap, Fragment::MULTI_A, {}, {XK(XA), XK(XB)}, {}, 1)->type), "Bduesm+nm");
}

TEST(MiniscriptTypes, ShapeViolationsAndSanitize)
{
    // Malformed shapes throw as the node is made, unlike ill-typed trees, which are built with an
    // empty type. A number on a leaf that takes none belongs to the first group.
    EXPECT_THROW(WLeaf(Fragment::ZERO, 1), NonFatalCheckError);
    EXPECT_THROW(WLeaf(Fragment::OLDER, 0), NonFatalCheckError);
    // 20 bytes would fit RIPEMD160 or HASH160, but SHA256 requires 32.
    EXPECT_THROW(MakeNode<CPubKey>(MsContext::P2WSH, Fragment::SHA256, {}, {}, Bytes(20, 0)), NonFatalCheckError);
    // Each multisig form belongs to one context, so this line and the next try both the wrong way
    // round.
    EXPECT_THROW(MakeNode<CPubKey>(MsContext::P2WSH, Fragment::MULTI_A, {}, {PK(KA)}, {}, 1), NonFatalCheckError);
    EXPECT_THROW(MakeNode<XOnlyPublicKey>(MsContext::TAPSCRIPT, Fragment::MULTI, {}, {XK(XA)}, {}, 1),
                 NonFatalCheckError);
    // Written out as a try block because the message is examined as well, which EXPECT_THROW does
    // not do.
    try {
        (void)MakeNode<CPubKey>(MsContext::P2WSH, Fragment::MULTI, {}, {PK(KA)}, {}, 2);
        ADD_FAILURE() << "k above the key count was accepted";
    } catch (const NonFatalCheckError& e) {
        // Searches for the text of the failed condition itself, so rewording that condition where
        // nodes are checked breaks this test even when behaviour stays the same.
        EXPECT_NE(std::string{e.what()}.find("k >= 1 && k <= n_keys"), std::string::npos) << e.what();
    }
    // Without a base type the set is simply no type.
    EXPECT_TRUE(SanitizeType("zod"_mst).IsEmpty());
    // An expression has one base type, so two of them at once are a contradiction. The next line
    // does the same with z and o, which claim zero inputs and exactly one.
    EXPECT_THROW(SanitizeType("BV"_mst), NonFatalCheckError);
    EXPECT_THROW(SanitizeType("Bzo"_mst), NonFatalCheckError);
    EXPECT_EQ(SanitizeType("Bzudesm"_mst), "Bzudesm"_mst);
}

// ---------------------------------------------------------------------------------------------
// Resource counting

TEST(MiniscriptCounts, MultisigAndKeyHashFigures)
{
    auto multi = MakeNode<CPubKey>(MsContext::P2WSH, Fragment::MULTI, {}, {PK(KA), PK(KB), PK(KC)}, {}, 2);
    // One opcode is counted statically. The 3 in each bound stands for the keys, which
    // CHECKMULTISIG charges for when it is executed, whether or not the check succeeds.
    EXPECT_EQ(multi->op_counts, (OpCounts{1, CountBound::Of(3), CountBound::Of(3)}));
    // Three inputs are replaced by one result, so the net is 2. At the fullest moment k, three
    // keys and n lie on top of the three inputs: 8 elements, 7 more than remain at the end.
    EXPECT_EQ(multi->stack_sizes.satisfying, StackEffect::Of(2, 7));
    EXPECT_EQ(multi->stack_sizes.dissatisfying, StackEffect::Of(2, 7));
    // The empty dummy costs 1 byte and each signature 72 plus a length byte: 1 + 2 * 73 = 147.
    // Dissatisfying replaces the signatures with empty elements, 3 bytes in all.
    EXPECT_EQ(multi->witness_sizes.satisfying, CountBound::Of(147));
    EXPECT_EQ(multi->witness_sizes.dissatisfying, CountBound::Of(3));
    EXPECT_EQ(multi->script_size, 1U + 1 + 1 + 3 * 34);

    auto multi_a = MakeNode<XOnlyPublicKey>(MsContext::TAPSCRIPT, Fragment::MULTI_A, {}, {XK(XA), XK(XB), XK(XC)}, {}, 2);
    // Three signature checks and the final comparison make 4 opcodes. No per-key charge is added,
    // so both bounds are 0.
    EXPECT_EQ(multi_a->op_counts, (OpCounts{4, CountBound::Of(0), CountBound::Of(0)}));
    // Each key's check replaces the key just pushed and one witness element with a running result.
    // Three inputs plus one key give 4 elements at most, 3 above the single result.
    EXPECT_EQ(multi_a->stack_sizes.satisfying, StackEffect::Of(2, 3));
    // Two signatures of 65 bytes with their length bytes and one empty element: 2 * 66 + 1 = 133.
    EXPECT_EQ(multi_a->witness_sizes.satisfying, CountBound::Of(133));
    EXPECT_EQ(multi_a->witness_sizes.dissatisfying, CountBound::Of(3));
    EXPECT_EQ(multi_a->script_size, 3U * 34 + 1 + 1);

    auto pkh_w = MakeNode<CPubKey>(MsContext::P2WSH, Fragment::PK_H, {}, {PK(KA)});
    // Signature and key, each with a length byte, are 73 + 34 = 107. To dissatisfy, the signature
    // shrinks to one byte while the key is still required: 1 + 34 = 35.
    EXPECT_EQ(pkh_w->witness_sizes, (WitnessSizes{CountBound::Of(107), CountBound::Of(35)}));
    // The key and the signature are both still there afterwards, so the net is 0. The duplicated
    // key and the pushed hash add 2 in between.
    EXPECT_EQ(pkh_w->stack_sizes.satisfying, StackEffect::Of(0, 2));
    auto pkh_t = MakeNode<XOnlyPublicKey>(MsContext::TAPSCRIPT, Fragment::PK_H, {}, {XK(XA)});
    EXPECT_EQ(pkh_t->witness_sizes, (WitnessSizes{CountBound::Of(99), CountBound::Of(34)}));

    // Impossible paths are invalid bounds.
    auto zero = WLeaf(Fragment::ZERO);
    // A path that does not exist must be told apart from one that costs nothing. That is why the
    // bounds carry a validity flag and 0 is not used for both meanings.
    EXPECT_FALSE(zero->op_counts.satisfying.valid);
    EXPECT_FALSE(zero->stack_sizes.satisfying.valid);
    EXPECT_FALSE(zero->witness_sizes.satisfying.valid);
    auto one = WLeaf(Fragment::ONE);
    EXPECT_FALSE(one->op_counts.dissatisfying.valid);
    EXPECT_FALSE(one->witness_sizes.dissatisfying.valid);

    // v: over a node ending in CHECKSIG reuses it; over older it adds OP_VERIFY.
    EXPECT_EQ(W1(Fragment::WRAP_V, WPk(KA))->op_counts.count, 1U);
    // CHECKSIG turns into CHECKSIGVERIFY, so the 35 bytes of pk do not grow.
    EXPECT_EQ(W1(Fragment::WRAP_V, WPk(KA))->script_size, 35U);
    EXPECT_EQ(W1(Fragment::WRAP_V, WLeaf(Fragment::OLDER, 1))->op_counts.count, 2U);
    // One byte each for the number, the lock opcode and the added OP_VERIFY.
    EXPECT_EQ(W1(Fragment::WRAP_V, WLeaf(Fragment::OLDER, 1))->script_size, 3U);
    // older(144) pushes two bytes: 0x02 0x90 0x00, then OP_CHECKSEQUENCEVERIFY.
    EXPECT_EQ(WLeaf(Fragment::OLDER, 144)->script_size, 4U);
    // The largest lock number fills a four-byte push: one length byte, four data bytes and the
    // lock opcode.
    EXPECT_EQ(WLeaf(Fragment::AFTER, 0x7fffffff)->script_size, 6U);
}

TEST(MiniscriptCounts, ThresholdTables)
{
    // thresh(2, pk, s:pk, s:pk): satisfying witness is two signatures and one empty element.
    std::vector<WNode> v;
    v.push_back(WPk(KA));
    v.push_back(W1(Fragment::WRAP_S, WPk(KB)));
    v.push_back(W1(Fragment::WRAP_S, WPk(KC)));
    // The children are moved into the threshold here, so v holds nothing useful afterwards.
    auto t = Mk<CPubKey>(MsContext::P2WSH, Fragment::THRESH, std::move(v), 2);
    EXPECT_EQ(t->witness_sizes.satisfying, CountBound::Of(73 + 73 + 1));
    // Each of the three keys gets an empty signature of one byte.
    EXPECT_EQ(t->witness_sizes.dissatisfying, CountBound::Of(3));
    // 3 CHECKSIG, 2 SWAP, 2 ADD, 1 EQUAL.
    EXPECT_EQ(t->op_counts.count, 8U);
    // Three witness elements are consumed and one result is left (net 2); the stack peaks 3 above the end.
    EXPECT_EQ(t->stack_sizes.satisfying, StackEffect::Of(2, 3));
    // 35 + (1 + 35) + 1 + (1 + 35) + 1 + <2> + OP_EQUAL
    EXPECT_EQ(t->script_size, 111U);
}

namespace {

/** and_v(v:pk, and_v(v:pk, ... pk)) with `verifies` v:pk nodes. */
WNode VerifyChain(size_t verifies)
{
    WNode node = WPk(KA);
    // The chain grows outwards: the tree so far becomes the second child of a new and_v. With 2
    // the result is and_v(v:pk(KB), and_v(v:pk(KB), pk(KA))). Repeating one key is fine because
    // resource limits do not look at duplicates.
    for (size_t i = 0; i < verifies; ++i) {
        node = W2(Fragment::AND_V, W1(Fragment::WRAP_V, WPk(KB)), std::move(node));
    }
    return node;
}

} // namespace

TEST(MiniscriptCounts, ResourceLimitsAtTheirBounds)
{
    // Executed opcodes: c:pk_k is one CHECKSIG, each n: adds one.
    auto n_chain = [](size_t n) {
        WNode node = WPk(KA);
        for (size_t i = 0; i < n; ++i) node = W1(Fragment::WRAP_N, std::move(node));
        return node;
    };
    EXPECT_EQ(n_chain(200)->op_counts.count, 201U);
    // 201 opcodes are still accepted, so the limit is inclusive. One more wrapper gives 202 and is
    // refused below.
    EXPECT_TRUE(n_chain(200)->WithinResourceLimits());
    EXPECT_FALSE(n_chain(201)->WithinResourceLimits());

    // Stack elements before execution: one per v:pk plus the final pk's, plus one for the B result.
    EXPECT_EQ(VerifyChain(99)->stack_sizes.satisfying.net, 99);
    // 99 verified keys and the final one need 100 signatures, exactly the number allowed. The next
    // line asks for 101.
    EXPECT_TRUE(VerifyChain(99)->WithinResourceLimits());
    EXPECT_FALSE(VerifyChain(100)->WithinResourceLimits());

    // Tapscript: peak stack during execution. multi_a over 999 keys peaks at 999 (+1 for B).
    const MsContext tap = MsContext::TAPSCRIPT;
    std::vector<XOnlyPublicKey> keys;
    // The index is spread over two bytes because one byte would repeat after 256 keys. For i = 300
    // the key starts with 1 and 44.
    for (int i = 0; i < 999; ++i) {
        Bytes b(32, 0);
        b[0] = static_cast<unsigned char>(i >> 8);
        b[1] = static_cast<unsigned char>(i);
        keys.push_back(XOnlyPublicKey{std::span<const unsigned char, 32>{b.data(), 32}});
    }
    auto multi_a = [&]() { return MakeNode<XOnlyPublicKey>(tap, Fragment::MULTI_A, {}, keys, {}, 1); };
    // 999 inputs leave one result, a net of 998. Pushing the first key makes 1000 elements, 999
    // above that result.
    EXPECT_EQ(multi_a()->stack_sizes.satisfying, StackEffect::Of(998, 999));
    EXPECT_TRUE(multi_a()->WithinResourceLimits());
    // and_v(v:multi_a(...), pk): the verify leaves the 999 elements' peak one higher.
    std::vector<XNode> v;
    v.push_back(multi_a());
    std::vector<XNode> c;
    c.push_back(MakeNode<XOnlyPublicKey>(tap, Fragment::PK_K, {}, {XK(XA)}));
    std::vector<XNode> and_v;
    and_v.push_back(Mk<XOnlyPublicKey>(tap, Fragment::WRAP_V, std::move(v)));
    and_v.push_back(Mk<XOnlyPublicKey>(tap, Fragment::WRAP_C, std::move(c)));
    auto big = Mk<XOnlyPublicKey>(tap, Fragment::AND_V, std::move(and_v));
    // The final pk adds one signature below the 999 elements, so pushing the first key makes 1001
    // elements, 1000 above the end. With the B result counted in, that passes the limit of 1000.
    EXPECT_EQ(big->stack_sizes.satisfying.peak, 1000);
    // Validity and resource limits are separate questions: this tree is well formed and typed, and
    // it still could not be executed.
    EXPECT_TRUE(big->IsValidNode());
    EXPECT_FALSE(big->WithinResourceLimits());
}

// ---------------------------------------------------------------------------------------------
// Decoding and encoding

namespace {

// One decoding case. The hex is both the input and the expected output of encoding, while the
// fragment list catches a decoder that builds another tree which happens to encode to the same
// bytes.
struct RoundTrip {
    const char* name;
    std::string hex;
    std::vector<Fragment> preorder; // fragments of the decoded tree, in pre-order
};

// Walks the tree with its own stack of borrowed pointers and not by recursion. The pointers stay
// inside the function, and the result holds plain fragment values that do not depend on the tree's
// lifetime.
template <typename Key>
std::vector<Fragment> PreOrder(const Node<Key>& root)
{
    std::vector<Fragment> out;
    std::vector<const Node<Key>*> pending{&root};
    while (!pending.empty()) {
        const Node<Key>* n = pending.back();
        pending.pop_back();
        out.push_back(n->fragment);
        // Children are pushed last to first so that the first one is popped next. Testing before
        // decrementing keeps the unsigned index from wrapping when a node has no children.
        for (size_t i = n->subs.size(); i-- > 0;) pending.push_back(n->subs[i].get());
    }
    return out;
}

using F = Fragment;

} // namespace

TEST(MiniscriptDecode, WitnessScriptRoundTrips)
{
    WshCtx ctx;
    // Needed by the pkh row alone, which contains a hash and not the key. The other rows carry
    // their keys in the script.
    ctx.known = {PK(KA)};
    const std::string hA = HexStrOf(Hash160Of(PK(KA).bytes()));
    const std::string H32 = RepeatText("5a", 32);
    // The hex is raw opcodes: 21 pushes 33 bytes, ac is CHECKSIG and ad its verify form. In
    // older(144) the number is pushed as 90 00, because a lone 90 has its top bit set and would
    // read as negative. In andor the else branch comes first in the script, although it is the
    // last child in the tree.
    const std::vector<RoundTrip> cases = {
        {"pk", "21" + KA + "ac", {F::WRAP_C, F::PK_K}},
        {"pkh", "76a914" + hA + "88ac", {F::WRAP_C, F::PK_H}},
        {"or_d", "21" + KA + "ac7364" "21" + KB + "ac68", {F::OR_D, F::WRAP_C, F::PK_K, F::WRAP_C, F::PK_K}},
        {"and_v", "21" + KA + "ad" "21" + KB + "ac", {F::AND_V, F::WRAP_V, F::WRAP_C, F::PK_K, F::WRAP_C, F::PK_K}},
        {"older(144)", "21" + KA + "ad" "029000b2", {F::AND_V, F::WRAP_V, F::WRAP_C, F::PK_K, F::OLDER}},
        {"after(500000000)", "21" + KA + "ad" "040065cd1db1", {F::AND_V, F::WRAP_V, F::WRAP_C, F::PK_K, F::AFTER}},
        {"multi", "52" "21" + KA + "21" + KB + "21" + KC + "53ae", {F::MULTI}},
        {"thresh", "21" + KA + "ac" "7c21" + KB + "ac93" "7c21" + KC + "ac93" "5287",
         {F::THRESH, F::WRAP_C, F::PK_K, F::WRAP_S, F::WRAP_C, F::PK_K, F::WRAP_S, F::WRAP_C, F::PK_K}},
        {"or_i", "6321" + KA + "ac6721" + KB + "ac68", {F::OR_I, F::WRAP_C, F::PK_K, F::WRAP_C, F::PK_K}},
        {"andor", "21" + KA + "ac64" "21" + KC + "ac67" "21" + KB + "ac68",
         {F::ANDOR, F::WRAP_C, F::PK_K, F::WRAP_C, F::PK_K, F::WRAP_C, F::PK_K}},
        {"sha256", "820120" "88a820" + H32 + "88" "21" + KA + "ac",
         {F::AND_V, F::WRAP_V, F::SHA256, F::WRAP_C, F::PK_K}},
        {"or_b/a:", "21" + KA + "ac6b21" + KB + "ac6c9b", {F::OR_B, F::WRAP_C, F::PK_K, F::WRAP_A, F::WRAP_C, F::PK_K}},
        {"and_b/s:", "21" + KA + "ac7c21" + KB + "ac9a", {F::AND_B, F::WRAP_C, F::PK_K, F::WRAP_S, F::WRAP_C, F::PK_K}},
        {"or_c", "21" + KA + "ac64" "21" + KB + "ad68" "21" + KC + "ac",
         {F::AND_V, F::OR_C, F::WRAP_C, F::PK_K, F::WRAP_V, F::WRAP_C, F::PK_K, F::WRAP_C, F::PK_K}},
        {"a:j:", "21" + KA + "ac6b" "82926321" + KB + "ac68" "6c9a",
         {F::AND_B, F::WRAP_C, F::PK_K, F::WRAP_A, F::WRAP_J, F::WRAP_C, F::PK_K}},
        {"s:d:v:older", "21" + KA + "ac7c" "7663" "55b269" "68" "9b",
         {F::OR_B, F::WRAP_C, F::PK_K, F::WRAP_S, F::WRAP_D, F::WRAP_V, F::OLDER}},
        {"n:", "21" + KA + "ac92", {F::WRAP_N, F::WRAP_C, F::PK_K}},
        {"after(2^31-1)", "04ffffff7fb1", {F::AFTER}},
        {"1", "51", {F::ONE}},
        {"0", "00", {F::ZERO}},
    };
    for (const RoundTrip& c : cases) {
        const CScript script = HexAs<CScript>(c.hex);
        WNode node = NodeFromScript<CPubKey>(script, ctx);
        // Has to be an ASSERT since the lines below dereference the node. A failure here also ends
        // the test, so later rows are not reached.
        ASSERT_TRUE(node) << c.name;
        EXPECT_EQ(PreOrder(*node), c.preorder) << c.name;
        // script_size is worked out from the fragments as nodes are made, so comparing it with the
        // real length checks that arithmetic against actual bytes.
        EXPECT_EQ(node->script_size, script.size()) << c.name;
        EXPECT_TRUE(node->ToScript(ctx) == script) << c.name;
        EXPECT_TRUE(node->IsValidRoot()) << c.name;
        EXPECT_EQ(node->ms_ctx, MsContext::P2WSH);
    }
    // Keys come back in script order; the threshold is kept.
    WNode multi = NodeFromScript<CPubKey>(HexAs<CScript>("52" "21" + KA + "21" + KB + "21" + KC + "53ae"), ctx);
    ASSERT_TRUE(multi);
    EXPECT_EQ(multi->keys, (std::vector<CPubKey>{PK(KA), PK(KB), PK(KC)}));
    EXPECT_EQ(multi->k, 2U);
    WNode after = NodeFromScript<CPubKey>(HexAs<CScript>("04ffffff7fb1"), ctx);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->k, 2147483647U);
}

TEST(MiniscriptDecode, TapscriptRoundTrips)
{
    TapCtx ctx;
    // The push byte is 20 here, for 32-byte keys. In multi_a the first key uses CHECKSIG (ac) to
    // start the count, later ones CHECKSIGADD (ba), and 52 9c compares the total with 2.
    const std::vector<RoundTrip> cases = {
        {"pk", "20" + XA + "ac", {F::WRAP_C, F::PK_K}},
        {"multi_a", "20" + XA + "ac" "20" + XB + "ba" "20" + XC + "ba" "529c", {F::MULTI_A}},
        {"and_v", "20" + XA + "ad" "20" + XB + "ac", {F::AND_V, F::WRAP_V, F::WRAP_C, F::PK_K, F::WRAP_C, F::PK_K}},
    };
    for (const RoundTrip& c : cases) {
        const CScript script = HexAs<CScript>(c.hex);
        XNode node = NodeFromScript<XOnlyPublicKey>(script, ctx);
        ASSERT_TRUE(node) << c.name;
        EXPECT_EQ(PreOrder(*node), c.preorder) << c.name;
        EXPECT_EQ(node->script_size, script.size()) << c.name;
        EXPECT_TRUE(node->ToScript(ctx) == script) << c.name;
    }
    XNode multi_a = NodeFromScript<XOnlyPublicKey>(HexAs<CScript>("20" + XA + "ac" "20" + XB + "ba" "20" + XC + "ba" "529c"), ctx);
    ASSERT_TRUE(multi_a);
    EXPECT_EQ(multi_a->keys, (std::vector<XOnlyPublicKey>{XK(XA), XK(XB), XK(XC)}));
    EXPECT_EQ(multi_a->k, 2U);
}

TEST(MiniscriptDecode, RefusedScripts)
{
    WshCtx w;
    TapCtx t;
    // A 0x04 header announces a 65-byte key, so with 33 bytes the header and the length contradict
    // each other.
    const std::string K04 = "04" + RepeatText("11", 32); // 33 bytes with an uncompressed header
    // Most rows differ from a decodable script in one detail, so the name gives the reason for
    // refusal. The non-minimal push writes 5 as data where a single opcode would do; the separate
    // OP_VERIFY row has ac 69 where ad is required; the 5-byte locks carry 2147483648, one past
    // the largest accepted number.
    const std::vector<std::pair<const char*, std::string>> wsh_bad = {
        {"empty", ""},
        {"OP_2", "52"},
        {"OP_1 OP_1 (untyped and_v)", "5151"},
        {"OP_SWAP OP_1", "7c51"},
        {"0x04 key", "21" + K04 + "ac"},
        {"32-byte key", "20" + XA + "ac"},
        {"older(0)", "00b2"},
        {"older needing 5 bytes", "050000008000b2"},
        {"after(2^31)", "050000008000b1"},
        {"non-minimal push", "4c01" "05b2"},
        {"separate OP_VERIFY", "21" + KA + "ac69" "21" + KB + "ac"},
        {"multi k=0", "00" "21" + KA + "21" + KB + "52ae"},
        {"multi k>n", "53" "21" + KA + "21" + KB + "52ae"},
        {"multi_a in a witness script", "21" + KA + "ac" "21" + KB + "ba" "519c"},
        {"thresh k=0", "21" + KA + "ac" "7c21" + KB + "ac93" "0087"},
        {"thresh k>n", "21" + KA + "ac" "7c21" + KB + "ac93" "5387"},
        {"truncated push", "21" + RepeatText("02", 10)},
    };
    for (const auto& [name, hex] : wsh_bad) {
        EXPECT_FALSE(NodeFromScript<CPubKey>(HexAs<CScript>(hex), w)) << name;
    }
    // 21 keys exceed the multisig limit.
    std::string multi21 = "51";
    // The same key is used 21 times. Repetition is not what gets the script refused, since a later
    // test decodes a multi with a repeated key; the count is.
    for (int i = 0; i < 21; ++i) multi21 += "21" + KA;
    // 21 lies beyond the opcodes for small numbers, which end at 16, so it is pushed as the byte
    // 0x15.
    multi21 += "0115ae";
    EXPECT_FALSE(NodeFromScript<CPubKey>(HexAs<CScript>(multi21), w));

    const std::vector<std::pair<const char*, std::string>> tap_bad = {
        {"33-byte key", "21" + KA + "ac"},
        {"multi in tapscript", "51" "20" + XA + "51ae"},
        {"multi_a k>n", "20" + XA + "ac" "20" + XB + "ba" "539c"},
    };
    for (const auto& [name, hex] : tap_bad) {
        EXPECT_FALSE(NodeFromScript<XOnlyPublicKey>(HexAs<CScript>(hex), t)) << name;
    }
}

TEST(MiniscriptDecode, UnknownKeyHashIsRecordedAsMissing)
{
    WshCtx ctx; // knows no key
    const Bytes h = Hash160Of(PK(KB).bytes());
    EXPECT_FALSE(NodeFromScript<CPubKey>(HexAs<CScript>("76a914" + HexStrOf(h) + "88ac"), ctx));
    // Exactly one entry shows that the decoder asked once for this hash. It is an ASSERT because
    // the next line indexes the vector.
    ASSERT_EQ(ctx.missing.size(), 1U);
    EXPECT_EQ(ctx.missing[0], h);
}

TEST(MiniscriptDecode, MultiAKeyLimit)
{
    TapCtx ctx;
    // Writes a 1-of-n multi_a script by hand. The index goes into the first two bytes so that the
    // keys stay distinct, and the first key alone gets ac, as it starts the count.
    auto build = [](int n) {
        std::string hex;
        for (int i = 0; i < n; ++i) {
            Bytes b(32, 0x40);
            b[0] = static_cast<unsigned char>(i >> 8);
            b[1] = static_cast<unsigned char>(i);
            hex += "20" + HexStrOf(b) + (i == 0 ? "ac" : "ba");
        }
        return hex + "51" + "9c";
    };
    XNode ok = NodeFromScript<XOnlyPublicKey>(HexAs<CScript>(build(999)), ctx);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->keys.size(), 999U);
    // The same generator with one more key, so the key count is what separates this refusal from
    // the success above.
    EXPECT_FALSE(NodeFromScript<XOnlyPublicKey>(HexAs<CScript>(build(1000)), ctx));
}

TEST(MiniscriptDecode, ScriptSizeBounds)
{
    // and_v chain of 101 v:pk (35 bytes each), 10 v:older(16) (3 bytes each) and a final pk (35): 3600 bytes.
    WshCtx w;
    const std::string vpk = "21" + KA + "ad";
    const std::string at_limit = RepeatText(vpk, 101) + RepeatText("60b269", 10) + "21" + KA + "ac";
    const CScript s3600 = HexAs<CScript>(at_limit);
    // Checks the test's own arithmetic: 101 * 35 + 10 * 3 + 35 = 3600. Without it a slip in the
    // construction could make the boundary checks pass for the wrong reason.
    ASSERT_EQ(s3600.size(), 3600U);
    WNode node = NodeFromScript<CPubKey>(s3600, w);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->script_size, 3600U);
    EXPECT_TRUE(node->ToScript(w) == s3600);
    // One older(17) instead of older(16) makes it 3601 bytes.
    const CScript s3601 = HexAs<CScript>(RepeatText(vpk, 101) + RepeatText("60b269", 9) + "0111b269" + "21" + KA + "ac");
    // 16 has its own opcode, but 17 needs a length byte and a data byte, which makes that one
    // block four bytes long and adds exactly one to the total.
    ASSERT_EQ(s3601.size(), 3601U);
    EXPECT_FALSE(NodeFromScript<CPubKey>(s3601, w));

    // Tapscript: 9687 v:pk, 30 v:older(16) and a final pk: 329482 bytes.
    TapCtx t;
    const std::string xvpk = "20" + XA + "ad";
    const CScript t_max = HexAs<CScript>(RepeatText(xvpk, 9687) + RepeatText("60b269", 30) + "20" + XA + "ac");
    // 9687 * 34 + 30 * 3 + 34 = 329482. The short lock blocks fill the distance that whole key
    // blocks could not hit exactly.
    ASSERT_EQ(t_max.size(), 329482U);
    XNode tnode = NodeFromScript<XOnlyPublicKey>(t_max, t);
    ASSERT_TRUE(tnode);
    // The same key fills the whole script, yet it decodes: duplicates are recorded on the tree and
    // are no reason to refuse it.
    EXPECT_TRUE(*tnode->duplicate_keys);
    const CScript t_over = HexAs<CScript>(RepeatText(xvpk, 9687) + RepeatText("60b269", 29) + "0111b269" + "20" + XA + "ac");
    ASSERT_EQ(t_over.size(), 329483U);
    EXPECT_FALSE(NodeFromScript<XOnlyPublicKey>(t_over, t));
}

// ---------------------------------------------------------------------------------------------
// Whole-tree passes

TEST(MiniscriptTree, DuplicateKeysMarkedAtCommonAncestors)
{
    WshCtx ctx;
    // and_v(v:pk(C), or_d(pk(A), pk(A)))
    WNode node = NodeFromScript<CPubKey>(HexAs<CScript>("21" + KC + "ad" "21" + KA + "ac7364" "21" + KA + "ac68"), ctx);
    ASSERT_TRUE(node);
    ASSERT_EQ(node->fragment, Fragment::AND_V);
    // The root is marked because the or_d below it is, although the root's own two sides share no
    // key.
    EXPECT_EQ(node->duplicate_keys, std::optional<bool>{true});
    EXPECT_EQ(node->subs[0]->duplicate_keys, std::optional<bool>{false});
    const Node<CPubKey>& or_d = *node->subs[1];
    EXPECT_EQ(or_d.duplicate_keys, std::optional<bool>{true});
    // Neither branch repeats a key by itself. The mark belongs to the node where the two
    // occurrences meet, here the or_d, and to its ancestors.
    EXPECT_EQ(or_d.subs[0]->duplicate_keys, std::optional<bool>{false});
    EXPECT_EQ(or_d.subs[1]->duplicate_keys, std::optional<bool>{false});
    EXPECT_EQ(or_d.subs[1]->subs[0]->duplicate_keys, std::optional<bool>{false});
    EXPECT_FALSE(node->IsSafeSubexpression());

    // Copies start unmarked and are unsafe until marked again.
    WNode copy = node->CopyTree();
    EXPECT_TRUE(copy->ToScript(ctx) == node->ToScript(ctx));
    // An empty optional means that duplicates have not been looked for, which is different from
    // false, where none were found.
    EXPECT_FALSE(copy->duplicate_keys.has_value());
    EXPECT_FALSE(copy->subs[1]->subs[0]->duplicate_keys.has_value());
    // Type and sizes follow from the node's own structure and come along with the copy; the
    // duplicate mark is the result of a separate pass and does not.
    EXPECT_EQ(copy->type, node->type);
    EXPECT_EQ(copy->script_size, node->script_size);

    // Distinct keys everywhere.
    WNode safe = NodeFromScript<CPubKey>(HexAs<CScript>("21" + KA + "ac7364" "21" + KB + "ac68"), ctx);
    ASSERT_TRUE(safe);
    EXPECT_EQ(safe->duplicate_keys, std::optional<bool>{false});
    EXPECT_TRUE(safe->IsSafeRoot());
    // A null pointer means that no node qualifies.
    EXPECT_EQ(safe->FindFirstUnsafeNode(), nullptr);
    WNode unmarked = safe->CopyTree();
    // Same keys and structure as the tree that just passed, so the missing mark alone makes this
    // fail. Whoever copies or builds a tree has to run the marking pass before asking.
    EXPECT_FALSE(unmarked->IsSafeRoot());
    unmarked->MarkDuplicateKeys(ctx);
    EXPECT_TRUE(unmarked->IsSafeRoot());
}

TEST(MiniscriptTree, FirstUnsafeNodeIsTheDeepestLeftmost)
{
    WshCtx ctx;
    // and_v(v:multi(2,A,A), pk(B)): the multi leaf repeats a key; it and its ancestors are unsafe.
    WNode node = NodeFromScript<CPubKey>(HexAs<CScript>("52" "21" + KA + "21" + KA + "52af" "21" + KB + "ac"), ctx);
    ASSERT_TRUE(node);
    // subs[0] is the v: wrapper and its child is the multi. The raw pointer is borrowed, so node
    // has to stay alive while it is compared.
    const Node<CPubKey>* leaf = node->subs[0]->subs[0].get();
    ASSERT_EQ(leaf->fragment, Fragment::MULTI);
    EXPECT_EQ(leaf->duplicate_keys, std::optional<bool>{true});
    EXPECT_EQ(node->FindFirstUnsafeNode(), leaf);
    EXPECT_FALSE(node->IsSafeRoot());
}

TEST(MiniscriptTree, DriverPassesStateAndCanAbandon)
{
    WshCtx ctx;
    WNode node = NodeFromScript<CPubKey>(HexAs<CScript>("21" + KA + "ac7364" "21" + KB + "ac68"), ctx);
    ASSERT_TRUE(node);
    // Deepest depth, handing each child its parent's depth + 1.
    auto depth = TreeEvalMaybe<int>(
        *node, 0, [](int d, const Node<CPubKey>&, size_t) { return d + 1; },
        [](int d, const Node<CPubKey>&, std::span<int> subs) -> std::optional<int> {
            // Starting from its own depth lets a leaf, which has no child results, return that
            // depth. Inner nodes then pass up the largest value found below them.
            int best = d;
            for (int s : subs) best = std::max(best, s);
            return best;
        });
    // The or_d has depth 0, the c: wrappers 1 and the key leaves 2.
    EXPECT_EQ(depth, std::optional<int>{2});
    // Giving up at any key leaf abandons the whole evaluation.
    auto none = TreeEvalMaybe<int>(*node, [](const Node<CPubKey>& n, std::span<int>) -> std::optional<int> {
        // No partial result survives: one nullopt from a leaf has to make the outcome for the root
        // nullopt as well.
        if (n.fragment == Fragment::PK_K) return std::nullopt;
        return 1;
    });
    EXPECT_FALSE(none.has_value());
}

// ---------------------------------------------------------------------------------------------
// Satisfaction

namespace {

// Filler of the right length. The tag identifies whose signature ended up in a witness, and the
// length can be varied to steer choices made by size.
Bytes Sig(unsigned char tag, size_t len = 72) { return Bytes(len, tag); }

CandidateStack Stack(std::vector<Bytes> elems, bool sig = false, bool mal = false)
{
    CandidateStack s;
    // Elements are joined left to right, so the first one in the list is the deepest and the last
    // is the top of the stack. The witness vectors expected below read the same way.
    for (Bytes& e : elems) s = std::move(s) + CandidateStack{std::move(e)};
    // The flags are set after the joins, which compute flags for their own results and would
    // otherwise replace these.
    s.has_sig = sig;
    s.malleable = mal;
    return s;
}

} // namespace

TEST(MiniscriptSatisfaction, CandidateStackOperations)
{
    const CandidateStack a = Stack({Bytes{1}, Bytes{2, 3}});
    // Each element counts its length plus one byte: 1 + 1 and 2 + 1.
    EXPECT_EQ(a.size, 2U + 3U);
    const CandidateStack b = CandidateStack{Bytes{9}}.MarkHasSig();
    const CandidateStack ab = a + b;
    EXPECT_EQ(ab.stack.ToVector(), (std::vector<Bytes>{{1}, {2, 3}, {9}}));
    // One signed part is enough to make the whole join signed.
    EXPECT_TRUE(ab.has_sig);
    EXPECT_EQ(ab.size, 7U);
    const CandidateStack maybe = CandidateStack{}.SetAvailability(Availability::MAYBE);
    // A join is no more certain than its weakest part, so YES with MAYBE gives MAYBE.
    EXPECT_EQ((a + maybe).available, Availability::MAYBE);
    const CandidateStack none = a + UNAVAILABLE();
    EXPECT_EQ(none.available, Availability::NO);
    EXPECT_TRUE(none.stack.empty());
    // With the largest possible number as its size, an unavailable stack cannot win a comparison
    // by size. Adding to that number would overflow, so the join has to treat the case separately.
    EXPECT_EQ(none.size, std::numeric_limits<uint64_t>::max());
    EXPECT_FALSE(none.has_sig);

    // An unavailable operand loses; the second is returned when both are.
    EXPECT_EQ(Choose(UNAVAILABLE(), a).stack.ToVector(), a.stack.ToVector());
    EXPECT_EQ(Choose(a, UNAVAILABLE()).stack.ToVector(), a.stack.ToVector());
    // The one without a signature wins over a signed one.
    EXPECT_EQ(Choose(b, a).stack.ToVector(), a.stack.ToVector());
    EXPECT_FALSE(Choose(b, a).malleable);
    // Two unsigned candidates are both malleable; the smaller wins, the first on equal sizes.
    const CandidateStack small = Stack({Bytes{1}});
    const CandidateStack small2 = Stack({Bytes{2}});
    EXPECT_EQ(Choose(a, small).stack.ToVector(), small.stack.ToVector());
    EXPECT_TRUE(Choose(a, small).malleable);
    EXPECT_EQ(Choose(small, small2).stack.ToVector(), small.stack.ToVector());
    // Signed: the non-malleable one wins even when larger.
    const CandidateStack signed_mal = Stack({Sig(1, 10)}, true, true);
    const CandidateStack signed_big = Stack({Sig(2, 70)}, true, false);
    EXPECT_EQ(Choose(signed_mal, signed_big).stack.ToVector(), signed_big.stack.ToVector());
    // Asked in both orders, so the result cannot come from simply preferring the first argument.
    EXPECT_EQ(Choose(signed_big, signed_mal).stack.ToVector(), signed_big.stack.ToVector());
    // YES before MAYBE; the larger of two MAYBEs.
    CandidateStack m1 = Stack({Bytes{1}}, true);
    m1.available = Availability::MAYBE;
    CandidateStack m2 = Stack({Bytes(5, 1)}, true);
    m2.available = Availability::MAYBE;
    const CandidateStack y = Stack({Bytes(9, 1)}, true);
    // Certainty outranks size: y takes 10 bytes and m1 just 2, yet y is chosen.
    EXPECT_EQ(Choose(m1, y).stack.ToVector(), y.stack.ToVector());
    EXPECT_EQ(Choose(m1, m2).stack.ToVector(), m2.stack.ToVector());

    EXPECT_EQ(ELEM_ZERO().stack.ToVector(), std::vector<Bytes>{Bytes{}});
    EXPECT_EQ(ELEM_ONE().stack.ToVector(), std::vector<Bytes>{Bytes{1}});
    // 32 zero bytes and one length byte.
    EXPECT_EQ(ELEM_ZERO32().size, 33U);
    EXPECT_TRUE(ELEM_ZERO32().malleable);
    EXPECT_EQ(NOTHING().size, 0U);
}

TEST(MiniscriptSatisfaction, SingleKeyAndOrD)
{
    WshCtx ctx;
    WNode pk = NodeFromScript<CPubKey>(HexAs<CScript>("21" + KA + "ac"), ctx);
    ASSERT_TRUE(pk);
    // The tree keeps no answers from the context. The same node is asked again below, after a
    // signature has been added, and gives another result.
    EXPECT_EQ(pk->ProduceWitness(ctx).first, Availability::NO);
    ctx.sigs[PK(KA)] = Sig(0xa);
    auto [avail, stack] = pk->ProduceWitness(ctx);
    EXPECT_EQ(avail, Availability::YES);
    EXPECT_EQ(stack, std::vector<Bytes>{Sig(0xa)});
    EXPECT_EQ(pk->ProduceSatisfactions(ctx).dissatisfaction.stack.ToVector(), std::vector<Bytes>{Bytes{}});

    // or_d(pk(A), pk(B)) with only B's signature: B's signature below an empty element for A.
    WNode or_d = NodeFromScript<CPubKey>(HexAs<CScript>("21" + KA + "ac7364" "21" + KB + "ac68"), ctx);
    // With A unsigned the first branch must fail before B's runs. A's check runs first and takes
    // the top element, so the empty one has to lie above B's signature.
    ASSERT_TRUE(or_d);
    WshCtx only_b;
    only_b.sigs[PK(KB)] = Sig(0xb);
    auto w = or_d->ProduceWitness(only_b);
    EXPECT_EQ(w.first, Availability::YES);
    EXPECT_EQ(w.second, (std::vector<Bytes>{Sig(0xb), Bytes{}}));
    // With both, the smaller witness (A alone) is taken.
    only_b.sigs[PK(KA)] = Sig(0xa);
    // A alone costs 73 bytes. The route through B costs 74, because A's empty element has to be
    // supplied too.
    EXPECT_EQ(or_d->ProduceWitness(only_b).second, std::vector<Bytes>{Sig(0xa)});
    const SatisfactionResult r = or_d->ProduceSatisfactions(only_b);
    EXPECT_EQ(r.dissatisfaction.stack.ToVector(), (std::vector<Bytes>{Bytes{}, Bytes{}}));
}

TEST(MiniscriptSatisfaction, KeyHashPutsKeyAboveSignature)
{
    WshCtx ctx;
    ctx.known = {PK(KA)};
    WNode pkh = NodeFromScript<CPubKey>(HexAs<CScript>("76a914" + HexStrOf(Hash160Of(PK(KA).bytes())) + "88ac"), ctx);
    ASSERT_TRUE(pkh);
    ctx.sigs[PK(KA)] = Sig(0xa);
    const SatisfactionResult r = pkh->ProduceSatisfactions(ctx);
    // The script duplicates and hashes the top element before it checks the signature, so the key
    // has to lie on top.
    EXPECT_EQ(r.satisfaction.stack.ToVector(), (std::vector<Bytes>{Sig(0xa), HexBytes(KA)}));
    EXPECT_EQ(r.dissatisfaction.stack.ToVector(), (std::vector<Bytes>{Bytes{}, HexBytes(KA)}));
}

TEST(MiniscriptSatisfaction, MultisigOrders)
{
    WshCtx ctx;
    WNode multi = NodeFromScript<CPubKey>(HexAs<CScript>("52" "21" + KA + "21" + KB + "21" + KC + "53ae"), ctx);
    ASSERT_TRUE(multi);
    ctx.sigs = {{PK(KA), Sig(0xa)}, {PK(KB), Sig(0xb)}, {PK(KC), Sig(0xc)}};
    SatisfactionResult r = multi->ProduceSatisfactions(ctx);
    // Equal sizes: the earlier keys are used, first key's signature deepest after the dummy.
    EXPECT_EQ(r.satisfaction.stack.ToVector(), (std::vector<Bytes>{Bytes{}, Sig(0xa), Sig(0xb)}));
    // A dummy and k empty signatures, so the length follows k = 2 and not the number of keys. That
    // both give 3 elements here is a coincidence of 2-of-3.
    EXPECT_EQ(r.dissatisfaction.stack.ToVector(), (std::vector<Bytes>{Bytes{}, Bytes{}, Bytes{}}));
    // A shorter signature for C makes {A, C} smaller than {A, B}.
    ctx.sigs[PK(KC)] = Sig(0xc, 70);
    r = multi->ProduceSatisfactions(ctx);
    // {A, C} takes 1 + 73 + 71 = 145 bytes against 147 for {A, B}. The signatures still follow the
    // order of the keys in the script, as CHECKMULTISIG requires.
    EXPECT_EQ(r.satisfaction.stack.ToVector(), (std::vector<Bytes>{Bytes{}, Sig(0xa), Sig(0xc, 70)}));
    ctx.sigs.erase(PK(KA));
    r = multi->ProduceSatisfactions(ctx);
    EXPECT_EQ(r.satisfaction.stack.ToVector(), (std::vector<Bytes>{Bytes{}, Sig(0xb), Sig(0xc, 70)}));
    ctx.sigs.erase(PK(KB));
    // Just C can sign now, one short of k.
    EXPECT_EQ(multi->ProduceWitness(ctx).first, Availability::NO);

    TapCtx t;
    XNode multi_a = NodeFromScript<XOnlyPublicKey>(HexAs<CScript>("20" + XA + "ac" "20" + XB + "ba" "20" + XC + "ba" "529c"), t);
    ASSERT_TRUE(multi_a);
    t.sigs = {{XK(XA), Sig(0xa, 64)}, {XK(XC), Sig(0xc, 64)}};
    const SatisfactionResult ra = multi_a->ProduceSatisfactions(t);
    // The first key's element is on top; B, without a signature, contributes an empty element.
    EXPECT_EQ(ra.satisfaction.stack.ToVector(), (std::vector<Bytes>{Sig(0xc, 64), Bytes{}, Sig(0xa, 64)}));
    // multi_a checks one element per key, so here the three empty elements do follow the key
    // count.
    EXPECT_EQ(ra.dissatisfaction.stack.ToVector(), (std::vector<Bytes>{Bytes{}, Bytes{}, Bytes{}}));
}

TEST(MiniscriptSatisfaction, ThresholdAndOrI)
{
    WshCtx ctx;
    ctx.sigs = {{PK(KA), Sig(0xa)}, {PK(KB), Sig(0xb)}};
    std::vector<WNode> v;
    v.push_back(WPk(KA));
    v.push_back(W1(Fragment::WRAP_S, WPk(KB)));
    auto thresh = Mk<CPubKey>(MsContext::P2WSH, Fragment::THRESH, std::move(v), 2);
    const SatisfactionResult r = thresh->ProduceSatisfactions(ctx);
    // The first child runs first, so its signature is on top.
    EXPECT_EQ(r.satisfaction.stack.ToVector(), (std::vector<Bytes>{Sig(0xb), Sig(0xa)}));
    // Both children must be satisfied by a signature, so nobody without the keys could swap in
    // another witness.
    EXPECT_FALSE(r.satisfaction.malleable);
    // Only the all-dissatisfied stack is canonical; it is the dissatisfaction.
    EXPECT_EQ(r.dissatisfaction.stack.ToVector(), (std::vector<Bytes>{Bytes{}, Bytes{}}));
    EXPECT_FALSE(r.dissatisfaction.malleable);
    EXPECT_FALSE(r.dissatisfaction.non_canon);

    // or_i with candidates of equal size: the first child's is used.
    WNode or_i = W2(Fragment::OR_I, WPk(KA), WPk(KB));
    ctx.sigs[PK(KB)] = Sig(0xb, 73); // [sigA(72), 0x01] and [sigB(73), ""] weigh the same
    EXPECT_EQ(or_i->ProduceSatisfactions(ctx).satisfaction.stack.ToVector(), (std::vector<Bytes>{Sig(0xa), Bytes{1}}));
    // One byte less for B gives 71 + 1 + 1 = 74 against 75 for A's branch, so the choice flips.
    // The selector on top changes from 1 to empty along with it.
    ctx.sigs[PK(KB)] = Sig(0xb, 71);
    EXPECT_EQ(or_i->ProduceSatisfactions(ctx).satisfaction.stack.ToVector(), (std::vector<Bytes>{Sig(0xb, 71), Bytes{}}));
}

TEST(MiniscriptSatisfaction, HashesLocksAndMalleability)
{
    WshCtx ctx;
    // The hashes and preimages are unrelated filler. Satisfying asks the context for a preimage
    // and does not hash the answer, so they need not match.
    const Bytes h1(32, 0x01), h2(32, 0x02), p1(32, 0xf1), p2(32, 0xf2);
    auto sha = [](const Bytes& h) { return MakeNode<CPubKey>(MsContext::P2WSH, Fragment::SHA256, {}, {}, h); };
    ctx.sigs[PK(KA)] = Sig(0xa);

    // and_v(v:pk(A), sha256(h1)): the preimage lies below the signature.
    WNode hashed = W2(Fragment::AND_V, W1(Fragment::WRAP_V, WPk(KA)), sha(h1));
    EXPECT_EQ(hashed->ProduceWitness(ctx).first, Availability::NO);
    EXPECT_EQ(hashed->ProduceSatisfactions(ctx).satisfaction.available, Availability::NO);
    ctx.sha256[std::string(h1.begin(), h1.end())] = p1;
    auto w = hashed->ProduceWitness(ctx);
    EXPECT_EQ(w.first, Availability::YES);
    // The signature check runs first and takes the top element, and the hash fragment then finds
    // the preimage below it.
    EXPECT_EQ(w.second, (std::vector<Bytes>{p1, Sig(0xa)}));
    // A hash fragment dissatisfies with 32 zero bytes, marked malleable.
    const SatisfactionResult leaf = sha(h2)->ProduceSatisfactions(ctx);
    EXPECT_EQ(leaf.dissatisfaction.stack.ToVector(), std::vector<Bytes>{Bytes(32, 0)});
    EXPECT_TRUE(leaf.dissatisfaction.malleable);

    // and_v(v:pk(A), or_i(sha256(h1), sha256(h2))) with both preimages: signed but malleable.
    ctx.sha256[std::string(h2.begin(), h2.end())] = p2;
    WNode mal = W2(Fragment::AND_V, W1(Fragment::WRAP_V, WPk(KA)), W2(Fragment::OR_I, sha(h1), sha(h2)));
    const SatisfactionResult rm = mal->ProduceSatisfactions(ctx);
    // The signature fixes that A agreed but not which preimage was revealed. With both known, a
    // third party could exchange one branch for the other, so the result counts as malleable.
    EXPECT_TRUE(rm.satisfaction.has_sig);
    EXPECT_TRUE(rm.satisfaction.malleable);
    // ProduceSatisfactions reports the malleable stack along with its flags, while ProduceWitness
    // turns it down. Callers who want something to spend with should ask the second.
    EXPECT_EQ(mal->ProduceWitness(ctx).first, Availability::NO);

    // Signature-free roots are refused.
    WNode older = WLeaf(Fragment::OLDER, 10);
    // A met lock needs nothing from the witness, so an available satisfaction can be an empty
    // stack; NO on the next line comes from the missing signature.
    EXPECT_EQ(older->ProduceSatisfactions(ctx).satisfaction.available, Availability::YES);
    EXPECT_EQ(older->ProduceWitness(ctx).first, Availability::NO);
    // A lock that is not met aborts the script and leaves no false value behind, so there is no
    // dissatisfaction to offer.
    EXPECT_EQ(older->ProduceSatisfactions(ctx).dissatisfaction.available, Availability::NO);
    // Locks follow the checker's answer.
    WNode locked = W2(Fragment::AND_V, W1(Fragment::WRAP_V, WPk(KA)), WLeaf(Fragment::AFTER, 100));
    EXPECT_EQ(locked->ProduceWitness(ctx), (std::pair{Availability::YES, std::vector<Bytes>{Sig(0xa)}}));
    // The tree is unchanged; the context's answer alone turns the result from YES to NO.
    ctx.after_ok = false;
    EXPECT_EQ(locked->ProduceWitness(ctx).first, Availability::NO);
}

// ---------------------------------------------------------------------------------------------
// Deep trees: every pass is iterative.

TEST(MiniscriptDeep, HundredThousandNestedNodes)
{
    TapCtx ctx;
    // Both tapscript trees below end in the same pk, so this one signature serves them both.
    ctx.sigs[XK(XA)] = Sig(0xa, 64);
    // n:n:...:n:pk(A) with 100,000 wrappers.
    const size_t depth = 100000;
    // 100,034 bytes, well under the tapscript size bound. The same nesting in a witness script
    // would be refused for its length.
    const CScript wrapped = HexAs<CScript>("20" + XA + "ac" + RepeatText("92", depth));
    {
        XNode node = NodeFromScript<XOnlyPublicKey>(wrapped, ctx);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->script_size, wrapped.size());
        EXPECT_TRUE(node->ToScript(ctx) == wrapped);
        EXPECT_EQ(node->op_counts.count, depth + 1);
        // Copying, marking and searching each get a pass over the deep tree. A recursive version
        // of any of them would risk exhausting the call stack here.
        XNode copy = node->CopyTree();
        copy->MarkDuplicateKeys(ctx);
        EXPECT_EQ(copy->duplicate_keys, std::optional<bool>{false});
        EXPECT_EQ(copy->FindFirstUnsafeNode(), nullptr);
        auto w = node->ProduceWitness(ctx);
        EXPECT_EQ(w.first, Availability::YES);
        // n: just normalises its child's result and reads nothing, so 100,000 wrappers leave the
        // witness at one signature.
        EXPECT_EQ(w.second, std::vector<Bytes>{Sig(0xa, 64)});
    }
    // and_v(v:older(1), and_v(v:older(1), ... pk(A))) decoded from 100,000 v:older(1) blocks.
    const CScript chain = HexAs<CScript>(RepeatText("51b269", depth) + "20" + XA + "ac");
    XNode node = NodeFromScript<XOnlyPublicKey>(chain, ctx);
    ASSERT_TRUE(node);
    EXPECT_TRUE(node->ToScript(ctx) == chain);
    // The locks hold because older_ok starts as true, and none of them adds an element to the
    // witness.
    auto w = node->ProduceWitness(ctx);
    EXPECT_EQ(w.first, Availability::YES);
    EXPECT_EQ(w.second, std::vector<Bytes>{Sig(0xa, 64)});
    // A hand-built 100,000-deep tree is freed without recursion when it goes out of scope.
    WNode built = WPk(KA);
    // The new node takes over the old one and is assigned back to the same variable, so a single
    // owner holds the whole chain. Building it works although its opcode count is far beyond the
    // witness-script limit, as limits are checked on request.
    for (size_t i = 0; i < depth; ++i) built = W1(Fragment::WRAP_N, std::move(built));
    EXPECT_EQ(built->op_counts.count, depth + 1);
}

TEST(MiniscriptDeep, ElementListsJoinedDeeplyAreReadAndFreedIteratively)
{
    const size_t n = 200000;
    ElementList left_deep;  // ((e0 e1) e2) ...
    ElementList right_deep; // ... (e(n-2) e(n-1))
    // Each round appends one element to the first list and puts one in front of the second,
    // counting down from n - 1. Both end with the same sequence through opposite shapes. Values
    // are cut to a byte, so they repeat every 256 elements.
    for (size_t i = 0; i < n; ++i) {
        left_deep = ElementList::Join(left_deep, ElementList{Bytes{static_cast<unsigned char>(i)}});
        right_deep = ElementList::Join(ElementList{Bytes{static_cast<unsigned char>(n - 1 - i)}}, right_deep);
    }
    ASSERT_EQ(left_deep.size(), n);
    ASSERT_EQ(right_deep.size(), n);
    // 199999 cut to a byte is 63. Reading the last element has to cope with both shapes, since it
    // lies close to the root in one and at the bottom of the long side in the other.
    EXPECT_EQ(left_deep.back(), Bytes{static_cast<unsigned char>(n - 1)});
    EXPECT_EQ(right_deep.back(), Bytes{static_cast<unsigned char>(n - 1)});
    const std::vector<Bytes> a = left_deep.ToVector();
    const std::vector<Bytes> b = right_deep.ToVector();
    ASSERT_EQ(a.size(), n);
    EXPECT_EQ(a, b);
    // The comparison above would also pass if both lists were wrong in the same way, so a sample
    // of positions is checked against the expected values directly.
    for (size_t i = 0; i < n; i += 9973) EXPECT_EQ(a[i], Bytes{static_cast<unsigned char>(i)});

    // Copies share storage; the original stays intact when a copy is released or extended.
    ElementList copy = left_deep;
    copy = ElementList::Join(copy, ElementList{Bytes{7, 7}});
    EXPECT_EQ(copy.size(), n + 1);
    // Extending the copy produced a new list, and the length of the original must not follow it.
    EXPECT_EQ(left_deep.size(), n);
    copy.clear();
    EXPECT_TRUE(copy.empty());
    // The whole original is read again after the copy was cleared, so storage released too early
    // would show up here.
    EXPECT_EQ(left_deep.ToVector().back(), Bytes{static_cast<unsigned char>(n - 1)});
}

TEST(MiniscriptSatisfaction, AndorOrBAndWrappers)
{
    WshCtx ctx;
    // andor(pk(A), pk(B), pk(C)): X then Y when X is satisfied, else Z after X's dissatisfaction.
    WNode andor = NodeFromScript<CPubKey>(HexAs<CScript>("21" + KA + "ac64" "21" + KC + "ac67" "21" + KB + "ac68"), ctx);
    ASSERT_TRUE(andor);
    ctx.sigs = {{PK(KA), Sig(0xa)}, {PK(KB), Sig(0xb)}};
    SatisfactionResult r = andor->ProduceSatisfactions(ctx);
    // A's check runs first and takes the top element, so B's signature lies beneath it.
    EXPECT_EQ(r.satisfaction.stack.ToVector(), (std::vector<Bytes>{Sig(0xb), Sig(0xa)}));
    // The signed alternative (Y dissatisfied after X satisfied) loses to the unsigned canonical one.
    EXPECT_EQ(r.dissatisfaction.stack.ToVector(), (std::vector<Bytes>{Bytes{}, Bytes{}}));
    ctx.sigs = {{PK(KC), Sig(0xc)}};
    // A must now fail to reach the else branch, so its empty element lies on top of C's signature.
    EXPECT_EQ(andor->ProduceWitness(ctx).second, (std::vector<Bytes>{Sig(0xc), Bytes{}}));

    // or_b(pk(A), s:pk(B)): one satisfied, the other dissatisfied; A's element is on top.
    WNode or_b = NodeFromScript<CPubKey>(HexAs<CScript>("21" + KA + "ac7c21" + KB + "ac9b"), ctx);
    ASSERT_TRUE(or_b);
    ctx.sigs = {{PK(KA), Sig(0xa)}, {PK(KB), Sig(0xb)}};
    r = or_b->ProduceSatisfactions(ctx);
    // One satisfied side is enough for or_b, and both choices have the same size, so the first is
    // kept. B still needs its empty element because its check runs regardless.
    EXPECT_EQ(r.satisfaction.stack.ToVector(), (std::vector<Bytes>{Bytes{}, Sig(0xa)}));
    EXPECT_FALSE(r.satisfaction.malleable);
    EXPECT_EQ(r.dissatisfaction.stack.ToVector(), (std::vector<Bytes>{Bytes{}, Bytes{}}));

    // or_b(pk(A), s:d:v:older(5)) without signatures: d: adds 0x01 above the lock's empty satisfaction.
    WNode timed = NodeFromScript<CPubKey>(HexAs<CScript>("21" + KA + "ac7c" "7663" "55b269" "68" "9b"), ctx);
    ASSERT_TRUE(timed);
    ctx.sigs.clear();
    r = timed->ProduceSatisfactions(ctx);
    // pk(A) runs first and takes the empty element from the top. The 1 below it is the selector
    // that makes d: enter the lock branch.
    EXPECT_EQ(r.satisfaction.stack.ToVector(), (std::vector<Bytes>{Bytes{1}, Bytes{}}));
    EXPECT_FALSE(r.satisfaction.has_sig);
    // The lock alone satisfies the script, but without a signature the result is refused as a
    // witness.
    EXPECT_EQ(timed->ProduceWitness(ctx).first, Availability::NO);

    // j:pk(A): the empty dissatisfaction of pk is not signed, so j:'s own empty element is malleable.
    WNode j = W1(Fragment::WRAP_J, WPk(KA));
    r = j->ProduceSatisfactions(ctx);
    EXPECT_EQ(r.dissatisfaction.stack.ToVector(), std::vector<Bytes>{Bytes{}});
    EXPECT_TRUE(r.dissatisfaction.malleable);
    // The signatures were cleared earlier in this test, so pk(A) inside j: cannot be satisfied.
    EXPECT_EQ(r.satisfaction.available, Availability::NO);
}
