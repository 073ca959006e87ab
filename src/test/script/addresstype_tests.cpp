// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <addresstype.h>
#include <crypto/hex_base.h>
#include <pubkey.h>
#include <script/script.h>
#include <test/lib/hex.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The secp256k1 generator (SEC 2) in both serializations; hashes computed with Python's hashlib.
const std::string G_COMPRESSED = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
// The first 32 bytes after the prefix 04 repeat the x coordinate of the compressed form, and the
// last 32 are y. It ends in b8 and so is even, which is why the compressed form starts with 02.
const std::string G_UNCOMPRESSED =
    "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
const std::string G_COMPRESSED_HASH160 = "751e76e8199196d454941c45d1b3a323f1433bd6";
// One key has two hashes, because HASH160 runs over the serialized bytes (33 or 65 of them) and
// not over the curve point.
const std::string G_UNCOMPRESSED_HASH160 = "91b24bf9f5288532960ac687abb035127b1d28a5";
// HASH160 and SHA-256 of the one-byte script OP_1 (51).
const std::string OP1_HASH160 = "da1745e9b549bd0bfa1a569971c77eba30cd5a4b";
const std::string OP1_SHA256 = "4ae81572f06e1b88fd5ced7a1a000945432e83e1551e6f721ee9c00b8cc33260";
// The x coordinate without a prefix byte, the form of an x-only Taproot key.
const std::string KEY32 = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

// Builds each hash type from its source (key, key id or script) and checks it through the finished
// script hex, so a wrong hash and a wrong template both show up.
TEST(AddressTypeTest, HashesOfKeysAndScripts)
{
    const CPubKey compressed{HexBytes(G_COMPRESSED)};
    const CPubKey uncompressed{HexBytes(G_UNCOMPRESSED)};
    EXPECT_EQ(PKHash{compressed}, PKHash{HexBlob<Blob160>(G_COMPRESSED_HASH160)});
    // In the hex, 76 a9 14 is OP_DUP, OP_HASH160 and a push of 20 bytes; 88 ac is OP_EQUALVERIFY
    // and OP_CHECKSIG.
    EXPECT_EQ(HexOf(DestinationToScript(PKHash{compressed})), "76a914" + G_COMPRESSED_HASH160 + "88ac");
    EXPECT_EQ(HexOf(DestinationToScript(PKHash{uncompressed})), "76a914" + G_UNCOMPRESSED_HASH160 + "88ac");
    EXPECT_NE(PKHash{compressed}, PKHash{uncompressed});
    // The key id and the PKHash hold the same 20 bytes, so the conversion must lose nothing in
    // either direction.
    EXPECT_EQ(ToKeyID(PKHash{compressed}), compressed.GetKeyId());
    EXPECT_EQ(PKHash{compressed.GetKeyId()}, PKHash{compressed});

    const CScript op1 = HexAs<CScript>("51");
    EXPECT_EQ(HexOf(DestinationToScript(ScriptHash{op1})), "a914" + OP1_HASH160 + "87");
    EXPECT_EQ(ToScriptId(ScriptHash{op1}), ComputeScriptId(op1));
    EXPECT_EQ(ScriptHash{ComputeScriptId(op1)}, ScriptHash{op1});
    // The program is a single SHA-256 of the script, 32 bytes (push 20 hex), where ScriptHash
    // above uses the 20-byte HASH160 of the same script.
    EXPECT_EQ(HexOf(DestinationToScript(WitnessV0ScriptHash{op1})), "0020" + OP1_SHA256);

    // Made from the PKHash without hashing again: the program must be the same 20 bytes that the
    // 76a914 script carries.
    const WitnessV0KeyHash wkh{PKHash{compressed}};
    EXPECT_EQ(HexOf(DestinationToScript(wkh)), "0014" + G_COMPRESSED_HASH160);
    EXPECT_EQ(ToKeyID(wkh), compressed.GetKeyId());
    EXPECT_EQ(WitnessV0KeyHash{compressed.GetKeyId()}, wkh);
}

TEST(AddressTypeTest, ScriptsOfEveryAlternative)
{
    const struct {
        OutputDestination dest;
        // Expected script in hex. A witness version n from 1 to 16 is the opcode 0x50 + n,
        // followed by the push length: version 2 with two bytes gives 52 02, version 16 with 40
        // bytes gives 60 28.
        std::string script;
    } cases[] = {
        {CNoDestination{}, ""},
        {CNoDestination{HexAs<CScript>("6a0102")}, "6a0102"},
        {PubKeyDestination{CPubKey{HexBytes(G_COMPRESSED)}}, "21" + G_COMPRESSED + "ac"},
        {PubKeyDestination{CPubKey{HexBytes(G_UNCOMPRESSED)}}, "41" + G_UNCOMPRESSED + "ac"},
        {PKHash{HexBlob<Blob160>(G_COMPRESSED_HASH160)}, "76a914" + G_COMPRESSED_HASH160 + "88ac"},
        {ScriptHash{HexBlob<Blob160>(OP1_HASH160)}, "a914" + OP1_HASH160 + "87"},
        {WitnessV0KeyHash{HexBlob<Blob160>(G_COMPRESSED_HASH160)}, "0014" + G_COMPRESSED_HASH160},
        {WitnessV0ScriptHash{HexBlob<uint256>(OP1_SHA256)}, "0020" + OP1_SHA256},
        {WitnessV1Taproot{HexBlob<XOnlyPublicKey>(KEY32)}, "5120" + KEY32},
        {PayToAnchor{}, "51024e73"},
        {WitnessUnknown{2, {0xab, 0xcd}}, "5202abcd"},
        {WitnessUnknown{16, std::vector<unsigned char>(40, 0x11)}, "6028" + std::string(80, '1')},
        {WitnessUnknown{1, {0x4e, 0x73}}, "51024e73"},
    };
    for (const auto& c : cases) {
        // The variant index is printed on a failure, since it tells which alternative the row
        // holds.
        EXPECT_EQ(HexOf(DestinationToScript(c.dest)), c.script) << c.dest.index();
    }
    // A default-constructed variant holds its first alternative, so CNoDestination has to stay
    // first in the list for an unset destination to mean "none".
    EXPECT_TRUE(std::holds_alternative<CNoDestination>(OutputDestination{}));
    EXPECT_TRUE(std::get<CNoDestination>(OutputDestination{}).GetScript().empty());
}

TEST(AddressTypeTest, ScriptToDestinationByTemplate)
{
    const auto wpk_hash = HexBlob<Blob160>(G_COMPRESSED_HASH160);
    const struct {
        std::string script;
        OutputDestination expected;
        // Expected result of both ScriptToDestination and IsValidDestination. It is false for bare
        // public keys too, although they are recognized and stored as PubKeyDestination.
        bool addressable;
    } cases[] = {
        {"76a914" + G_COMPRESSED_HASH160 + "88ac", PKHash{wpk_hash}, true},
        {"a914" + G_COMPRESSED_HASH160 + "87", ScriptHash{wpk_hash}, true},
        {"0014" + G_COMPRESSED_HASH160, WitnessV0KeyHash{wpk_hash}, true},
        {"0020" + OP1_SHA256, WitnessV0ScriptHash{HexBlob<uint256>(OP1_SHA256)}, true},
        {"5120" + KEY32, WitnessV1Taproot{HexBlob<XOnlyPublicKey>(KEY32)}, true},
        {"51024e73", PayToAnchor{}, true},
        {"51024e74", WitnessUnknown{1, {0x4e, 0x74}}, true},
        {"5202abcd", WitnessUnknown{2, {0xab, 0xcd}}, true},
        {"6028" + std::string(80, '1'), WitnessUnknown{16, std::vector<unsigned char>(40, 0x11)}, true},
        {"0015" + G_COMPRESSED_HASH160 + "00", CNoDestination{HexAs<CScript>("0015" + G_COMPRESSED_HASH160 + "00")}, false},
        {"21" + G_COMPRESSED + "ac", PubKeyDestination{CPubKey{HexBytes(G_COMPRESSED)}}, false},
        {"41" + G_UNCOMPRESSED + "ac", PubKeyDestination{CPubKey{HexBytes(G_UNCOMPRESSED)}}, false},
        {"6a0401020304", CNoDestination{HexAs<CScript>("6a0401020304")}, false},
        {"5121" + G_COMPRESSED + "51ae", CNoDestination{HexAs<CScript>("5121" + G_COMPRESSED + "51ae")}, false},
        {"", CNoDestination{}, false},
        {"ff", CNoDestination{HexAs<CScript>("ff")}, false},
    };
    for (const auto& c : cases) {
        // Starts from a value that no row expects. With a default-constructed destination the
        // empty-script row would pass even if the call never wrote its output.
        OutputDestination dest = PKHash{};
        const CScript script = HexAs<CScript>(c.script);
        EXPECT_EQ(ScriptToDestination(script, dest), c.addressable) << c.script;
        // Checked for the false rows as well: the output is set even when the call returns false.
        // A version 0 program of 21 bytes (0015...) is kept as CNoDestination, not as
        // WitnessUnknown, while 51024e74, one byte off the anchor, becomes a WitnessUnknown of
        // version 1.
        EXPECT_EQ(dest, c.expected) << c.script;
        EXPECT_EQ(IsValidDestination(dest), c.addressable) << c.script;
        // Every destination rebuilds the script it came from.
        EXPECT_EQ(HexOf(DestinationToScript(dest)), c.script);
    }
}

TEST(AddressTypeTest, RoundTripsAndNormalForms)
{
    // Only destinations in normal form belong here, since the loop demands the same alternative
    // back. A WitnessUnknown with the version and length of a more specific type would fail.
    const OutputDestination dests[] = {
        PKHash{HexBlob<Blob160>(G_UNCOMPRESSED_HASH160)},
        ScriptHash{HexAs<CScript>("51")},
        WitnessV0KeyHash{HexBlob<Blob160>(G_COMPRESSED_HASH160)},
        WitnessV0ScriptHash{HexAs<CScript>("51")},
        WitnessV1Taproot{HexBlob<XOnlyPublicKey>(KEY32)},
        PayToAnchor{},
        WitnessUnknown{3, std::vector<unsigned char>(2, 0)},
        WitnessUnknown{16, std::vector<unsigned char>(33, 7)},
    };
    for (const auto& d : dests) {
        OutputDestination back;
        EXPECT_TRUE(ScriptToDestination(DestinationToScript(d), back)) << d.index();
        EXPECT_EQ(back, d) << d.index();
        EXPECT_TRUE(IsValidDestination(d));
    }
    // A generic witness program of a known shape comes back as its own alternative.
    OutputDestination back;
    // Version 1 with 32 bytes has the same script as a Taproot output, so the script alone can't
    // bring the generic form back.
    EXPECT_TRUE(ScriptToDestination(DestinationToScript(WitnessUnknown{1, HexBytes(KEY32)}), back));
    EXPECT_EQ(back, OutputDestination{WitnessV1Taproot{HexBlob<XOnlyPublicKey>(KEY32)}});
    EXPECT_TRUE(ScriptToDestination(DestinationToScript(WitnessUnknown{1, {0x4e, 0x73}}), back));
    // Index 7 is PayToAnchor, so this number has to follow any change to the order of the
    // variant's alternatives.
    EXPECT_EQ(back.index(), 7u);

    EXPECT_FALSE(IsValidDestination(CNoDestination{}));
    EXPECT_FALSE(IsValidDestination(PubKeyDestination{CPubKey{HexBytes(G_COMPRESSED)}}));
}

TEST(AddressTypeTest, DestinationsOrderAndKeySets)
{
    std::set<OutputDestination> set;
    set.insert(PayToAnchor{});
    set.insert(WitnessUnknown{1, {0x4e, 0x73}});
    set.insert(CNoDestination{});
    set.insert(CNoDestination{HexAs<CScript>("6a")});
    set.insert(CNoDestination{HexAs<CScript>("6a")});
    set.insert(PKHash{HexBlob<Blob160>(G_COMPRESSED_HASH160)});
    set.insert(PKHash{HexBlob<Blob160>(G_UNCOMPRESSED_HASH160)});
    // The anchor and the same generic program are different alternatives.
    EXPECT_EQ(set.size(), 6u);
    // Variants compare by index first and by value second, so a CNoDestination sorts ahead of the
    // other alternatives. Of the seven inserts the second 6a is a duplicate, which leaves six
    // elements.
    EXPECT_EQ(set.begin()->index(), 0u);
}

TEST(AddressTypeTest, WitnessVersionAboveSixteenIsACallerError)
{
    // Makes a failed check throw, so that the test can observe it. The flag is global and must be
    // reset below, or later tests in the same process would run with it.
    g_check_failures_throw = true;
    // Small-number opcodes end at OP_16 (0x60). Version 17 would come out as 0x61, which is
    // OP_NOP, so it has to be refused before a script is built.
    EXPECT_THROW(DestinationToScript(WitnessUnknown{17, {1, 2}}), NonFatalCheckError);
    g_check_failures_throw = false;
}

} // namespace
