// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <addresstype.h>
#include <outputtype.h>
#include <pubkey.h>
#include <script/signingprovider.h>
#include <test/lib/hex.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The text must decode to at least 20 bytes: the fixed-extent span takes the length 20 as given
// and does not look at the decoded size. The temporary from HexBytes lives until the end of the
// return expression, so the bytes are still there while the Blob160 is built.
Blob160 Hash160(std::string_view hex) { return Blob160{std::span<const unsigned char, 20>{HexBytes(hex).data(), 20}}; }

// The secp256k1 generator; HASH160 values computed with Python's hashlib: of the compressed and
// the uncompressed key, and of the witness program 0014 followed by the compressed key's hash.
const CPubKey G_COMPRESSED{HexBytes("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798")};
// The same point as the compressed key: 04, then x, then y, 65 bytes in all against 33. The two
// string literals join into one argument. Different serializations give different key hashes,
// hence two expected values below.
const CPubKey G_UNCOMPRESSED{HexBytes("0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
                                   "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8")};
// Serves both as the legacy key hash and as the version 0 witness program, so those two
// expectations differ only in the destination type around the same 20 bytes.
const std::string G_HASH = "751e76e8199196d454941c45d1b3a323f1433bd6";
const std::string G_UNCOMPRESSED_HASH = "91b24bf9f5288532960ac687abb035127b1d28a5";
const std::string G_WRAPPED_HASH = "bcfeb728b584253d5f3f70bcb780e9ef218a68f4";

// Naming and parsing must be inverses for the four types that can be requested. UNKNOWN has a name
// but that name does not parse back.
TEST(OutputTypeTest, Names)
{
    const struct {
        OutputType type;
        const char* name;
        bool parses;
    } cases[] = {
        {OutputType::LEGACY, "legacy", true},
        {OutputType::P2SH_SEGWIT, "p2sh-segwit", true},
        {OutputType::BECH32, "bech32", true},
        {OutputType::BECH32M, "bech32m", true},
        {OutputType::UNKNOWN, "unknown", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OutputTypeName(c.type), c.name);
        const auto parsed = ParseOutputTypeName(c.name);
        EXPECT_EQ(parsed.has_value(), c.parses) << c.name;
        // The UNKNOWN row gives an empty optional, which must not be dereferenced.
        if (parsed) {
            EXPECT_EQ(*parsed, c.type);
        }
    }
    // The texts are shared constants.
    EXPECT_EQ(&OutputTypeName(OutputType::BECH32), &OutputTypeName(OutputType::BECH32));
    // Matching is exact: letter case, surrounding spaces and an underscore in place of the hyphen
    // all make the name invalid, and so does empty text.
    for (const char* bad : {"Bech32", "LEGACY", "", " legacy", "bech32 ", "p2sh_segwit"}) {
        EXPECT_FALSE(ParseOutputTypeName(bad).has_value()) << bad;
    }
    // While this global is set, a failed internal check surfaces as an exception that the test can
    // catch. EXPECT_THROW carries on after a mismatch, so the line that clears the flag for later
    // tests is still reached.
    g_check_failures_throw = true;
    EXPECT_THROW(OutputTypeName(static_cast<OutputType>(5)), NonFatalCheckError);
    g_check_failures_throw = false;
}

TEST(OutputTypeTest, TypeOfEveryDestination)
{
    // A script hash counts as LEGACY even though it may wrap a witness program, since the hash
    // alone does not reveal that. An empty type marks destinations that belong to no output type,
    // such as a bare public key.
    const struct {
        OutputDestination dest;
        std::optional<OutputType> type;
    } cases[] = {
        {CNoDestination{}, std::nullopt},
        {PubKeyDestination{G_COMPRESSED}, std::nullopt},
        {PKHash{G_COMPRESSED}, OutputType::LEGACY},
        {ScriptHash{CScript{}}, OutputType::LEGACY},
        {WitnessV0ScriptHash{CScript{}}, OutputType::BECH32},
        {WitnessV0KeyHash{PKHash{G_COMPRESSED}}, OutputType::BECH32},
        {WitnessV1Taproot{}, OutputType::BECH32M},
        {PayToAnchor{}, std::nullopt},
        {WitnessUnknown{2, {1, 2}}, OutputType::BECH32M},
        {WitnessUnknown{1, {0x4e, 0x73}}, OutputType::BECH32M},
    };
    // The printed index names the variant alternative of a failing row; the two WitnessUnknown
    // rows share one index.
    for (const auto& c : cases) EXPECT_EQ(OutputTypeOfDestination(c.dest), c.type) << c.dest.index();
}

TEST(OutputTypeTest, DestinationForKey)
{
    EXPECT_EQ(DestinationForKey(G_COMPRESSED, OutputType::LEGACY), OutputDestination{PKHash{Hash160(G_HASH)}});
    EXPECT_EQ(DestinationForKey(G_COMPRESSED, OutputType::BECH32), OutputDestination{WitnessV0KeyHash{Hash160(G_HASH)}});
    // The wrapped form hashes the 22-byte witness program, not the key, so its 20 bytes differ
    // from G_HASH.
    EXPECT_EQ(DestinationForKey(G_COMPRESSED, OutputType::P2SH_SEGWIT), OutputDestination{ScriptHash{Hash160(G_WRAPPED_HASH)}});
    // An uncompressed key has only its key hash.
    for (const OutputType type : {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32}) {
        // Asking for a witness type with this key is no error: the result falls back to the key
        // hash, because version 0 witness programs are meant for compressed keys only.
        EXPECT_EQ(DestinationForKey(G_UNCOMPRESSED, type), OutputDestination{PKHash{Hash160(G_UNCOMPRESSED_HASH)}});
    }
    g_check_failures_throw = true;
    EXPECT_THROW(DestinationForKey(G_COMPRESSED, OutputType::BECH32M), NonFatalCheckError);
    EXPECT_THROW(DestinationForKey(G_COMPRESSED, OutputType::UNKNOWN), NonFatalCheckError);
    g_check_failures_throw = false;
}

TEST(OutputTypeTest, AllDestinationsForKey)
{
    // The first expectations depend on the process-wide flag being on. ASSERT leaves the test
    // here, before the flag is touched, if it is not.
    ASSERT_TRUE(g_implicit_segwit.load());
    // Vector comparison makes the order part of the contract: key hash, wrapped, then native
    // witness.
    const std::vector<OutputDestination> all{PKHash{Hash160(G_HASH)}, ScriptHash{Hash160(G_WRAPPED_HASH)}, WitnessV0KeyHash{Hash160(G_HASH)}};
    EXPECT_EQ(AllDestinationsForKey(G_COMPRESSED), all);
    EXPECT_EQ(AllDestinationsForKey(G_UNCOMPRESSED), std::vector<OutputDestination>{PKHash{Hash160(G_UNCOMPRESSED_HASH)}});
    g_implicit_segwit = false;
    EXPECT_EQ(AllDestinationsForKey(G_COMPRESSED), std::vector<OutputDestination>{PKHash{Hash160(G_HASH)}});
    EXPECT_EQ(AllDestinationsForKey(G_UNCOMPRESSED).size(), 1u);
    // The flag outlives this test, so it has to be put back; the assertion at the top would fail
    // on a repeated run otherwise.
    g_implicit_segwit = true;
    // The flag passed in wins over the process-wide one.
    EXPECT_EQ(AllDestinationsForKey(G_COMPRESSED, /*implicit_segwit=*/false), std::vector<OutputDestination>{PKHash{Hash160(G_HASH)}});
    EXPECT_EQ(AllDestinationsForKey(G_COMPRESSED, /*implicit_segwit=*/true), all);
}

// Besides returning a destination, the call records in the provider the scripts needed to spend
// it, keyed by script id. Each case starts with an empty provider so that the entry counts are
// exact.
TEST(OutputTypeTest, DestinationForScript)
{
    // The script OP_1: HASH160 and SHA-256 from Python's hashlib, and the HASH160 of its witness
    // program 0020 followed by that SHA-256.
    const CScript op1{std::vector<unsigned char>{0x51}};
    const Blob160 op1_hash = Hash160("da1745e9b549bd0bfa1a569971c77eba30cd5a4b");
    const Blob160 wrapped_hash = Hash160("72c44f957fc011d97e3406667dca5b1c930c4026");
    const auto sha = HexBytes("4ae81572f06e1b88fd5ced7a1a000945432e83e1551e6f721ee9c00b8cc33260");
    const WitnessV0ScriptHash witness{uint256{std::span<const unsigned char, 32>{sha.data(), 32}}};
    const CScript program = DestinationToScript(witness);

    FlatSigningProvider legacy;
    EXPECT_EQ(DestinationForScript(legacy, op1, OutputType::LEGACY), OutputDestination{ScriptHash{op1_hash}});
    ASSERT_EQ(legacy.m_scripts.size(), 1u);
    EXPECT_EQ(legacy.m_scripts.at(ComputeScriptId(op1)), op1);

    FlatSigningProvider native;
    EXPECT_EQ(DestinationForScript(native, op1, OutputType::BECH32), OutputDestination{witness});
    // Two entries: the script itself and the witness program that commits to it.
    EXPECT_EQ(native.m_scripts.size(), 2u);

    FlatSigningProvider wrapped;
    EXPECT_EQ(DestinationForScript(wrapped, op1, OutputType::P2SH_SEGWIT), OutputDestination{ScriptHash{wrapped_hash}});
    ASSERT_EQ(wrapped.m_scripts.size(), 2u);
    EXPECT_EQ(wrapped.m_scripts.at(ComputeScriptId(op1)), op1);
    // The destination hash leads to the program, and the program to the script, so a signer needs
    // both entries.
    EXPECT_EQ(wrapped.m_scripts.at(ComputeScriptId(program)), program);
    // Asking again adds nothing.
    EXPECT_EQ(DestinationForScript(wrapped, op1, OutputType::P2SH_SEGWIT), OutputDestination{ScriptHash{wrapped_hash}});
    EXPECT_EQ(wrapped.m_scripts.size(), 2u);

    // An entry already present under the id is kept, not replaced.
    FlatSigningProvider existing;
    const CScript other{std::vector<unsigned char>{0x52}};
    // A different script is planted under the id of op1, so that an overwrite would be visible.
    existing.m_scripts.emplace(ComputeScriptId(op1), other);
    DestinationForScript(existing, op1, OutputType::LEGACY);
    EXPECT_EQ(existing.m_scripts.at(ComputeScriptId(op1)), other);

    g_check_failures_throw = true;
    FlatSigningProvider unused;
    EXPECT_THROW(DestinationForScript(unused, op1, OutputType::BECH32M), NonFatalCheckError);
    EXPECT_THROW(DestinationForScript(unused, op1, OutputType::UNKNOWN), NonFatalCheckError);
    g_check_failures_throw = false;
}

} // namespace
