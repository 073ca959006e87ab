// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <pubkey.h>
#include <script/script.h>
#include <script/solver.h>
#include <test/lib/hex.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Multiples of the secp256k1 generator (SEC 2), in the serializations the templates see.
const std::string G_COMPRESSED = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
// These two points, like the generator, have an even y, hence header byte 02. The MatchMultiA
// tests strip that byte to get 32-byte x-only keys.
const std::string G2_COMPRESSED = "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";
const std::string G3_COMPRESSED = "02f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9";
// The same point as G_COMPRESSED, written as header 04, x, then y: 65 bytes. Its y ends in b8 and
// so is even, which is why the compressed header is 02 and the hybrid one 06.
const std::string G_UNCOMPRESSED =
    "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
// The hybrid form: header 0x06 for an even y.
const std::string G_HYBRID =
    "0679be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";

// Filler for hash and program positions. The templates look at the length, not at what was hashed,
// so any 20 or 32 bytes would do.
const std::string HASH20 = "89abcdefabbaabbaabbaabbaabbaabbaabbaabba";
const std::string HASH32 = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";

// One row of the classification table: a script in hex, and the type and extracted data it must
// give.
struct ClassifyCase {
    const char* label;
    std::string script;
    OutputScriptType type;
    // Hex of each expected solution, in order. Small numbers are one byte here: a witness version
    // 16 or a key count 16 would be "10". Stays empty where nothing is extracted.
    std::vector<std::string> solutions;
};

// Builds the table that ClassifiesEveryTemplate walks. Most rejected rows differ from an accepted
// one by a single opcode, length or byte, so a failing row points at one particular check.
std::vector<ClassifyCase> ClassifyCases()
{
    // Each key is prefixed with its direct push opcode: 0x21 pushes 33 bytes, 0x41 pushes 65.
    // Putting "4c" in front turns that same byte into the length operand of OP_PUSHDATA1, which
    // pay-to-pubkey refuses but a multisig key accepts.
    const std::string k1 = "21" + G_COMPRESSED;
    const std::string k2 = "21" + G2_COMPRESSED;
    const std::string k3 = "21" + G3_COMPRESSED;
    const std::string ku = "41" + G_UNCOMPRESSED;
    using T = OutputScriptType;
    // Reading a row: "5120" plus HASH32 is OP_1 followed by a 32-byte push, so version 1 with a
    // 32-byte program, which is taproot. With 20 bytes ("5114") the same version falls to
    // WITNESS_UNKNOWN and reports the version as well as the program. Version 0 has no such
    // fallback: lengths other than 20 and 32 are NONSTANDARD.
    return {
        {"empty", "", T::NONSTANDARD, {}},
        {"p2sh", "a914" + HASH20 + "87", T::SCRIPTHASH, {HASH20}},
        {"p2sh with 21-byte hash", "a915" + HASH20 + "ff87", T::NONSTANDARD, {}},
        {"p2sh ending in equalverify", "a914" + HASH20 + "88", T::NONSTANDARD, {}},
        {"p2wpkh", "0014" + HASH20, T::WITNESS_V0_KEYHASH, {HASH20}},
        {"p2wsh", "0020" + HASH32, T::WITNESS_V0_SCRIPTHASH, {HASH32}},
        {"p2tr", "5120" + HASH32, T::WITNESS_V1_TAPROOT, {HASH32}},
        {"anchor", "51024e73", T::ANCHOR, {}},
        {"anchor-like v1 program", "51024e74", T::WITNESS_UNKNOWN, {"01", "4e74"}},
        {"anchor program at v2", "52024e73", T::WITNESS_UNKNOWN, {"02", "4e73"}},
        {"v0 with 21-byte program", "0015" + HASH20 + "00", T::NONSTANDARD, {}},
        {"v0 with 2-byte program", "00024e73", T::NONSTANDARD, {}},
        {"v1 with 20-byte program", "5114" + HASH20, T::WITNESS_UNKNOWN, {"01", HASH20}},
        {"v1 with 33-byte program", "5121" + G_COMPRESSED, T::WITNESS_UNKNOWN, {"01", G_COMPRESSED}},
        {"v16 with 40-byte program", "6028" + HASH20 + HASH20, T::WITNESS_UNKNOWN, {"10", HASH20 + HASH20}},
        {"v16 with 41-byte program", "6029" + HASH20 + HASH20 + "00", T::NONSTANDARD, {}},
        {"program push too short for its length", "51034e73", T::NONSTANDARD, {}},
        {"OP_1NEGATE is no version", "4f024e73", T::NONSTANDARD, {}},
        {"bare OP_RETURN", "6a", T::NULL_DATA, {}},
        {"OP_RETURN with data", "6a0b68656c6c6f20776f726c64", T::NULL_DATA, {}},
        {"OP_RETURN with pushdata1", "6a4c50" + RepeatText("ab", 80), T::NULL_DATA, {}},
        {"OP_RETURN with numbers and OP_RESERVED", "6a00504f5160", T::NULL_DATA, {}},
        {"OP_RETURN OP_NOP", "6a61", T::NONSTANDARD, {}},
        {"OP_RETURN truncated push", "6a0501", T::NONSTANDARD, {}},
        {"data before OP_RETURN", "016a6a", T::NONSTANDARD, {}},
        {"p2pk compressed", k1 + "ac", T::PUBKEY, {G_COMPRESSED}},
        {"p2pk uncompressed", ku + "ac", T::PUBKEY, {G_UNCOMPRESSED}},
        {"p2pk hybrid", "41" + G_HYBRID + "ac", T::PUBKEY, {G_HYBRID}},
        {"p2pk 33 bytes with header 04", "2104" + G_COMPRESSED.substr(2) + "ac", T::NONSTANDARD, {}},
        {"p2pk 65 bytes with header 02", "4102" + G_UNCOMPRESSED.substr(2) + "ac", T::NONSTANDARD, {}},
        {"p2pk unknown header", "2105" + G_COMPRESSED.substr(2) + "ac", T::NONSTANDARD, {}},
        {"p2pk with checksigverify", k1 + "ad", T::NONSTANDARD, {}},
        {"p2pk through pushdata1", "4c" + k1 + "ac", T::NONSTANDARD, {}},
        {"p2pkh", "76a914" + HASH20 + "88ac", T::PUBKEYHASH, {HASH20}},
        {"p2pkh ending in checksigverify", "76a914" + HASH20 + "88ad", T::NONSTANDARD, {}},
        {"p2pkh with equal", "76a914" + HASH20 + "87ac", T::NONSTANDARD, {}},
        {"1-of-1", "51" + k1 + "51ae", T::MULTISIG, {"01", G_COMPRESSED, "01"}},
        {"2-of-3 mixed sizes", "52" + k1 + ku + k3 + "53ae", T::MULTISIG,
         {"02", G_COMPRESSED, G_UNCOMPRESSED, G3_COMPRESSED, "03"}},
        {"m above n", "52" + k1 + "51ae", T::NONSTANDARD, {}},
        {"m of zero", "00" + k1 + "51ae", T::NONSTANDARD, {}},
        {"extra opcode before checkmultisig", "51" + k1 + "5161ae", T::NONSTANDARD, {}},
        {"n above key count", "51" + k1 + "52ae", T::NONSTANDARD, {}},
        {"n below key count", "51" + k1 + k2 + "51ae", T::NONSTANDARD, {}},
        {"two bytes after n", "51" + k1 + "51aeae", T::NONSTANDARD, {}},
        {"no keys", "51ae", T::NONSTANDARD, {}},
        {"checkmultisig alone", "ae", T::NONSTANDARD, {}},
        {"truncated key push", "51" + k1.substr(0, 20) + "ae", T::NONSTANDARD, {}},
        {"key through pushdata1", "514c" + k1 + "51ae", T::MULTISIG, {"01", G_COMPRESSED, "01"}},
        {"malformed key ends the keys", "51" + k1 + "2105" + G_COMPRESSED.substr(2) + "52ae", T::NONSTANDARD, {}},
        {"checkmultisigverify", "51" + k1 + "51af", T::NONSTANDARD, {}},
        {"17-of-17 by minimal pushes", "0111" + RepeatText(k1, 17) + "0111ae", T::MULTISIG,
         [&] {
             // Solutions of a multisig are m, the keys in script order, then n. 17 has no opcode
             // of its own, so the script pushes it as 01 11, and the solution holds the byte 0x11.
             std::vector<std::string> s{"11"};
             for (int i = 0; i < 17; ++i) s.push_back(G_COMPRESSED);
             s.push_back("11");
             return s;
         }()},
        {"1-of-20", "51" + RepeatText(k2, 20) + "0114ae", T::MULTISIG,
         [&] {
             // 20 keys (0x14) is the highest count accepted; the row with 21 below differs only in
             // the count and is refused.
             std::vector<std::string> s{"01"};
             for (int i = 0; i < 20; ++i) s.push_back(G2_COMPRESSED);
             s.push_back("14");
             return s;
         }()},
        {"1-of-21", "51" + RepeatText(k2, 21) + "0115ae", T::NONSTANDARD, {}},
        {"m of 21", "0115" + RepeatText(k2, 21) + "0115ae", T::NONSTANDARD, {}},
        {"non-minimal m", "0105" + RepeatText(k1, 5) + "55ae", T::NONSTANDARD, {}},
        {"non-minimal n", "55" + RepeatText(k1, 5) + "0105ae", T::NONSTANDARD, {}},
        {"m as padded number", "021100" + RepeatText(k1, 17) + "0111ae", T::NONSTANDARD, {}},
    };
}

} // namespace

// Runs each row through both overloads of ClassifyOutputScript, with and without the solutions
// output, since the two must agree on the type.
TEST(SolverTest, ClassifiesEveryTemplate)
{
    for (const auto& c : ClassifyCases()) {
        // Adds the row's label to failure messages; without it a failing comparison would not say
        // which script was at fault.
        SCOPED_TRACE(c.label);
        // Leftovers from an earlier call must not survive.
        std::vector<std::vector<unsigned char>> solutions{{0xde, 0xad}, {}};
        EXPECT_EQ(ClassifyOutputScript(HexAs<CScript>(c.script), solutions), c.type);
        EXPECT_EQ(ClassifyOutputScript(HexAs<CScript>(c.script)), c.type);
        std::vector<std::vector<unsigned char>> expected;
        // For rows without solutions this stays empty, so the comparison below also proves that
        // the pre-filled entries were cleared when a script is refused.
        for (const auto& hex : c.solutions) expected.push_back(HexBytes(hex));
        EXPECT_EQ(solutions, expected);
    }
}

TEST(SolverTest, TypeNames)
{
    // Listed in the order of the enum's values, because the loop checks position against value as
    // well as the name. A new type has to be added here at the matching place.
    const std::vector<std::pair<OutputScriptType, std::string>> names{
        {OutputScriptType::NONSTANDARD, "nonstandard"},
        {OutputScriptType::ANCHOR, "anchor"},
        {OutputScriptType::PUBKEY, "pubkey"},
        {OutputScriptType::PUBKEYHASH, "pubkeyhash"},
        {OutputScriptType::SCRIPTHASH, "scripthash"},
        {OutputScriptType::MULTISIG, "multisig"},
        {OutputScriptType::NULL_DATA, "nulldata"},
        {OutputScriptType::WITNESS_V0_SCRIPTHASH, "witness_v0_scripthash"},
        {OutputScriptType::WITNESS_V0_KEYHASH, "witness_v0_keyhash"},
        {OutputScriptType::WITNESS_V1_TAPROOT, "witness_v1_taproot"},
        {OutputScriptType::WITNESS_UNKNOWN, "witness_unknown"},
    };
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(static_cast<size_t>(names[i].first), i);
        EXPECT_EQ(OutputScriptTypeName(names[i].first), names[i].second);
    }

    // With this set, a failed check surfaces as NonFatalCheckError, which EXPECT_THROW can catch.
    // The flag is global, so it is put back at the end for the tests that run later in the same
    // process.
    g_check_failures_throw = true;
    // The names above cover values 0 to 10, so 11 is the first value past the end; -1 covers the
    // other side.
    EXPECT_THROW(OutputScriptTypeName(static_cast<OutputScriptType>(11)), NonFatalCheckError);
    EXPECT_THROW(OutputScriptTypeName(static_cast<OutputScriptType>(-1)), NonFatalCheckError);
    g_check_failures_throw = false;
}

// Exercises the number decoder that takes one opcode with its push data and yields a value only if
// the encoding is minimal and the value lies in the range.
TEST(SolverTest, DecodeScriptNumberOp)
{
    struct Case {
        ScriptOpcode opcode;
        std::string data;
        // Both bounds are inclusive: OP_5 passes with 5..5, and 20 passes with a maximum of 20
        // while 21 does not.
        int32_t min, max;
        std::optional<int32_t> expected;
    };
    // Script numbers are little-endian with the sign in the top bit of the last byte. So e703 is
    // 0x03e7 = 999, and 82 is -2. 255 needs the two bytes ff00, because ff alone would be -127,
    // while the 00 in 1100 is needless padding and is refused. OP_0 and OP_1NEGATE give no value
    // even when 0 or -1 is within range.
    const std::vector<Case> cases{
        {OP_1, "", 1, 20, 1},
        {OP_16, "", 1, 20, 16},
        {OP_5, "", 1, 4, std::nullopt},
        {OP_5, "", 5, 5, 5},
        {OP_0, "", 0, 20, std::nullopt},
        {OP_1NEGATE, "", -5, 5, std::nullopt},
        {OP_NOP, "", 0, 20, std::nullopt},
        {OP_RESERVED, "", 0, 20, std::nullopt},
        {static_cast<ScriptOpcode>(0x01), "11", 1, 20, 17},
        {static_cast<ScriptOpcode>(0x01), "14", 1, 20, 20},
        {static_cast<ScriptOpcode>(0x01), "15", 1, 20, std::nullopt},
        {static_cast<ScriptOpcode>(0x01), "05", 1, 20, std::nullopt},   // should have been OP_5
        {static_cast<ScriptOpcode>(0x01), "81", -5, 5, std::nullopt},   // should have been OP_1NEGATE
        {static_cast<ScriptOpcode>(0x01), "82", -5, 5, -2},
        {static_cast<ScriptOpcode>(0x01), "00", -5, 5, std::nullopt},   // zero is the empty number
        {static_cast<ScriptOpcode>(0x02), "1100", 1, 20, std::nullopt}, // padded number
        {static_cast<ScriptOpcode>(0x02), "ff00", 0, 1000, 255},
        {static_cast<ScriptOpcode>(0x02), "e703", 1, 999, 999},
        {static_cast<ScriptOpcode>(0x04), "ffffff7f", 0, 2147483647, 2147483647},
        {static_cast<ScriptOpcode>(0x04), "ffffffff", -2147483647, 0, -2147483647},
        {static_cast<ScriptOpcode>(0x05), "0000008000", 0, 2147483647, std::nullopt}, // more than 4 bytes
        {OP_PUSHDATA1, "11", 1, 20, std::nullopt},                      // non-minimal push
    };
    for (const auto& c : cases) {
        // Opcode and data together identify most rows; rows that repeat both differ in their
        // range.
        SCOPED_TRACE(OpcodeName(c.opcode) + " " + c.data);
        EXPECT_EQ(DecodeScriptNumberOp(c.opcode, HexBytes(c.data), c.min, c.max), c.expected);
    }
}

TEST(SolverTest, BuildPayToPubKey)
{
    const CPubKey compressed{HexBytes(G_COMPRESSED)};
    const CPubKey uncompressed{HexBytes(G_UNCOMPRESSED)};
    EXPECT_EQ(BuildPayToPubKeyScript(compressed), HexAs<CScript>("21" + G_COMPRESSED + "ac"));
    EXPECT_EQ(BuildPayToPubKeyScript(uncompressed), HexAs<CScript>("41" + G_UNCOMPRESSED + "ac"));
    // A default-constructed key has no bytes, so the builder pushes an empty string, which is the
    // single byte 00. It does not refuse the key.
    EXPECT_EQ(BuildPayToPubKeyScript(CPubKey{}), HexAs<CScript>("00ac"));

    // What the builder makes, the recogniser takes back.
    std::vector<std::vector<unsigned char>> solutions;
    EXPECT_EQ(ClassifyOutputScript(BuildPayToPubKeyScript(uncompressed), solutions), OutputScriptType::PUBKEY);
    // The solution is the bare 65-byte key, without the push opcode in front of it.
    EXPECT_EQ(solutions, std::vector<std::vector<unsigned char>>{HexBytes(G_UNCOMPRESSED)});
}

TEST(SolverTest, BuildMultisig)
{
    const CPubKey a{HexBytes(G_COMPRESSED)};  // 02 79...
    const CPubKey b{HexBytes(G2_COMPRESSED)}; // 02 c6...
    const CPubKey c{HexBytes(G_UNCOMPRESSED)}; // 04 79...
    // Adjacent literals are joined before any + is applied, so "52" "21" + G_COMPRESSED means
    // "5221" followed by the key. The expected order is bytewise: 02 79, 02 c6, 04 79.
    const CScript sorted = HexAs<CScript>("52" "21" + G_COMPRESSED + "21" + G2_COMPRESSED + "41" + G_UNCOMPRESSED + "53ae");

    // Permuting starts from the sorted order because next_permutation returns false once it wraps
    // round to the lowest one. Starting elsewhere would skip some of the six orders.
    std::vector<CPubKey> keys{c, a, b};
    std::sort(keys.begin(), keys.end(), [](const CPubKey& x, const CPubKey& y) {
        return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
    });
    do {
        EXPECT_EQ(BuildMultisigScript(2, keys, true), sorted);
    } while (std::next_permutation(keys.begin(), keys.end(), [](const CPubKey& x, const CPubKey& y) {
        // Has to be the same ordering as the one used for the sort above, or the loop could end
        // early.
        return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
    }));

    // With sorting off the keys keep the caller's order, so the uncompressed one comes first here.
    EXPECT_EQ(BuildMultisigScript(2, {c, a, b}, false),
              HexAs<CScript>("52" "41" + G_UNCOMPRESSED + "21" + G_COMPRESSED + "21" + G2_COMPRESSED + "53ae"));

    // An invalid key is an empty string: it sorts first and is pushed as OP_0.
    EXPECT_EQ(BuildMultisigScript(1, {a, CPubKey{}}, true), HexAs<CScript>("51" "00" "21" + G_COMPRESSED + "52ae"));

    // No limits of its own: a count above 16 becomes a push, zero keys an OP_0.
    EXPECT_EQ(BuildMultisigScript(17, std::vector<CPubKey>(17, a), false), HexAs<CScript>("0111" + RepeatText("21" + G_COMPRESSED, 17) + "0111ae"));
    EXPECT_EQ(BuildMultisigScript(0, {}, false), HexAs<CScript>("0000ae"));

    std::vector<std::vector<unsigned char>> solutions;
    // The sorted script is still an ordinary 2-of-3 to the recogniser, which returns the keys in
    // script order, not the order in which they were given.
    EXPECT_EQ(ClassifyOutputScript(sorted, solutions), OutputScriptType::MULTISIG);
    EXPECT_EQ(solutions, (std::vector<std::vector<unsigned char>>{{2}, HexBytes(G_COMPRESSED), HexBytes(G2_COMPRESSED), HexBytes(G_UNCOMPRESSED), {3}}));
}

TEST(SolverTest, MatchMultiA)
{
    // Dropping the two hex digits of the header byte leaves the 32-byte x coordinate, the key form
    // this template uses.
    const std::string x1 = G_COMPRESSED.substr(2);
    const std::string x2 = G2_COMPRESSED.substr(2);
    const std::string x3 = G3_COMPRESSED.substr(2);

    {
        // One key: push of 32 bytes (20), the key, OP_CHECKSIG (ac), threshold OP_1 (51),
        // OP_NUMEQUAL (9c).
        const CScript script = HexAs<CScript>("20" + x1 + "ac" "51" "9c");
        const auto match = MatchMultiATemplate(script);
        ASSERT_TRUE(match);
        EXPECT_EQ(match->k, 1);
        ASSERT_EQ(match->keys.size(), 1u);
        // The returned keys point into the script's own bytes, one past the push opcode. The
        // script therefore has to outlive the match, which is why it is a named variable here.
        EXPECT_EQ(match->keys[0].data(), script.data() + 1);
        EXPECT_EQ(std::vector<unsigned char>(match->keys[0].begin(), match->keys[0].end()), HexBytes(x1));
    }
    {
        // Keys after the first are followed by OP_CHECKSIGADD (ba), which adds to the running
        // count that the first OP_CHECKSIG started.
        const CScript script = HexAs<CScript>("20" + x1 + "ac" "20" + x2 + "ba" "20" + x3 + "ba" "52" "9c");
        const auto match = MatchMultiATemplate(script);
        ASSERT_TRUE(match);
        EXPECT_EQ(match->k, 2);
        ASSERT_EQ(match->keys.size(), 3u);
        // Each key takes 34 bytes: push opcode, 32 key bytes, check opcode. The keys therefore
        // start at offsets 1, 35 and 69.
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(match->keys[i].data(), script.data() + 1 + 34 * i);
        EXPECT_EQ(std::vector<unsigned char>(match->keys[2].begin(), match->keys[2].end()), HexBytes(x3));
    }

    // A correct two-key beginning; the rows using it go wrong only in the threshold or in what
    // follows it.
    const std::string two = "20" + x1 + "ac" "20" + x2 + "ba";
    const std::vector<std::pair<const char*, std::string>> rejected{
        {"empty", ""},
        {"second key with checksig", "20" + x1 + "ac" "20" + x2 + "ac" "52" "9c"},
        {"first key with checksigadd", "20" + x1 + "ba" "20" + x2 + "ba" "52" "9c"},
        {"threshold above key count", two + "53" "9c"},
        {"threshold zero", two + "00" "9c"},
        {"non-minimal threshold", two + "0102" "9c"},
        {"numequalverify", two + "52" "9d"},
        {"extra byte before numequal", two + "52" "61" "9c"},
        {"threshold missing", two + "9c"},
        {"key push of 33 bytes", "21" + G_COMPRESSED + "ac" "51" "9c"},
        {"truncated threshold push", two + "02" "9c"},
        {"no keys", "51" "9c"},
    };
    for (const auto& [label, hex] : rejected) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(MatchMultiATemplate(HexAs<CScript>(hex)));
    }
}

TEST(SolverTest, MatchMultiAKeyCountLimits)
{
    const std::string x = G_COMPRESSED.substr(2);
    // Needs n of at least 1: the first key is written out separately, and n - 1 is unsigned and
    // would wrap round for 0.
    const auto keys = [&](size_t n) { return "20" + x + "ac" + RepeatText("20" + x + "ba", n - 1); };

    // 999 is 0xe7 0x03 as a script number; 17 needs a push, not an opcode.
    auto match = MatchMultiATemplate(HexAs<CScript>(keys(999) + "02e703" "9c"));
    ASSERT_TRUE(match);
    EXPECT_EQ(match->k, 999);
    EXPECT_EQ(match->keys.size(), 999u);

    match = MatchMultiATemplate(HexAs<CScript>(keys(17) + "0111" "9c"));
    ASSERT_TRUE(match);
    EXPECT_EQ(match->k, 17);

    // The threshold of 1 is fine, so it is the 1000th key alone that causes the refusal; 999 was
    // accepted above.
    EXPECT_FALSE(MatchMultiATemplate(HexAs<CScript>(keys(1000) + "51" "9c")));
    // 17 is minimally encoded here too, but there are only 16 keys to reach it.
    EXPECT_FALSE(MatchMultiATemplate(HexAs<CScript>(keys(16) + "0111" "9c")));
}
