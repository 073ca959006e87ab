// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/signmessage.h>

#include <addresstype.h>
#include <chainparams.h>
#include <key.h>
#include <key_io.h>
#include <outputtype.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/sighash.h>
#include <serialize.h>
#include <streams.h>
#include <test/lib/hex.h>
#include <test/lib/scoped_chain.h>
#include <test/script/vector_util.h>
#include <util/chaintype.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>


namespace {

using Stack = std::vector<std::vector<unsigned char>>;

// The secret key of the BIP 322 test vectors; the public key, its HASH160 and the taproot output
// key were derived independently with Python, test/models/key_origins.py (and match the BIP's
// addresses).
const std::string VECTOR_SECRET = "bb051cd0dda0246f33c5a9e133ebd8e7bc02a92af6c41adc131ccd7826c5b004";
const std::string VECTOR_PUBKEY = "02c7f12003196442943d8588e01aee840423cc54fc1521526a3b85c2b0cbd58872";
const std::string VECTOR_KEY_HASH = "2b05d564e6a7a33c087f16e0f730d1440123799d";
// The taproot output key (key path only) of the same key: the program of the BIP's taproot address.
const std::string VECTOR_TAPROOT_KEY = "0b34f2cc6f60d54e3fdc2d1dd053fcc393bd2db9acc8de4a7c3cc28a83d4d8e9";

CKey KeyOf(std::string_view hex, bool compressed = true)
{
    CKey key;
    key.Set(HexBytes(hex), compressed);
    return key;
}

std::vector<unsigned char> Base64Bytes(std::string_view text)
{
    auto bytes = Base64Decode(text);
    if (!bytes) throw std::runtime_error("bad base64 in test data");
    return *bytes;
}

/** The simple form: the serialized witness stack. */
std::vector<unsigned char> SimpleProof(const Stack& stack)
{
    DataStream stream;
    stream << stack;
    const auto* begin = reinterpret_cast<const unsigned char*>(stream.data());
    return {begin, begin + stream.size()};
}

/** The full form: the serialized transaction, with witness data when it has any. */
std::vector<unsigned char> FullProof(const CMutableTransaction& tx)
{
    DataStream stream;
    stream << TX_WITH_WITNESS(tx);
    const auto* begin = reinterpret_cast<const unsigned char*>(stream.data());
    return {begin, begin + stream.size()};
}

std::vector<unsigned char> ScriptBytes(const CScript& script) { return {script.begin(), script.end()}; }

CScript Script(std::initializer_list<int> ops)
{
    CScript script;
    for (int op : ops) script << op;
    return script;
}

MessageSigningTxRecord Unsigned(const OutputDestination& dest, std::string_view message)
{
    MessageVerifyResult code = MessageVerifyResult::VERIFIED;
    auto txs = BuildMessageProofTransactions(dest, message, code);
    if (!txs) throw std::runtime_error("no proof transactions");
    return *txs;
}

/** Witness version 0 signature of to_sign input 0 spending a key-hash output of `key`. */
std::vector<unsigned char> SignWitnessKeyHash(const CKey& key, const CMutableTransaction& to_sign, int32_t hash_type)
{
    const CScript script_code = DestinationToScript(PKHash{key.DerivePublicKey()});
    const uint256 hash = ComputeSignatureHash(script_code, to_sign, 0, hash_type, 0, SigVersion::WITNESS_V0);
    std::vector<unsigned char> sig;
    if (!key.SignEcdsa(hash, sig)) throw std::runtime_error("signing failed");
    sig.push_back(static_cast<unsigned char>(hash_type));
    return sig;
}

XOnlyPublicKey XOnlyOf(const CPubKey& pubkey)
{
    return XOnlyPublicKey{std::span<const unsigned char, 32>{pubkey.data() + 1, 32}};
}

XOnlyPublicKey XOnlyOf(std::string_view hex)
{
    const uint256 x = HexBlob<uint256>(hex);
    return XOnlyPublicKey{std::span<const unsigned char, 32>{x.begin(), 32}};
}

/** Key-path signature of to_sign input 0 spending `spent` (a taproot output of `key`). */
std::vector<unsigned char> SignTaprootKeyPath(const CKey& key, const CMutableTransaction& to_sign, const CTxOut& spent,
                                              uint8_t hash_type)
{
    const CTransaction tx{to_sign};
    PrecomputedTransactionData txdata;
    txdata.Prepare(tx, std::vector<CTxOut>{spent}, true);
    ScriptExecContext execdata;
    execdata.m_annex_init = true;
    execdata.m_annex_present = false;
    uint256 hash;
    if (!ComputeSchnorrSignatureHash(hash, execdata, tx, 0, hash_type, SigVersion::TAPROOT, txdata,
                                     MissingDataBehavior::RETURN_FALSE)) {
        throw std::runtime_error("no taproot hash");
    }
    std::vector<unsigned char> sig(64);
    const uint256 key_path_only;
    if (!key.SignSchnorr(hash, sig, &key_path_only, uint256{})) throw std::runtime_error("signing failed");
    if (hash_type != SIGHASH_DEFAULT) sig.push_back(hash_type);
    return sig;
}

/** A taproot output with a single leaf, and the witness that spends it through that leaf. */
struct TaprootLeafSpend {
    WitnessV1Taproot destination;
    Stack witness;
};

TaprootLeafSpend SingleLeaf(uint8_t leaf_version, const CScript& leaf)
{
    // The generator's x coordinate: any valid x-only key serves as internal key here.
    const XOnlyPublicKey internal = XOnlyOf("79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
    const uint256 root = TaprootLeafHash(leaf_version, ScriptBytes(leaf));
    const auto tweaked = internal.ApplyTapTweak(&root);
    if (!tweaked) throw std::runtime_error("tweak failed");
    std::vector<unsigned char> control{static_cast<unsigned char>(leaf_version | (tweaked->second ? 1 : 0))};
    control.insert(control.end(), internal.begin(), internal.end());
    return {WitnessV1Taproot{tweaked->first}, Stack{ScriptBytes(leaf), control}};
}

class SignMessageTest : public ::testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::MAIN};

    EllipticCurveContext m_context;
};

TEST(SignMessageConstants, PrefixAndTag)
{
    EXPECT_EQ(SIGNED_MESSAGE_PREFIX, "Vessaro Signed Message:\n");
    EXPECT_EQ(SIGNED_MESSAGE_PREFIX.size(), 24u);
    // Copying the shared writer leaves it untouched: two hashes of the same message agree.
    EXPECT_EQ(TextMessageHash("abc", MessageSignatureFormat::SIMPLE), TextMessageHash("abc", MessageSignatureFormat::FULL));
}

TEST(SignMessageConstants, MessageHashes)
{
    struct Case {
        std::string message;
        MessageSignatureFormat format;
        std::string hash; // digest bytes in the order produced
    };
    // Generic hashes: BIP 322. Legacy hashes: Python hashlib over the prefix and the message.
    const Case cases[] = {
        {"", MessageSignatureFormat::SIMPLE, "c90c269c4f8fcbe6880f72a721ddfbf1914268a794cbb21cfafee13770ae19f1"},
        {"Hello World", MessageSignatureFormat::SIMPLE,
         "f0eb03b1a75ac6d9847f55c624a99169b5dccba2a31f5b23bea77ba270de0a7a"},
        {"Hello World", MessageSignatureFormat::FULL, "f0eb03b1a75ac6d9847f55c624a99169b5dccba2a31f5b23bea77ba270de0a7a"},
        {"", MessageSignatureFormat::LEGACY, "681b9e7b01a43be350ccf10f8b42b4a148985c5c8ebf905ac43b4c86e7d56bd0"},
        {"Hello World", MessageSignatureFormat::LEGACY,
         "aa37db44721a7c212b1f56b814a218f123585f8f8a5f0944a747ac50297e3d61"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HexOf(TextMessageHash(c.message, c.format)), c.hash) << c.message;
    }
}

TEST(SignMessageConstants, SigningResultTexts)
{
    EXPECT_EQ(SigningResultText(SigningResult::NO_ERROR), "No error");
    EXPECT_EQ(SigningResultText(SigningResult::PRIVATE_KEY_NOT_AVAILABLE), "Private key not available");
    EXPECT_EQ(SigningResultText(SigningResult::SIGN_FAILED), "Sign failed");
}

TEST_F(SignMessageTest, LegacyRoundTripsForEveryKeyAddress)
{
    const CKey compressed = KeyOf(VECTOR_SECRET, true);
    const CPubKey pubkey = compressed.DerivePublicKey();
    const std::string message = "Pay the bearer 12 VSR";
    std::string sig;
    ASSERT_TRUE(SignTextMessage(compressed, message, sig));
    EXPECT_EQ(sig.size(), 88u);
    const std::vector<unsigned char> raw = Base64Bytes(sig);
    ASSERT_EQ(raw.size(), 65u);
    ASSERT_GE(raw[0], 31);
    ASSERT_LE(raw[0], 34);

    const std::string pkh = DestinationToAddress(DestinationForKey(pubkey, OutputType::LEGACY));
    const std::string wrapped = DestinationToAddress(DestinationForKey(pubkey, OutputType::P2SH_SEGWIT));
    const std::string native = DestinationToAddress(DestinationForKey(pubkey, OutputType::BECH32));

    auto with_header = [&](int add) {
        std::vector<unsigned char> bytes = raw;
        bytes[0] = static_cast<unsigned char>(bytes[0] + add);
        return Base64Encode(bytes);
    };
    struct Case {
        int header_add;
        MessageVerifyResult pkh, wrapped, native;
    };
    const auto V = MessageVerifyResult::VERIFIED;
    const auto N = MessageVerifyResult::NOT_SIGNED;
    const Case cases[] = {{0, V, V, V}, {4, N, V, N}, {8, N, N, V}};
    for (const Case& c : cases) {
        const std::string text = with_header(c.header_add);
        EXPECT_EQ(VerifyTextMessage(pkh, text, message), c.pkh) << c.header_add;
        EXPECT_EQ(VerifyTextMessage(wrapped, text, message), c.wrapped) << c.header_add;
        EXPECT_EQ(VerifyTextMessage(native, text, message), c.native) << c.header_add;
    }
    // Another message, or another key's address, is not what was signed.
    EXPECT_EQ(VerifyTextMessage(pkh, sig, "Pay the bearer 13 VSR"), MessageVerifyResult::NOT_SIGNED);
    const CPubKey other = KeyOf("0000000000000000000000000000000000000000000000000000000000000001").DerivePublicKey();
    EXPECT_EQ(VerifyTextMessage(DestinationToAddress(PKHash{other}), sig, message), MessageVerifyResult::NOT_SIGNED);
}

TEST_F(SignMessageTest, LegacyUncompressedKeyOnlyForItsKeyHash)
{
    const CKey uncompressed = KeyOf(VECTOR_SECRET, false);
    std::string sig;
    ASSERT_TRUE(SignTextMessage(uncompressed, "", sig));
    const std::vector<unsigned char> raw = Base64Bytes(sig);
    ASSERT_GE(raw[0], 27);
    ASSERT_LE(raw[0], 30);
    const CPubKey full = uncompressed.DerivePublicKey();
    EXPECT_EQ(VerifyTextMessage(DestinationToAddress(PKHash{full}), sig, ""), MessageVerifyResult::VERIFIED);
    // The compressed form of the same key has other addresses.
    const CPubKey short_form = KeyOf(VECTOR_SECRET, true).DerivePublicKey();
    for (OutputType type : {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32}) {
        EXPECT_EQ(VerifyTextMessage(DestinationToAddress(DestinationForKey(short_form, type)), sig, ""),
                  MessageVerifyResult::NOT_SIGNED);
    }
}

TEST_F(SignMessageTest, SignWithoutKeyLeavesTextUnchanged)
{
    std::string sig = "unchanged";
    EXPECT_FALSE(SignTextMessage(CKey{}, "message", sig));
    EXPECT_EQ(sig, "unchanged");
}

TEST_F(SignMessageTest, MalformedInputs)
{
    const CPubKey pubkey = KeyOf(VECTOR_SECRET).DerivePublicKey();
    const std::string pkh = DestinationToAddress(PKHash{pubkey});
    std::string good;
    ASSERT_TRUE(SignTextMessage(KeyOf(VECTOR_SECRET), "m", good));
    std::vector<unsigned char> raw = Base64Bytes(good);

    // The signature is judged before the address.
    EXPECT_EQ(VerifyTextMessage("not an address", "", "m"), MessageVerifyResult::MALFORMED_SIGNATURE);
    EXPECT_EQ(VerifyTextMessage("not an address", "@@@@", "m"), MessageVerifyResult::MALFORMED_SIGNATURE);
    EXPECT_EQ(VerifyTextMessage("not an address", good, "m"), MessageVerifyResult::INVALID_ADDRESS);
    EXPECT_EQ(VerifyTextMessage(pkh, "@@@@", "m"), MessageVerifyResult::MALFORMED_SIGNATURE);

    // Headers outside 27..42 go to the generic proof, which cannot read them either.
    for (int header : {26, 43}) {
        raw[0] = static_cast<unsigned char>(header);
        EXPECT_EQ(VerifyTextMessage(pkh, Base64Encode(raw), "m"), MessageVerifyResult::MALFORMED_SIGNATURE) << header;
    }

    // No key can be recovered from an r at or above the group order, nor from a compact signature
    // of the wrong length (neither reads as a witness stack either).
    std::vector<unsigned char> big_r(65, 0xff);
    big_r[0] = 31;
    EXPECT_EQ(VerifyTextMessage(pkh, Base64Encode(big_r), "m"), MessageVerifyResult::KEY_NOT_RECOVERED);
    std::vector<unsigned char> short_sig(raw.begin(), raw.begin() + 40);
    short_sig[0] = 31;
    EXPECT_EQ(VerifyTextMessage(pkh, Base64Encode(short_sig), "m"), MessageVerifyResult::KEY_NOT_RECOVERED);
}

TEST_F(SignMessageTest, ProofTransactionsMatchTheStandard)
{
    // BIP 322: to_spend and to_sign ids for the witness key-hash vector address.
    const WitnessV0KeyHash dest{Blob160{std::span<const unsigned char, 20>{HexBytes(VECTOR_KEY_HASH).data(), 20}}};
    struct Case {
        std::string message, to_spend, to_sign;
    };
    const Case cases[] = {
        {"", "c5680aa69bb8d860bf82d4e9cd3504b55dde018de765a91bb566283c545a99a7",
         "1e9654e951a5ba44c8604c4de6c67fd78a27e81dcadcfe1edf638ba3aaebaed6"},
        {"Hello World", "b79d196740ad5217771c1098fc4a4b51e0535c32236c71f1ea4d61a2d603352b",
         "88737ae86f2077145f93cc4b153ae9a1cb8d56afa511988c149c5c8c9d93bddf"},
    };
    for (const Case& c : cases) {
        MessageVerifyResult code = MessageVerifyResult::NOT_SIGNED;
        const auto txs = BuildMessageProofTransactions(dest, c.message, code);
        ASSERT_TRUE(txs.has_value());
        EXPECT_EQ(code, MessageVerifyResult::NOT_SIGNED);
        EXPECT_EQ(txs->to_spend.GetHash().GetHex(), c.to_spend);
        EXPECT_EQ(txs->to_sign.GetHash().GetHex(), c.to_sign);
        EXPECT_TRUE(txs->to_sign.vin[0].scriptWitness.IsNull());
        EXPECT_EQ(txs->to_spend.version, 0u);
        EXPECT_EQ(txs->to_sign.version, 0u);
    }

    // A destination without an output script builds nothing and leaves the code alone.
    MessageVerifyResult code = MessageVerifyResult::NOT_SIGNED;
    EXPECT_FALSE(BuildMessageProofTransactions(CNoDestination{}, "", code).has_value());
    EXPECT_EQ(code, MessageVerifyResult::NOT_SIGNED);
}

TEST_F(SignMessageTest, StandardVectorsVerify)
{
    const WitnessV0KeyHash p2wpkh{Blob160{std::span<const unsigned char, 20>{HexBytes(VECTOR_KEY_HASH).data(), 20}}};
    const WitnessV1Taproot p2tr{XOnlyOf(VECTOR_TAPROOT_KEY)};
    // The key of the vectors gives these destinations (checks the constants above).
    const CPubKey pubkey = KeyOf(VECTOR_SECRET).DerivePublicKey();
    ASSERT_EQ(HexStrOf(pubkey.bytes()), VECTOR_PUBKEY);
    ASSERT_TRUE(OutputDestination{p2wpkh} == DestinationForKey(pubkey, OutputType::BECH32));

    struct Case {
        OutputDestination dest;
        std::string message, signature;
    };
    // Simple-form signatures from BIP 322.
    const Case cases[] = {
        {p2wpkh, "",
         "AkcwRAIgM2gBAQqvZX15ZiysmKmQpDrG83avLIT492QBzLnQIxYCIBaTpOaD20qRlEylyxFSeEA2ba9YOixpX8z46TSDtS40ASECx/"
         "EgAxlkQpQ9hYjgGu6EBCPMVPwVIVJqO4XCsMvViHI="},
        {p2wpkh, "Hello World",
         "AkcwRAIgZRfIY3p7/DoVTty6YZbWS71bc5Vct9p9Fia83eRmw2QCICK/ENGfwLtptFluMGs2KsqoNSk89pO7F29zJLUx9a/"
         "sASECx/EgAxlkQpQ9hYjgGu6EBCPMVPwVIVJqO4XCsMvViHI="},
        {p2tr, "Hello World",
         "AUHd69PrJQEv+oKTfZ8l+WROBHuy9HKrbFCJu7U1iK2iiEy1vMU5EfMtjc+VSHM7aU0SDbak5IUZRVno2P5mjSafAQ=="},
    };
    for (const Case& c : cases) {
        const std::string address = DestinationToAddress(c.dest);
        EXPECT_EQ(VerifyMessageProof(c.dest, Base64Bytes(c.signature), c.message, MessageVerifyResult::NOT_SIGNED),
                  MessageVerifyResult::VERIFIED);
        EXPECT_EQ(VerifyTextMessage(address, c.signature, c.message), MessageVerifyResult::VERIFIED) << address;
        // The same proof does not sign another message.
        EXPECT_EQ(VerifyTextMessage(address, c.signature, c.message + "!"), MessageVerifyResult::PROOF_INVALID);
    }
}

TEST_F(SignMessageTest, SimpleFormReading)
{
    const auto leaf = SingleLeaf(TAPROOT_LEAF_TAPSCRIPT, Script({OP_1}));
    const WitnessV0ScriptHash p2wsh{Script({OP_1})};
    for (const OutputDestination& dest : {OutputDestination{leaf.destination}, OutputDestination{p2wsh}}) {
        const std::string address = DestinationToAddress(dest);
        // One item declared 64 bytes long, with ten bytes behind it: nothing can be built.
        std::vector<unsigned char> cut{0x01, 0x40};
        cut.insert(cut.end(), 10, 0xff);
        EXPECT_EQ(VerifyTextMessage(address, Base64Encode(cut), "m"), MessageVerifyResult::ADDRESS_WITHOUT_KEY);
        // One one-byte item, then a stray byte.
        EXPECT_EQ(VerifyTextMessage(address, Base64Encode(std::vector<unsigned char>{0x01, 0x01, 0x51, 0x00}), "m"),
                  MessageVerifyResult::PROOF_INVALID);
        // Counts and lengths above the size limit, or not in their shortest form.
        EXPECT_EQ(VerifyTextMessage(address, Base64Encode(std::vector<unsigned char>{0xfe, 0x01, 0x00, 0x00, 0x02}), "m"),
                  MessageVerifyResult::ADDRESS_WITHOUT_KEY);
        EXPECT_EQ(VerifyTextMessage(address, Base64Encode(std::vector<unsigned char>{0xfd, 0x01, 0x00}), "m"),
                  MessageVerifyResult::ADDRESS_WITHOUT_KEY);
        // A huge declared item length allocates nothing near it and fails at the end of the data.
        EXPECT_EQ(VerifyTextMessage(address, Base64Encode(std::vector<unsigned char>{0x01, 0xfe, 0x00, 0x00, 0x00, 0x02, 0x00}), "m"),
                  MessageVerifyResult::ADDRESS_WITHOUT_KEY);
    }
    // The one-leaf script path and the witness script OP_1 both make good proofs.
    EXPECT_EQ(VerifyMessageProof(leaf.destination, SimpleProof(leaf.witness), "m", MessageVerifyResult::NOT_SIGNED),
              MessageVerifyResult::VERIFIED);
    EXPECT_EQ(VerifyMessageProof(p2wsh, SimpleProof({ScriptBytes(Script({OP_1}))}), "m", MessageVerifyResult::NOT_SIGNED),
              MessageVerifyResult::VERIFIED);
    // A witness script that leaves false fails the first verification.
    const WitnessV0ScriptHash p2wsh_false{Script({OP_0})};
    EXPECT_EQ(VerifyMessageProof(p2wsh_false, SimpleProof({ScriptBytes(Script({OP_0}))}), "m",
                                 MessageVerifyResult::NOT_SIGNED),
              MessageVerifyResult::PROOF_INVALID);
}

TEST_F(SignMessageTest, UpgradeHooksAreInconclusive)
{
    struct Case {
        const char* name;
        OutputDestination dest;
        Stack witness;
    };
    const auto op_success = SingleLeaf(TAPROOT_LEAF_TAPSCRIPT, Script({0x50}));
    const auto unknown_leaf = SingleLeaf(0xc2, Script({OP_1}));
    const CScript nop_script = Script({OP_NOP4, OP_1});
    const std::vector<unsigned char> program(32, 0x11);
    const Case cases[] = {
        {"OP_SUCCESS leaf", op_success.destination, op_success.witness},
        {"unknown leaf version", unknown_leaf.destination, unknown_leaf.witness},
        {"upgradable NOP", WitnessV0ScriptHash{nop_script}, Stack{ScriptBytes(nop_script)}},
        {"unknown witness version", WitnessUnknown{2, program}, Stack{}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VerifyMessageProof(c.dest, SimpleProof(c.witness), "m", MessageVerifyResult::NOT_SIGNED),
                  MessageVerifyResult::INCONCLUSIVE)
            << c.name;
        EXPECT_EQ(VerifyTextMessage(DestinationToAddress(c.dest), Base64Encode(SimpleProof(c.witness)), "m"),
                  MessageVerifyResult::INCONCLUSIVE)
            << c.name;
    }
}

TEST_F(SignMessageTest, FullFormStructure)
{
    const CScript one = Script({OP_1});
    const WitnessV0ScriptHash dest{one};
    const MessageSigningTxRecord txs = Unsigned(dest, "m");
    CMutableTransaction good{txs.to_sign};
    good.vin[0].scriptWitness.stack = {ScriptBytes(one)};

    auto check = [&](const CMutableTransaction& tx, MessageVerifyResult expected, const char* what) {
        EXPECT_EQ(VerifyMessageProof(dest, FullProof(tx), "m", MessageVerifyResult::NOT_SIGNED), expected) << what;
        EXPECT_EQ(VerifyTextMessage(DestinationToAddress(dest), Base64Encode(FullProof(tx)), "m"), expected) << what;
    };
    check(good, MessageVerifyResult::VERIFIED, "valid");

    CMutableTransaction tx = good;
    tx.vin.push_back(tx.vin[0]);
    check(tx, MessageVerifyResult::MULTIPLE_INPUTS, "two inputs");

    tx = good;
    tx.vin[0].prevout.n = 1;
    check(tx, MessageVerifyResult::PROOF_INVALID, "index 1");

    tx = good;
    tx.vin[0].prevout = COutPoint{Txid{}, 0};
    check(tx, MessageVerifyResult::PROOF_INVALID, "other txid");

    tx = good;
    tx.vout.push_back(tx.vout[0]);
    check(tx, MessageVerifyResult::PROOF_INVALID, "two outputs");

    tx = good;
    tx.vout[0].nValue = 1;
    check(tx, MessageVerifyResult::PROOF_INVALID, "amount 1");

    tx = good;
    tx.vout[0].scriptPubKey = Script({OP_RETURN, OP_1});
    check(tx, MessageVerifyResult::PROOF_INVALID, "other output script");

    // Signer-chosen fields other than the version do not matter.
    tx = good;
    tx.nLockTime = 500;
    tx.vin[0].nSequence = 7;
    check(tx, MessageVerifyResult::VERIFIED, "lock time and sequence");

    for (uint32_t version : {1u, 3u}) {
        tx = good;
        tx.version = version;
        check(tx, MessageVerifyResult::INCONCLUSIVE, "version 1 or 3");
    }
    tx = good;
    tx.version = 2;
    check(tx, MessageVerifyResult::VERIFIED, "version 2");

    // No input at all (only the legacy encoding can say so).
    const std::vector<unsigned char> no_input = HexBytes("00000000" "00" "01" "0000000000000000" "01" "6a" "00000000");
    EXPECT_EQ(VerifyMessageProof(dest, no_input, "m", MessageVerifyResult::NOT_SIGNED), MessageVerifyResult::PROOF_INVALID);
}

TEST_F(SignMessageTest, FullFormSignedProofs)
{
    const CKey key = KeyOf(VECTOR_SECRET);
    const CPubKey pubkey = key.DerivePublicKey();
    const std::vector<unsigned char> pubkey_bytes(pubkey.begin(), pubkey.end());

    // Witness key hash, version 2, hash types ALL (accepted) and NONE (refused).
    const WitnessV0KeyHash p2wpkh{PKHash{pubkey}};
    CMutableTransaction to_sign{Unsigned(p2wpkh, "Hello").to_sign};
    to_sign.version = 2;
    for (int32_t hash_type : {int32_t{SIGHASH_ALL}, int32_t{SIGHASH_NONE}, int32_t{SIGHASH_ALL | SIGHASH_ANYONECANPAY}}) {
        CMutableTransaction tx = to_sign;
        tx.vin[0].scriptWitness.stack = {SignWitnessKeyHash(key, tx, hash_type), pubkey_bytes};
        const auto expected = hash_type == SIGHASH_ALL ? MessageVerifyResult::VERIFIED : MessageVerifyResult::PROOF_INVALID;
        EXPECT_EQ(VerifyMessageProof(p2wpkh, FullProof(tx), "Hello", MessageVerifyResult::NOT_SIGNED), expected)
            << hash_type;
        // The witness alone (simple form) is a proof for a to_sign of version 0 only.
        EXPECT_EQ(VerifyMessageProof(p2wpkh, SimpleProof(tx.vin[0].scriptWitness.stack), "Hello",
                                     MessageVerifyResult::NOT_SIGNED),
                  MessageVerifyResult::PROOF_INVALID);
    }

    // Taproot key path: a 64-byte signature and a 65-byte one with hash type ALL are accepted.
    const XOnlyPublicKey output_key = XOnlyOf(pubkey).ApplyTapTweak(nullptr)->first;
    ASSERT_EQ(HexOf(uint256{output_key.bytes()}), VECTOR_TAPROOT_KEY);
    const WitnessV1Taproot p2tr{output_key};
    const MessageSigningTxRecord txs = Unsigned(p2tr, "Hello");
    for (uint8_t hash_type : {uint8_t{SIGHASH_DEFAULT}, uint8_t{SIGHASH_ALL}, uint8_t{SIGHASH_NONE}}) {
        for (uint32_t version : {0u, 2u, 1u}) {
            CMutableTransaction tx{txs.to_sign};
            tx.version = version;
            tx.vin[0].scriptWitness.stack = {SignTaprootKeyPath(key, tx, txs.to_spend.vout[0], hash_type)};
            MessageVerifyResult expected = MessageVerifyResult::VERIFIED;
            if (hash_type == SIGHASH_NONE) {
                expected = MessageVerifyResult::PROOF_INVALID;
            } else if (version == 1) {
                expected = MessageVerifyResult::INCONCLUSIVE;
            }
            EXPECT_EQ(VerifyMessageProof(p2tr, FullProof(tx), "Hello", MessageVerifyResult::NOT_SIGNED), expected)
                << int{hash_type} << " " << version;
        }
    }
}

TEST_F(SignMessageTest, LoweredHeaderCarriesIntoGenericProof)
{
    // Header 35 is lowered to 31 for a wrapped witness key-hash address. No key is recovered from 32
    // bytes, so the bytes go on to the generic proof with the lowered first byte: as a witness stack
    // they now declare 31 empty items, which are all there (35 would not be), and the proof is built
    // and fails verification instead of being unreadable.
    const CPubKey pubkey = KeyOf(VECTOR_SECRET).DerivePublicKey();
    const std::string wrapped = DestinationToAddress(DestinationForKey(pubkey, OutputType::P2SH_SEGWIT));
    std::vector<unsigned char> bytes(32, 0x00);
    bytes[0] = 35;
    EXPECT_EQ(VerifyTextMessage(wrapped, Base64Encode(bytes), "m"), MessageVerifyResult::PROOF_INVALID);
    bytes[0] = 31;
    EXPECT_EQ(VerifyTextMessage(wrapped, Base64Encode(bytes), "m"), MessageVerifyResult::PROOF_INVALID);
    bytes[0] = 36; // lowered to 32 items, one more than there are
    EXPECT_EQ(VerifyTextMessage(wrapped, Base64Encode(bytes), "m"), MessageVerifyResult::KEY_NOT_RECOVERED);
}

} // namespace
