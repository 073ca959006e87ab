// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <addresstype.h>
#include <base58.h>
#include <chainparams.h>
#include <key.h>
#include <key_io.h>
#include <test/lib/hex.h>
#include <test/lib/scoped_chain.h>
#include <util/chaintype.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// HASH160 of the compressed secp256k1 generator, HASH160 and SHA-256 of the script OP_1, and the
// generator's x coordinate (hashlib).
const std::string H20A = "751e76e8199196d454941c45d1b3a323f1433bd6";
// Used for the script-hash destination, while H20A fills the key-hash ones. With two different
// 20-byte values, a decoder that mixed up the two base58 kinds would also be caught by the hash.
const std::string H20B = "da1745e9b549bd0bfa1a569971c77eba30cd5a4b";
const std::string H32 = "4ae81572f06e1b88fd5ced7a1a000945432e83e1551e6f721ee9c00b8cc33260";
// Used in two shapes: alone as the 32-byte x-only taproot key, and behind a "02" byte as a 33-byte
// compressed public key.
const std::string K32 = "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

/** One destination of every kind that has an address, in the column order of ADDRESSES. */
std::vector<OutputDestination> AddressableDestinations()
{
    // The order matters: entries 0 and 1 are the base58 kinds and the rest are bech32 or bech32m,
    // so a test can start at index 2 to cover just the segwit addresses. The generic programs
    // include the size limits, 2 bytes (ab cd) and 40 bytes. The last one is 20 bytes long like a
    // key hash but stays generic, because its version is 3 and not 0.
    return {
        PKHash{HexBlob<Blob160>(H20A)},
        ScriptHash{HexBlob<Blob160>(H20B)},
        WitnessV0KeyHash{HexBlob<Blob160>(H20A)},
        WitnessV0ScriptHash{HexBlob<uint256>(H32)},
        WitnessV1Taproot{HexBlob<XOnlyPublicKey>(K32)},
        PayToAnchor{},
        WitnessUnknown{2, {0xab, 0xcd}},
        WitnessUnknown{16, std::vector<unsigned char>(40, 0x11)},
        WitnessUnknown{3, HexBytes(H20A)},
    };
}

// Expected texts for one chain. Tests pick rows of ADDRESSES by number, with 0 for main, 1 for
// testnet and 2 for regtest, so the rows must keep that order.
struct ChainAddresses {
    ChainKind chain;
    // Entry i is the address of entry i of AddressableDestinations(); adding a destination there
    // means adding a text to each row here.
    std::vector<std::string> addresses;
};

// Addresses computed with test/models/key_io.py, independent models of base58check, bech32 and
// bech32m.
const ChainAddresses ADDRESSES[] = {
    {ChainKind::MAIN,
     {"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH", "3MaB7QVq3k4pQx3BhsvEADgzQonLSBwMdj", "kv1qw508d6qejxtdg4y5r3zarvary0c5xw7k2krkf7",
      "kv1qft5p2uhsdcdc3l2ua4ap5qqfg4pjaqlp250x7us7a8qqhrxrxfsqkqwe55",
      "kv1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vq77m6w6", "kv1pfeesuckwxk", "kv1z40xsdfqmh3",
      "kv1szyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3qxac3e", "kv1rw508d6qejxtdg4y5r3zarvary0c5xw7kzpr8mp"}},
    {ChainKind::TESTNET,
     {"mrCDrCybB6J1vRfbwM5hemdJz73FwDBC8r", "2ND8PB9RrfCaAcjfjP1Y6nAgFd9zWHYX4DN", "zk1qw508d6qejxtdg4y5r3zarvary0c5xw7kfj3rvr",
      "zk1qft5p2uhsdcdc3l2ua4ap5qqfg4pjaqlp250x7us7a8qqhrxrxfsq6pm7e9",
      "zk1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqjlwart", "zk1pfeesx20vtq", "zk1z40xshmee68",
      "zk1szyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg38zglzk", "zk1rw508d6qejxtdg4y5r3zarvary0c5xw7kp93j7u"}},
    {ChainKind::REGTEST,
     {"mrCDrCybB6J1vRfbwM5hemdJz73FwDBC8r", "2ND8PB9RrfCaAcjfjP1Y6nAgFd9zWHYX4DN", "kvrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kdy78u6",
      "kvrt1qft5p2uhsdcdc3l2ua4ap5qqfg4pjaqlp250x7us7a8qqhrxrxfsq3p4rzn",
      "kvrt1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqelqqca", "kvrt1pfeestnztpk", "kvrt1z40xs6z57s3",
      "kvrt1szyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg329dyss", "kvrt1rw508d6qejxtdg4y5r3zarvary0c5xw7k9n7kw9"}},
};

/** Tests select the chains they need; whatever was selected before a test is selected again after it. */
class KeyIoTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture object for each test, so a test body starts with the main
    // network selected, whatever the previous test chose. A test that calls SelectChainParams
    // itself need not undo it, because this member's destructor does.
    const ScopedChain m_selected_chain{ChainKind::MAIN};
};

// Checks both directions against fixed texts, so an encoder and decoder that share the same
// mistake do not pass merely by agreeing with each other.
TEST_F(KeyIoTest, AddressesOfEveryDestinationOnEveryChain)
{
    const auto dests = AddressableDestinations();
    for (const auto& chain : ADDRESSES) {
        // DestinationToAddress and DecodeAddress take no chain argument and work on the selected
        // one, so the selection has to come before the inner loop.
        SelectChainParams(chain.chain);
        // Fatal on purpose: the loop below is bounded by dests.size() and indexes chain.addresses,
        // so a shorter row would be read past its end.
        ASSERT_EQ(chain.addresses.size(), dests.size());
        for (size_t i = 0; i < dests.size(); ++i) {
            EXPECT_EQ(DestinationToAddress(dests[i]), chain.addresses[i]) << i;
            // Both outputs start with recognisable contents. A successful decode must replace
            // "stale" with an empty text, yet leave the 42 in positions alone.
            std::string error = "stale";
            std::vector<int> positions{42};
            EXPECT_EQ(DecodeAddressWithErrors(chain.addresses[i], error, &positions), dests[i]) << chain.addresses[i];
            EXPECT_EQ(error, "");
            EXPECT_EQ(positions, std::vector<int>{42}); // untouched on success
            EXPECT_TRUE(IsValidAddressString(chain.addresses[i]));
            EXPECT_EQ(DecodeAddress(chain.addresses[i]), dests[i]);
        }
    }
}

// Uses the functions that take the chain as an argument, so the main network selected by the
// fixture plays no part in the results.
TEST_F(KeyIoTest, AddressesOfOtherChainsDoNotDecode)
{
    const auto main = CChainParams::MakeMain();
    const auto test = CChainParams::MakeTestNet3();
    // Test-network base58 addresses on the main network and the reverse.
    EXPECT_FALSE(IsValidAddressStringForChain(ADDRESSES[1].addresses[0], *main));
    // Base58 is compared only between main and testnet. Regtest has the same base58 texts as
    // testnet (both rows begin with mrCDr...), so those could not be told apart.
    EXPECT_FALSE(IsValidAddressStringForChain(ADDRESSES[0].addresses[0], *test));
    // From index 2 on, the addresses carry a human-readable prefix, which differs on each of the
    // three chains: kv, zk and kvrt. That is why the regtest row can be refused here as well.
    for (size_t i = 2; i < ADDRESSES[0].addresses.size(); ++i) {
        EXPECT_TRUE(IsValidAddressStringForChain(ADDRESSES[0].addresses[i], *main));
        EXPECT_FALSE(IsValidAddressStringForChain(ADDRESSES[0].addresses[i], *test));
        EXPECT_FALSE(IsValidAddressStringForChain(ADDRESSES[1].addresses[i], *main));
        EXPECT_FALSE(IsValidAddressStringForChain(ADDRESSES[2].addresses[i], *main));
    }
}

// The encoder reports a destination that has no address form by returning an empty string, not by
// throwing. Callers therefore have to test for empty before they show or store the result.
TEST_F(KeyIoTest, DestinationsWithoutAddresses)
{
    SelectChainParams(ChainKind::MAIN);
    EXPECT_EQ(DestinationToAddress(CNoDestination{}), "");
    // The 02 header marks an even y coordinate and makes this a well-formed 33-byte compressed
    // key. The empty result below thus comes from the kind of destination and not from a bad key.
    const std::vector<unsigned char> g = HexBytes("02" + K32);
    EXPECT_EQ(DestinationToAddress(PubKeyDestination{CPubKey{g}}), "");
    // Witness versions end at 16, the highest that a script opcode (OP_16) can push, so 17 is the
    // first version out of range.
    EXPECT_EQ(DestinationToAddress(WitnessUnknown{17, {1, 2}}), "");
    // One byte above the 40-byte limit for witness programs; the line after it is one byte below
    // the 2-byte minimum.
    EXPECT_EQ(DestinationToAddress(WitnessUnknown{2, std::vector<unsigned char>(41, 1)}), "");
    EXPECT_EQ(DestinationToAddress(WitnessUnknown{2, {1}}), "");
    // Two bytes would do for a later version, but version 0 defines only 20-byte and 32-byte
    // programs, so this one gets no address.
    EXPECT_EQ(DestinationToAddress(WitnessUnknown{0, {1, 2}}), "");
}

// Covers 15 versions times 39 sizes, 585 programs. The longest regtest address has 4 prefix
// letters, the separator, 1 version character, 64 characters for 40 bytes and 6 for the checksum.
// That makes 76, still below bech32's limit of 90.
TEST_F(KeyIoTest, RoundTripsOfGenericWitnessPrograms)
{
    SelectChainParams(ChainKind::REGTEST);
    for (unsigned int version = 2; version <= 16; ++version) {
        for (size_t size = 2; size <= 40; ++size) {
            std::vector<unsigned char> program(size);
            // Gives neighbouring bytes and versions different values; the cast keeps the low 8
            // bits. For version 16 and i = 39 the sum is 496 + 273 = 769, which is stored as 1.
            for (size_t i = 0; i < size; ++i) program[i] = static_cast<unsigned char>(version * 31 + i * 7);
            const OutputDestination dest = WitnessUnknown{version, program};
            const std::string address = DestinationToAddress(dest);
            ASSERT_FALSE(address.empty());
            EXPECT_EQ(DecodeAddress(address), dest) << address;
        }
    }
    // Version 1 programs of other shapes stay generic; only 4e 73 is the anchor.
    for (const auto& program : {std::vector<unsigned char>{0x4e, 0x74}, std::vector<unsigned char>{0x73, 0x4e}, std::vector<unsigned char>(31, 0)}) {
        // None of the three has the 32 bytes of a taproot key, the zero program being one byte
        // short, so decoding must give back the generic type with its version and bytes.
        const OutputDestination dest = WitnessUnknown{1, program};
        EXPECT_EQ(DecodeAddress(DestinationToAddress(dest)), dest);
    }
    // Here the round trip changes the type. The generic form and PayToAnchor share one address
    // text, and the decoder picks the specific type, so the result is not equal to the destination
    // that was encoded.
    EXPECT_EQ(DecodeAddress(DestinationToAddress(WitnessUnknown{1, {0x4e, 0x73}})), OutputDestination{PayToAnchor{}});
}

// A text that must fail to decode on the main network, with the exact message and the reported
// character positions.
struct ErrorCase {
    std::string text;
    std::string error;
    // The default equals the value the test puts into its vector before the call, so a row without
    // positions demands that the decoder did not write to it. An explicit {} is a different
    // demand: the vector must have been emptied.
    std::vector<int> positions{-1}; // {-1}: the positions argument must stay untouched
};

// Positions are zero-based indexes into the whole text, prefix included. In "kv1qw508d6pe..." the
// altered p is character 10, and in "kv1QW508D6q..." the capitals stand at 3, 4 and 8. The base58
// rows separate two failures: a final h is in the alphabet and only breaks the checksum, while a
// final 0 is not in the alphabet at all and gets the general encoding message.
TEST_F(KeyIoTest, EveryAddressErrorText)
{
    // Strings built with independent Python models (main network: prefixes 00/05, hrp "kv"); the
    // texts and positions as test/models/key_io.py decodes them.
    const ErrorCase cases[] = {
        // base58
        {"13RJa7YdZQz3JHotw6gx1sco2AAPDrMZM", "Invalid length for Base58 address (P2PKH or P2SH)"},        // 00 + 19 bytes
        {"XweBWnxHwAUWScPN3UTzpjbJdRr31Fsk", "Invalid length for Base58 address (P2PKH or P2SH)"},         // 05 + 19 bytes
        {"dDc8z6", "Invalid length for Base58 address (P2PKH or P2SH)"},                                   // 05 alone
        {"mrCDrCybB6J1vRfbwM5hemdJz73FwDBC8r", "Invalid or unsupported Base58-encoded address."},          // 6f + 20 bytes
        {"b1sYGBu5FKdxkL5FCSeJygmkchViYCqAq", "Invalid or unsupported Base58-encoded address."},           // 01 + 20 bytes
        {"1p8KevEo5z2dqhHVZQ6v6D6s8PRnAmsr6yG", "Invalid checksum or length of Base58 address (P2PKH or P2SH)"}, // 22 bytes
        {"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMh", "Invalid checksum or length of Base58 address (P2PKH or P2SH)"},  // changed character
        {"", "Invalid checksum or length of Base58 address (P2PKH or P2SH)"},
        {"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAM0", "Invalid or unsupported Segwit (Bech32) or Base58 encoding."},
        {"zk1qw508d6qejxtdg4y5r3zarvary0c5xw7kfj3rvr", "Invalid or unsupported Segwit (Bech32) or Base58 encoding."},
        {"l", "Invalid or unsupported Segwit (Bech32) or Base58 encoding."},
        // bech32 format and checksum, with positions
        {"kv1qw508d6pejxtdg4y5r3zarvary0c5xw7k2krkf7", "Invalid Bech32 checksum", {10}},
        {"kv1QW508D6qejxtdg4y5r3zarvary0c5xw7k2krkf7", "Invalid character or mixed case", {3, 4, 8}},
        {"kv1zq5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q5zsaccyue", "Bech32 string too long", {90, 91, 92, 93}},
        {"kvqw508d6qejxtdg4y5r3zarvary0c5xw7k2krkf7", "Missing separator", {}},
        {"kv1qw508", "Invalid separator position", {2}},
        {"kv1qw5o8d6qejxtdg4y5r3zarvary0c5xw7k2krkf7", "Invalid Base 32 character", {6}},
        // decoded, then refused
        {"kv1r9ymzc", "Empty Bech32 data section"},
        {"kv1ke5h86", "Empty Bech32 data section"},
        {"kvrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kdy78u6", "Invalid or unsupported prefix for Segwit (Bech32) address (expected kv, got kvrt)."},
        {"kv1qw508d6qejxtdg4y5r3zarvary0c5xw7kl2n6vu", "Version 0 witness address must use Bech32 checksum"},
        {"kv1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqtztktc", "Version 1+ witness address must use Bech32m checksum"},
        {"kv1zqypqjfqqsn", "Version 1+ witness address must use Bech32m checksum"},
        {"kv1qw508d6qejxtdg4y5r3zarvary0c5xw7kqmjnxj3", "Invalid padding in Bech32 data section"},
        {"kv1p40xpfakusn", "Invalid padding in Bech32 data section"},
        {"kv1qquvr5d8s", "Invalid Bech32 v0 address program size (1 byte), per BIP141"},
        {"kv1qw508d6qejxtdg4y5r3zarvary0c5xw7kqyclak62", "Invalid Bech32 v0 address program size (21 bytes), per BIP141"},
        {"kv1qthw5h7", "Invalid Bech32 v0 address program size (0 bytes), per BIP141"},
        {"kv13qypqexpacz", "Invalid Bech32 address witness version"},
        {"kv1l0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqunh8ex", "Invalid Bech32 address witness version"},
        {"kv1zq5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q584jjs3", "Invalid Bech32 address program size (41 bytes)"},
        {"kv1zq5r0j28k", "Invalid Bech32 address program size (1 byte)"},
        {"kv1pq59ff69h", "Invalid Bech32 address program size (1 byte)"},
        {"kv1pra2d0w", "Invalid Bech32 address program size (0 bytes)"},
    };
    const auto params = CChainParams::MakeMain();
    for (const auto& c : cases) {
        // Fresh values for each row, so that neither a message nor positions left by the previous
        // row can satisfy the checks.
        std::string error = "stale";
        std::vector<int> positions{-1};
        const OutputDestination dest = DecodeAddressForChain(c.text, *params, error, &positions);
        // A failed decode is signalled by the returned CNoDestination; the message and positions
        // only explain it.
        EXPECT_EQ(dest, OutputDestination{CNoDestination{}}) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(positions, c.positions) << c.text;
        // Without a positions argument the same error text results.
        EXPECT_EQ((DecodeAddressForChain(c.text, *params, error), error), c.error);
        EXPECT_FALSE(IsValidAddressStringForChain(c.text, *params));
    }
}

// Bech32 allows a text entirely in upper case or entirely in lower case, but not a mixture, even
// though both cases stand for the same values.
TEST_F(KeyIoTest, CaseOfBech32Addresses)
{
    const auto params = CChainParams::MakeMain();
    std::string error;
    // Equals entry 7 of AddressableDestinations(); the text below is that entry's main-network
    // address in capitals.
    const OutputDestination expected = WitnessUnknown{16, std::vector<unsigned char>(40, 0x11)};
    EXPECT_EQ(DecodeAddressForChain("KV1SZYG3ZYG3ZYG3ZYG3ZYG3ZYG3ZYG3ZYG3ZYG3ZYG3ZYG3ZYG3ZYG3ZYG3ZYG3ZYG3QXAC3E", *params, error), expected);
    EXPECT_EQ(error, "");
    // Candidate detection lowers the leading characters; the checks then see the mixed case.
    std::vector<int> positions;
    DecodeAddressForChain("Kv1qw508d6qejxtdg4y5r3zarvary0c5xw7k2krkf7", *params, error, &positions);
    EXPECT_EQ(error, "Invalid character or mixed case");
    // The text has 42 characters, 13 of them digits, which have no case. The capital K comes first
    // and sets the case, so the other 28 letters are the ones reported, beginning with the v at
    // index 1.
    EXPECT_EQ(positions.size(), 28u);
    EXPECT_EQ(positions.front(), 1);
}

TEST_F(KeyIoTest, Base58PrefixesOfTheChain)
{
    // A 21-byte payload that starts with the script prefix is a script hash on its chain only.
    const auto main = CChainParams::MakeMain();
    // The empty braces pass default options for the regtest parameters.
    const auto regtest = CChainParams::MakeRegTest({});
    std::string error;
    EXPECT_EQ(DecodeAddressForChain(ADDRESSES[0].addresses[1], *main, error), OutputDestination{ScriptHash{HexBlob<Blob160>(H20B)}});
    // Same text as the line before, but regtest has another script prefix. The checksum still
    // matches, so the message is about an unsupported address and not about a bad checksum.
    EXPECT_EQ(DecodeAddressForChain(ADDRESSES[0].addresses[1], *regtest, error), OutputDestination{CNoDestination{}});
    EXPECT_EQ(error, "Invalid or unsupported Base58-encoded address.");
    EXPECT_EQ(DecodeAddressForChain(ADDRESSES[2].addresses[0], *regtest, error), OutputDestination{PKHash{HexBlob<Blob160>(H20A)}});
    // The variable still held the message of the failed decode above, so this also shows that a
    // later success clears it.
    EXPECT_EQ(error, "");
}

/** Key strings need the signing context of the secp256k1 library. */
class KeyStringTest : public KeyIoTest
{
protected:
    // As a fixture member it is built before the test body runs and destroyed after the body's
    // local keys are gone, so key operations inside a test have the context throughout.
    EllipticCurveContext m_context;
};

// One private key text with the chain it belongs to and what parsing must recover from it.
struct WifCase {
    ChainKind chain;
    std::string text;
    std::string secret;
    // Not a property of the secret. The text carries it as an extra 01 byte behind the 32 secret
    // bytes, which is why the first two rows give different texts for the same secret 1.
    bool compressed;
};

TEST_F(KeyStringTest, WalletImportFormat)
{
    // Secrets 1 and n - 1 (n the group order); texts from test/models/key_io.py.
    const std::string one = "0000000000000000000000000000000000000000000000000000000000000001";
    // The largest valid secret. The next number is the group order itself, ending in 4141, and it
    // appears among the refused texts below.
    const std::string order_minus_one = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
    const WifCase cases[] = {
        {ChainKind::MAIN, "5HpHagT65TZzG1PH3CSu63k8DbpvD8s5ip4nEB3kEsreAnchuDf", one, false},
        {ChainKind::MAIN, "KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn", one, true},
        {ChainKind::MAIN, "L5oLkpV3aqBjhki6LmvChTCV6odsp4SXM6FfU2Gppt5kFLaHLuZ9", order_minus_one, true},
        {ChainKind::TESTNET, "91avARGdfge8E4tZfYLoxeJ5sGBdNJQH4kvjJoQFacbgwmaKkrx", one, false},
        {ChainKind::REGTEST, "cMahea7zqjxrtgAbB7LSGbcQUr1uX1ojuat9jZodMN87JcbXMTcA", one, true},
        {ChainKind::TESTNET4, "cWALDjUu1tszsCBMjBjL4mhYj2wHUWYDR8Q8aSjLKzjkW5eBtpzu", order_minus_one, true},
    };
    for (const auto& c : cases) {
        // Parsing and encoding both use the selected chain's prefix byte, so the chain must be set
        // before either call.
        SelectChainParams(c.chain);
        const CKey key = ParseWifPrivateKey(c.text);
        // Fatal, because the checks below read the key's bytes and flags, which mean something
        // only for a valid key.
        ASSERT_TRUE(key.IsValid()) << c.text;
        EXPECT_EQ(key.IsCompressed(), c.compressed);
        EXPECT_EQ(std::vector<unsigned char>(key.begin(), key.end()), HexBytes(c.secret));
        EXPECT_EQ(EncodeWifPrivateKey(key), c.text);
    }

    // The loop above ends with TESTNET4 selected. Without this line the main-network texts below
    // would be refused for their prefix and not for the defect each one is meant to show.
    SelectChainParams(ChainKind::MAIN);
    const std::string invalid[] = {
        "KwNyKt37TrQfqLeAwpLIbO3TqrbNxAc6tObpj5K2bFF85Ay4Okk6",  // zero secret, compressed
        "5Km2kuu7vtFDPpxywn4u3NLpbr5jKpTB3jsuDU2KYEqetwr388P",   // the group order
        "KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sfZr2ym",  // marker 02 instead of 01
        "yNg3e2lkYcQwonFDhskxTLUPIzshSKTtV311Ucyw7EJVPhB0W",     // 31 secret bytes
        "2SaK6n3GY7WKrHRSyvhrn1k6zdzeAMmNBXH5PtXqoENrdhfi68hfwW", // 34 bytes after the prefix
        "L5oLkpV3aqBjhki6LmvChTCq73v9gyymzzMpBbhDLjDpLCfkwaDM",  // prefix 81
        "KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWm",  // changed character
        "cMahea7zqjxrtgAbB7LSGbcQUr1uX1ojuat9jZodMN87JcbXMTcA",  // test-network key
        "",
        "not base58",
    };
    for (const auto& text : invalid) EXPECT_FALSE(ParseWifPrivateKey(text).IsValid()) << text;

    // This flag is global and makes a failed internal check throw, so that EXPECT_THROW can
    // observe what encoding an invalid key does. It is set back right after, since later tests in
    // the same process would otherwise inherit it. EXPECT_THROW does not leave the function when
    // it fails, so the reset is still reached.
    g_check_failures_throw = true;
    EXPECT_THROW(EncodeWifPrivateKey(CKey{}), NonFatalCheckError);
    g_check_failures_throw = false;
}

// BIP 32 test vector 1 (also in the shared vectors file hd-derivation.json): the master key of the
// seed 000102...0f and its child m/0h, as extended private key texts with the main-network prefix.
const char* const BIP32_MASTER_XPRV =
    "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi";
const char* const BIP32_CHILD_XPRV =
    "xprv9uHRZZhk6KAJC1avXpDAp4MDc3sQKNxDiPvvkX8Br5ngLNv1TxvUxt4cV1rGL5hj6KCesnDYUhd7oWgT11eZG7XnxHrnYeSvkzY7d2bhkJ7";
const char* const BIP32_MASTER_XPUB =
    "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8";

// Compares against published texts first, then damages one property of the master key's text at a
// time. A refusal shows up as an invalid m_key in the returned object, not as an exception.
TEST_F(KeyStringTest, ExtendedPrivateKeys)
{
    SelectChainParams(ChainKind::MAIN);
    ExtendedPrivateKey master;
    master.SetFromSeed(HexBytes("000102030405060708090a0b0c0d0e0f"));
    ASSERT_TRUE(master.m_key.IsValid());
    EXPECT_EQ(EncodeExtendedPrivateKey(master), BIP32_MASTER_XPRV);
    const ExtendedPrivateKey decoded = DecodeExtendedPrivateKey(BIP32_MASTER_XPRV);
    ASSERT_TRUE(decoded.m_key.IsValid());
    EXPECT_EQ(decoded, master);

    const ExtendedPrivateKey child = DecodeExtendedPrivateKey(BIP32_CHILD_XPRV);
    ASSERT_TRUE(child.m_key.IsValid());
    EXPECT_EQ(child.m_depth, 1);
    // The h in m/0h means hardened, which adds 2^31 to the index: 0 + 0x80000000.
    EXPECT_EQ(child.m_child_index, 0x80000000u);
    EXPECT_EQ(EncodeExtendedPrivateKey(child), BIP32_CHILD_XPRV);

    // Wrong prefix (a public key text, or another chain), broken checksum, wrong length.
    EXPECT_FALSE(DecodeExtendedPrivateKey(BIP32_MASTER_XPUB).m_key.IsValid());
    std::string changed = BIP32_MASTER_XPRV;
    // The choice between two letters guarantees a real change whatever stood there. Both are in
    // the base58 alphabet, so it is the checksum that fails and not the character decoding.
    changed[20] = changed[20] == 'a' ? 'b' : 'a';
    EXPECT_FALSE(DecodeExtendedPrivateKey(changed).m_key.IsValid());
    std::vector<unsigned char> payload;
    // 78 is the full payload size and the limit passed to the decoder: 4 prefix + 1 depth + 4
    // fingerprint + 4 child index + 32 chain code + 33 key bytes.
    ASSERT_TRUE(DecodeBase58Check(BIP32_MASTER_XPRV, payload, 78));
    // Leaves 77 bytes. EncodeBase58Check then computes a matching checksum, so the length is the
    // only thing wrong.
    payload.pop_back();
    EXPECT_FALSE(DecodeExtendedPrivateKey(EncodeBase58Check(payload)).m_key.IsValid());
    // Depth 0 with a child index breaks BIP 32's rules.
    ASSERT_TRUE(DecodeBase58Check(BIP32_MASTER_XPRV, payload, 78));
    // Byte 12 is the last of the big-endian child index (bytes 9 to 12), so the index becomes 1
    // while the depth stays 0.
    payload[4 + 8] = 1;
    EXPECT_FALSE(DecodeExtendedPrivateKey(EncodeBase58Check(payload)).m_key.IsValid());
    // Key data must start with a zero byte.
    ASSERT_TRUE(DecodeBase58Check(BIP32_MASTER_XPRV, payload, 78));
    // Byte 45 starts the 33-byte key field. A private key has 32 bytes, so the first byte of the
    // field is padding that has to be zero.
    payload[4 + 41] = 1;
    EXPECT_FALSE(DecodeExtendedPrivateKey(EncodeBase58Check(payload)).m_key.IsValid());

    SelectChainParams(ChainKind::TESTNET);
    EXPECT_FALSE(DecodeExtendedPrivateKey(BIP32_MASTER_XPRV).m_key.IsValid());
    // The key object itself is not tied to a chain. The master key read from main-network text is
    // written here with the testnet prefix and reads back as an equal key.
    EXPECT_EQ(DecodeExtendedPrivateKey(EncodeExtendedPrivateKey(master)), master);
    EXPECT_TRUE(EncodeExtendedPrivateKey(master).starts_with("tprv"));
}

// Only the functions ending in ForChain may succeed with main-network texts here; their
// counterparts without a chain argument follow the testnet selection and must refuse the same
// texts.
TEST_F(KeyStringTest, ExplicitChainFormsIgnoreTheSelectedChain)
{
    // The selected chain is deliberately another one than the chain passed in.
    SelectChainParams(ChainKind::TESTNET);
    const auto main = CChainParams::MakeMain();
    const auto regtest = CChainParams::MakeRegTest({});
    // The same secret, 1 in compressed form, written for regtest; main_one is its main-network
    // text.
    const std::string regtest_one = "cMahea7zqjxrtgAbB7LSGbcQUr1uX1ojuat9jZodMN87JcbXMTcA";
    const std::string main_one = "KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn";

    const CKey key = ParseWifPrivateKeyForChain(main_one, *main);
    ASSERT_TRUE(key.IsValid());
    EXPECT_EQ(EncodeWifPrivateKeyForChain(key, *main), main_one);
    // Converts between chains by encoding a key parsed from main-network text with the regtest
    // parameters; only the text changes, not the key.
    EXPECT_EQ(EncodeWifPrivateKeyForChain(key, *regtest), regtest_one);
    EXPECT_FALSE(ParseWifPrivateKeyForChain(regtest_one, *main).IsValid());
    EXPECT_FALSE(ParseWifPrivateKey(main_one).IsValid());

    const ExtendedPrivateKey xprv = DecodeExtendedPrivateKeyForChain(BIP32_MASTER_XPRV, *main);
    ASSERT_TRUE(xprv.m_key.IsValid());
    EXPECT_EQ(EncodeExtendedPrivateKeyForChain(xprv, *main), BIP32_MASTER_XPRV);
    const ExtendedPublicKey xpub = DecodeExtendedPublicKeyForChain(BIP32_MASTER_XPUB, *main);
    ASSERT_TRUE(xpub.pubkey.IsValid());
    EXPECT_EQ(EncodeExtendedPublicKeyForChain(xpub, *main), BIP32_MASTER_XPUB);
    EXPECT_FALSE(DecodeExtendedPublicKey(BIP32_MASTER_XPUB).pubkey.IsValid());

    const auto dests = AddressableDestinations();
    for (size_t i = 0; i < dests.size(); ++i) {
        EXPECT_EQ(DestinationToAddressForChain(dests[i], *main), ADDRESSES[0].addresses[i]) << i;
    }
}

// One key of a derivation chain in both text forms. The xpub must be the public half of the xprv
// in the same row.
struct ExtendedKeyTexts {
    // Used only to label failure messages. Nothing is derived from it, and "m" occurs twice
    // because the table holds two separate chains.
    const char* path;
    const char* xpub;
    const char* xprv;
};

// BIP 32 test vectors 1 and 2 (the shared vectors file hd-derivation.json): every key of the two
// derivation chains as extended public and private key text with the main-network prefixes.
const ExtendedKeyTexts BIP32_TEXTS[] = {
    {"m",
     "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8",
     "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi"},
    {"m/0h",
     "xpub68Gmy5EdvgibQVfPdqkBBCHxA5htiqg55crXYuXoQRKfDBFA1WEjWgP6LHhwBZeNK1VTsfTFUHCdrfp1bgwQ9xv5ski8PX9rL2dZXvgGDnw",
     "xprv9uHRZZhk6KAJC1avXpDAp4MDc3sQKNxDiPvvkX8Br5ngLNv1TxvUxt4cV1rGL5hj6KCesnDYUhd7oWgT11eZG7XnxHrnYeSvkzY7d2bhkJ7"},
    {"m/0h/1",
     "xpub6ASuArnXKPbfEwhqN6e3mwBcDTgzisQN1wXN9BJcM47sSikHjJf3UFHKkNAWbWMiGj7Wf5uMash7SyYq527Hqck2AxYysAA7xmALppuCkwQ",
     "xprv9wTYmMFdV23N2TdNG573QoEsfRrWKQgWeibmLntzniatZvR9BmLnvSxqu53Kw1UmYPxLgboyZQaXwTCg8MSY3H2EU4pWcQDnRnrVA1xe8fs"},
    {"m/0h/1/2h",
     "xpub6D4BDPcP2GT577Vvch3R8wDkScZWzQzMMUm3PWbmWvVJrZwQY4VUNgqFJPMM3No2dFDFGTsxxpG5uJh7n7epu4trkrX7x7DogT5Uv6fcLW5",
     "xprv9z4pot5VBttmtdRTWfWQmoH1taj2axGVzFqSb8C9xaxKymcFzXBDptWmT7FwuEzG3ryjH4ktypQSAewRiNMjANTtpgP4mLTj34bhnZX7UiM"},
    {"m/0h/1/2h/2",
     "xpub6FHa3pjLCk84BayeJxFW2SP4XRrFd1JYnxeLeU8EqN3vDfZmbqBqaGJAyiLjTAwm6ZLRQUMv1ZACTj37sR62cfN7fe5JnJ7dh8zL4fiyLHV",
     "xprvA2JDeKCSNNZky6uBCviVfJSKyQ1mDYahRjijr5idH2WwLsEd4Hsb2Tyh8RfQMuPh7f7RtyzTtdrbdqqsunu5Mm3wDvUAKRHSC34sJ7in334"},
    {"m/0h/1/2h/2/1000000000",
     "xpub6H1LXWLaKsWFhvm6RVpEL9P4KfRZSW7abD2ttkWP3SSQvnyA8FSVqNTEcYFgJS2UaFcxupHiYkro49S8yGasTvXEYBVPamhGW6cFJodrTHy",
     "xprvA41z7zogVVwxVSgdKUHDy1SKmdb533PjDz7J6N6mV6uS3ze1ai8FHa8kmHScGpWmj4WggLyQjgPie1rFSruoUihUZREPSL39UNdE3BBDu76"},
    {"m",
     "xpub661MyMwAqRbcFW31YEwpkMuc5THy2PSt5bDMsktWQcFF8syAmRUapSCGu8ED9W6oDMSgv6Zz8idoc4a6mr8BDzTJY47LJhkJ8UB7WEGuduB",
     "xprv9s21ZrQH143K31xYSDQpPDxsXRTUcvj2iNHm5NUtrGiGG5e2DtALGdso3pGz6ssrdK4PFmM8NSpSBHNqPqm55Qn3LqFtT2emdEXVYsCzC2U"},
    {"m/0",
     "xpub69H7F5d8KSRgmmdJg2KhpAK8SR3DjMwAdkxj3ZuxV27CprR9LgpeyGmXUbC6wb7ERfvrnKZjXoUmmDznezpbZb7ap6r1D3tgFxHmwMkQTPH",
     "xprv9vHkqa6EV4sPZHYqZznhT2NPtPCjKuDKGY38FBWLvgaDx45zo9WQRUT3dKYnjwih2yJD9mkrocEZXo1ex8G81dwSM1fwqWpWkeS3v86pgKt"},
    {"m/0/2147483647h",
     "xpub6ASAVgeehLbnwdqV6UKMHVzgqAG8Gr6riv3Fxxpj8ksbH9ebxaEyBLZ85ySDhKiLDBrQSARLq1uNRts8RuJiHjaDMBU4Zn9h8LZNnBC5y4a",
     "xprv9wSp6B7kry3Vj9m1zSnLvN3xH8RdsPP1Mh7fAaR7aRLcQMKTR2vidYEeEg2mUCTAwCd6vnxVrcjfy2kRgVsFawNzmjuHc2YmYRmagcEPdU9"},
    {"m/0/2147483647h/1",
     "xpub6DF8uhdarytz3FWdA8TvFSvvAh8dP3283MY7p2V4SeE2wyWmG5mg5EwVvmdMVCQcoNJxGoWaU9DCWh89LojfZ537wTfunKau47EL2dhHKon",
     "xprv9zFnWC6h2cLgpmSA46vutJzBcfJ8yaJGg8cX1e5StJh45BBciYTRXSd25UEPVuesF9yog62tGAQtHjXajPPdbRCHuWS6T8XA2ECKADdw4Ef"},
    {"m/0/2147483647h/1/2147483646h",
     "xpub6ERApfZwUNrhLCkDtcHTcxd75RbzS1ed54G1LkBUHQVHQKqhMkhgbmJbZRkrgZw4koxb5JaHWkY4ALHY2grBGRjaDMzQLcgJvLJuZZvRcEL",
     "xprvA1RpRA33e1JQ7ifknakTFpgNXPmW2YvmhqLQYMmrj4xJXXWYpDPS3xz7iAxn8L39njGVyuoseXzU6rcxFLJ8HFsTjSyQbLYnMpCqE2VbFWc"},
    {"m/0/2147483647h/1/2147483646h/2",
     "xpub6FnCn6nSzZAw5Tw7cgR9bi15UV96gLZhjDstkXXxvCLsUXBGXPdSnLFbdpq8p9HmGsApME5hQTZ3emM2rnY5agb9rXpVGyy3bdW6EEgAtqt",
     "xprvA2nrNbFZABcdryreWet9Ea4LvTJcGsqrMzxHx98MMrotbir7yrKCEXw7nadnHM8Dq38EGfSh6dqA9QWTyefMLEcBYJUuekgW4BYPJcr9E7j"},
};

// Checks the text formats and the private-to-public step for each row. It does not derive one row
// from the one before, so a fault in child derivation would not show here.
TEST_F(KeyStringTest, ExtendedKeysOfTheBip32Vectors)
{
    SelectChainParams(ChainKind::MAIN);
    for (const auto& v : BIP32_TEXTS) {
        const ExtendedPrivateKey xprv = DecodeExtendedPrivateKey(v.xprv);
        ASSERT_TRUE(xprv.m_key.IsValid()) << v.path;
        const ExtendedPublicKey xpub = DecodeExtendedPublicKey(v.xpub);
        ASSERT_TRUE(xpub.pubkey.IsValid()) << v.path;
        // Ties the two texts of a row together: the public key computed from the private one must
        // equal the one decoded from its own text.
        EXPECT_EQ(xprv.ToPublic(), xpub) << v.path;
        EXPECT_EQ(EncodeExtendedPrivateKey(xprv), v.xprv);
        EXPECT_EQ(EncodeExtendedPublicKey(xpub), v.xpub);
        // Each prefix belongs to one kind of key.
        EXPECT_FALSE(DecodeExtendedPublicKey(v.xprv).pubkey.IsValid()) << v.path;
        EXPECT_FALSE(DecodeExtendedPrivateKey(v.xpub).m_key.IsValid()) << v.path;
    }
}

TEST_F(KeyStringTest, ExtendedPublicKeyDefects)
{
    SelectChainParams(ChainKind::MAIN);
    std::vector<unsigned char> payload;
    // Decodes the valid text anew on each call, so changes from earlier calls do not add up, and
    // encodes it again with a fresh checksum so that only the altered byte can cause a refusal.
    // The check inside is EXPECT_TRUE because ASSERT_TRUE returns without a value, which a lambda
    // that returns a key cannot do.
    const auto decode_modified = [&](size_t pos, unsigned char value) {
        EXPECT_TRUE(DecodeBase58Check(BIP32_MASTER_XPUB, payload, 78));
        payload[pos] = value;
        return DecodeExtendedPublicKey(EncodeBase58Check(payload));
    };
    // Layout after the 4-byte prefix: depth, fingerprint (4), child index (4), chain code (32), key (33).
    EXPECT_TRUE(decode_modified(4 + 41, 0x03).pubkey.IsValid());   // the other parity is a point too
    // Offset 4 + 41 is the header byte of the key: 41 = 1 depth + 4 fingerprint + 4 child index +
    // 32 chain code. Compressed keys start with 02 or 03.
    EXPECT_FALSE(decode_modified(4 + 41, 0x04).pubkey.IsValid());  // not a compressed key header
    EXPECT_FALSE(decode_modified(4 + 41, 0x00).pubkey.IsValid());
    EXPECT_FALSE(decode_modified(4 + 1, 0x01).pubkey.IsValid());   // depth 0 with a fingerprint
    EXPECT_FALSE(decode_modified(4 + 8, 0x01).pubkey.IsValid());   // depth 0 with a child index
    // The zero fingerprint and index are required only at depth 0; at depth 1 they are accepted as
    // they are.
    EXPECT_TRUE(decode_modified(4 + 0, 0x01).pubkey.IsValid());    // depth 1 may have none
    // x = 5 is not on the curve (5^3 + 7 = 132 is not a square modulo p).
    ASSERT_TRUE(DecodeBase58Check(BIP32_MASTER_XPUB, payload, 78));
    // Clears bytes 46 to 77, the 32 bytes of x, and leaves the header at 45. Setting the last byte
    // then gives x = 5, since the coordinate is stored big-endian.
    std::fill(payload.begin() + 4 + 42, payload.end(), 0);
    payload.back() = 5;
    EXPECT_FALSE(DecodeExtendedPublicKey(EncodeBase58Check(payload)).pubkey.IsValid());
    // Wrong length, wrong checksum, another chain's prefix, nothing at all.
    ASSERT_TRUE(DecodeBase58Check(BIP32_MASTER_XPUB, payload, 78));
    // Makes 79 bytes, one too many, with a valid checksum again after encoding.
    payload.push_back(0);
    EXPECT_FALSE(DecodeExtendedPublicKey(EncodeBase58Check(payload)).pubkey.IsValid());
    std::string changed = BIP32_MASTER_XPUB;
    // Picks a letter that differs from the present one, so the text really changes and its
    // checksum no longer matches.
    changed[30] = changed[30] == 'z' ? 'y' : 'z';
    EXPECT_FALSE(DecodeExtendedPublicKey(changed).pubkey.IsValid());
    EXPECT_FALSE(DecodeExtendedPublicKey("").pubkey.IsValid());
    SelectChainParams(ChainKind::TESTNET);
    EXPECT_FALSE(DecodeExtendedPublicKey(BIP32_MASTER_XPUB).pubkey.IsValid());
    // The lambda runs at once, so that xpub can be const although the chain must be switched
    // before decoding. It leaves the main network selected, which is why testnet is selected again
    // afterwards.
    const ExtendedPublicKey xpub = [] {
        SelectChainParams(ChainKind::MAIN);
        return DecodeExtendedPublicKey(BIP32_MASTER_XPUB);
    }();
    SelectChainParams(ChainKind::TESTNET);
    const std::string tpub = EncodeExtendedPublicKey(xpub);
    EXPECT_TRUE(tpub.starts_with("tpub"));
    // Closes the circle on testnet: the prefix differs from the original text, but the key behind
    // it has to be equal.
    EXPECT_EQ(DecodeExtendedPublicKey(tpub), xpub);
}

} // namespace
