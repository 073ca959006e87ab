// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <addresstype.h>
#include <chainparams.h>
#include <codex32.h>
#include <crypto/hex_base.h>
#include <crypto/sha256.h>
#include <key.h>
#include <key_io.h>
#include <pubkey.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <script/script.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>
#include <univalue.h>
#include <util/chaintype.h>
#include <util/fs.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <wallet/import.h>
#include <wallet/rpc/backup.h>
#include <wallet/test/util.h>

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace wallet {
namespace {

/** The "code: message" of the JSON-RPC error a call throws, "ok" when it throws none, "json" for the
 *  JSON library's own failures. */
template <typename Fn>
std::string ErrorOf(Fn&& fn)
{
    // JSON-RPC errors are thrown as UniValue objects, so they need a handler of their own beside
    // the one for std::runtime_error. An exception of neither type, such as std::out_of_range,
    // passes through to the test.
    try {
        fn();
    } catch (const UniValue& error) {
        // The code is a JSON number and is read as its stored text, so code -5 with message "x"
        // gives "-5: x". The expected strings in the tests are compared with exactly this form.
        return error["code"].getValStr() + ": " + error["message"].get_str();
    } catch (const std::runtime_error&) {
        // The library's message is dropped, so tests that expect "json" do not depend on its
        // wording.
        return "json";
    }
    return "ok";
}

UniValue Json(const std::string& text)
{
    UniValue value;
    // A non-fatal check, because ASSERT_TRUE cannot be used in a function that returns a value.
    // Text that does not parse marks the test failed, but the caller still goes on with the value.
    EXPECT_TRUE(value.read(text)) << text;
    return value;
}

CScript ScriptOfHex(const std::string& hex)
{
    // The bytes become the script as they are, with no push opcodes added, so callers write the
    // opcodes and push lengths into the hex themselves.
    const std::vector<unsigned char> bytes{HexToBytes(hex)};
    return CScript(bytes.begin(), bytes.end());
}

// Fixture for the tests that need a selected chain and working keys. The dump file and help tests
// that need neither use plain TEST instead.
class ImportTest : public testing::Test
{
protected:
    // As a member it is constructed before SetUp and the test body run and destroyed after both,
    // so addresses and WIF keys made in a test use regtest unless the test selects another chain.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    void SetUp() override
    {
        UseEllipticCurveContext();
    }

    /** A key made from one repeated byte, so that its expected values can be computed elsewhere. */
    static CKey KeyOf(unsigned char byte)
    {
        CKey key;
        const std::vector<unsigned char> secret(32, byte);
        // A compressed key has a 33-byte public key. The scripts built by hand below rely on this,
        // since they push it with the length byte 0x21.
        key.Set(secret.begin(), secret.end(), /*compressed=*/true);
        return key;
    }
};

TEST_F(ImportTest, TimestampRule)
{
    struct Case {
        std::string request;
        std::string expected;
    };
    const std::string type_error{"-3: Expected number or \"now\" timestamp value for key. got type "};
    // "Now" is refused because the keyword is case-sensitive. 1.5 passes as a number and fails
    // later, when it is converted to an integer, hence "json" and not the type error. An empty
    // array is treated like an object without the field.
    const Case cases[]{
        {R"({"timestamp": 0})", "0"},
        {R"({"timestamp": -100})", "-100"},
        {R"({"timestamp": "now"})", "777"},
        {R"({"timestamp": "Now"})", type_error + "string"},
        {R"({"timestamp": true})", type_error + "bool"},
        {R"({"timestamp": null})", type_error + "null"},
        {R"({"timestamp": {}})", type_error + "object"},
        {R"({"timestamp": 1.5})", "json"},
        {R"({})", "-3: Missing required timestamp field for key"},
        {R"([])", "-3: Missing required timestamp field for key"},
    };
    for (const Case& c : cases) {
        std::string got;
        // 777 stands in as the current time, so "now" must give 777. When the call throws, got
        // keeps its empty initial value and the error text is compared instead.
        const std::string error{ErrorOf([&] { got = std::to_string(ReadImportTimestamp(Json(c.request), 777)); })};
        EXPECT_EQ(error == "ok" ? got : error, c.expected) << c.request;
    }
}

TEST_F(ImportTest, RecurseImportDataByScriptType)
{
    const CPubKey pubkey{KeyOf(1).DerivePublicKey()};
    const std::string key_hex{HexStrOf(pubkey.bytes())};
    const std::string id_hex{HexStrOf(pubkey.GetKeyId())};
    // 0x21 pushes the 33-byte public key and 0xac is OP_CHECKSIG, so the script itself shows the
    // full key.
    const CScript p2pk{ScriptOfHex("21" + key_hex + "ac")};
    // OP_DUP, OP_HASH160, a 20-byte push of the key id, OP_EQUALVERIFY, OP_CHECKSIG. The script
    // shows only a hash of the key.
    const CScript p2pkh{ScriptOfHex("76a914" + id_hex + "88ac")};
    const CScript p2wpkh{ScriptOfHex("0014" + id_hex)};
    // A 1-of-1 multisig: 0x51 is OP_1, for both the required and the total count, and 0xae is
    // OP_CHECKMULTISIG.
    const CScript multisig{ScriptOfHex("5121" + key_hex + "51ae")};
    // Wraps a script in P2SH: OP_HASH160, a 20-byte push of its script id, OP_EQUAL.
    const auto p2sh_of{[](const CScript& s) { return ScriptOfHex("a914" + HexStrOf(ComputeScriptId(s)) + "87"); }};
    struct Case {
        std::string name;
        CScript script;
        ScriptContext ctx;
        std::optional<CScript> redeem;
        std::optional<CScript> witness;
        // Empty when the script is accepted, plain text when RecurseImportData returns a reason,
        // and "code: message" when it throws.
        std::string expected;
        // In the cases below the flag is false where the script contains the public key (pubkey,
        // multisig) and true where it contains only the key's hash, so that the key has to be
        // supplied.
        std::optional<bool> needed{};     // the key's needed_keys flag, when it must be there
        size_t scripts_to_import{0};
    };
    // The P2WSH program of a script: its SHA-256, which RecurseImportData turns into a script id.
    const auto p2wsh_of{[](const CScript& s) {
        unsigned char hash[32];
        Sha256Hasher().Write(s.data(), s.size()).Finalize(hash);
        // Witness version 0 followed by a 32-byte push. The single SHA-256 differs from the
        // 20-byte script id used for P2SH, so the two programs of one script cannot be exchanged.
        return ScriptOfHex("0020" + HexStrOf(hash));
    }};
    // The same script can give different results by context: the witness keyhash script adds one
    // script to import at the top level and none inside P2SH. A mismatch or an absent inner script
    // is a returned reason, while forbidden nesting throws with code -5.
    const Case cases[]{
        {"pubkey", p2pk, ScriptContext::TOP, {}, {}, "", false},
        {"pubkeyhash", p2pkh, ScriptContext::TOP, {}, {}, "", true},
        {"multisig", multisig, ScriptContext::TOP, {}, {}, "", false},
        {"witness keyhash", p2wpkh, ScriptContext::TOP, {}, {}, "", true, 1},
        {"witness keyhash in p2sh", p2wpkh, ScriptContext::P2SH, {}, {}, "", true},
        {"null data", ScriptOfHex("6a0101"), ScriptContext::TOP, {}, {}, "unspendable script"},
        {"nonstandard", ScriptOfHex("51"), ScriptContext::TOP, {}, {}, "unrecognized script"},
        {"taproot", ScriptOfHex("5120" + std::string(64, '1')), ScriptContext::TOP, {}, {}, "unrecognized script"},
        {"p2sh without redeem", p2sh_of(p2pkh), ScriptContext::TOP, {}, {}, "missing redeemscript"},
        {"p2sh with another redeem", p2sh_of(p2pkh), ScriptContext::TOP, p2pk, {}, "redeemScript does not match the scriptPubKey"},
        {"p2sh", p2sh_of(p2pkh), ScriptContext::TOP, p2pkh, {}, "", true, 1},
        {"p2sh-p2wsh", p2sh_of(p2wsh_of(multisig)), ScriptContext::TOP, p2wsh_of(multisig), multisig, "", false, 2},
        {"p2wsh without witness", p2wsh_of(multisig), ScriptContext::TOP, {}, {}, "missing witnessscript"},
        {"p2wsh with another witness", p2wsh_of(multisig), ScriptContext::TOP, {}, p2pk,
         "witnessScript does not match the scriptPubKey or redeemScript"},
        {"p2wsh", p2wsh_of(multisig), ScriptContext::TOP, {}, multisig, "", false, 2},
        {"p2sh in p2sh", p2sh_of(p2pkh), ScriptContext::P2SH, p2pkh, {}, "-5: Trying to nest P2SH inside another P2SH"},
        {"p2sh in p2wsh", p2sh_of(p2pkh), ScriptContext::P2WSH, p2pkh, {}, "-5: Trying to nest P2SH inside a P2WSH"},
        {"p2wsh in p2wsh", p2wsh_of(multisig), ScriptContext::P2WSH, {}, multisig, "-5: Trying to nest P2WSH inside another P2WSH"},
        {"p2wpkh in p2wsh", p2wpkh, ScriptContext::P2WSH, {}, {}, "-5: Trying to nest P2WPKH inside P2WSH"},
    };
    for (const Case& c : cases) {
        // Fresh data for each case, because RecurseImportData takes the redeem and witness scripts
        // out of it and adds keys and scripts to it.
        ImportRequestData data;
        data.redeem_script = c.redeem;
        data.witness_script = c.witness;
        std::string result;
        const std::string error{ErrorOf([&] { result = RecurseImportData(c.script, data, c.ctx); })};
        EXPECT_EQ(error == "ok" ? result : error, c.expected) << c.name;
        // After a throw the contents of data are not checked. Cases that return a reason do go on,
        // so they also prove that scripts_to_import stays empty for them.
        if (error != "ok") continue;
        // A script hash step moves its script out whether it matched or not.
        if (c.script == p2sh_of(p2pkh) || c.name.starts_with("p2sh-")) {
            EXPECT_FALSE(data.redeem_script) << c.name;
        }
        if (c.name.starts_with("p2wsh") || c.name.starts_with("p2sh-")) {
            EXPECT_FALSE(data.witness_script) << c.name;
        }
        if (c.needed) {
            // Fatal, so that a wrong count ends the test before the lookup. The lookup itself
            // throws if the one entry belongs to another key.
            ASSERT_EQ(data.needed_keys.size(), 1u) << c.name;
            EXPECT_EQ(data.needed_keys.at(pubkey.GetKeyId()), *c.needed) << c.name;
        }
        EXPECT_EQ(data.scripts_to_import.size(), c.scripts_to_import) << c.name;
    }
}

TEST_F(ImportTest, LegacyRequests)
{
    const CKey key{KeyOf(2)};
    const CPubKey pubkey{key.DerivePublicKey()};
    const CKey other{KeyOf(3)};
    const std::string address{DestinationToAddress(PKHash{pubkey.GetKeyId()})};
    const std::string key_hex{HexStrOf(pubkey.bytes())};
    // Expected when a request supplies some solving data but not all private keys, and does not
    // set watchonly.
    const std::string missing{"Some private keys are missing, outputs will be considered watchonly. If this is "
                              "intentional, specify the watchonly flag."};
    const std::string all{"All private keys are provided, outputs will be considered spendable. If this is "
                          "intentional, do not specify the watchonly flag."};
    // An object left open after its first member, so that each case can append further fields and
    // the closing brace. The script is pay-to-pubkey given as raw hex, which the importer accepts
    // only together with "internal": true.
    const std::string bare{R"({"scriptPubKey": "21)" + key_hex + R"(ac", )"};
    struct Case {
        std::string request;
        // One field serves both outcomes: a case that must fail lists its error as the single
        // element, and the loop compares it as a one-element vector.
        std::vector<std::string> warnings; // or the single error text
        size_t public_keys;
        size_t private_keys;
        size_t pubkey_order;
        bool solving;
    };
    // The pay-to-pubkey script already contains the key, so a key passed in "pubkeys" adds nothing
    // and is reported by its key id.
    const std::string ignore_pub{"Ignoring public key \"" + HexStrOf(pubkey.GetKeyId()) +
                                 "\" as it doesn't appear inside P2PKH or P2WPKH."};
    const std::string non_solvable{"Importing as non-solvable: some required keys are missing. If this is "
                                   "intentional, don't provide any keys, pubkeys, witnessscript, or redeemscript."};
    // An address alone gives no warning, since nothing was supplied that could be incomplete. A
    // key given both as public and private counts as private only (0 and 1), and a private key
    // that does not belong to the address is dropped with a warning (private count 0).
    const Case cases[]{
        {R"({"scriptPubKey": {"address": ")" + address + R"("}})", {}, 0, 0, 0, false},
        {R"({"scriptPubKey": ""})", {"-5: Invalid scriptPubKey \"\""}, 0, 0, 0, false},
        {R"({"scriptPubKey": {}})", {"-8: scriptPubKey must be string with script or JSON with address string"}, 0, 0, 0, false},
        {R"({"scriptPubKey": {"address": 5}})", {"json"}, 0, 0, 0, false},
        {bare + R"("internal": false})", {"-8: Internal must be set to true for nonstandard scriptPubKey imports."}, 0, 0, 0, false},
        {bare + R"("internal": true, "keys": [")" + EncodeWifPrivateKey(key) + R"("]})", {}, 0, 1, 0, true},
        {bare + R"("internal": true, "pubkeys": [")" + key_hex + R"("]})", {missing, ignore_pub}, 0, 0, 1, true},
        {R"({"scriptPubKey": {"address": ")" + address + R"("}, "redeemscript": "51"})", {missing, non_solvable}, 0, 0, 0, false},
        {R"({"scriptPubKey": {"address": ")" + address + R"("}, "pubkeys": [")" + key_hex + R"("], "keys": [")" +
             EncodeWifPrivateKey(other) + R"("]})",
         {missing, "Ignoring irrelevant private key."}, 1, 0, 1, true},
        {R"({"scriptPubKey": {"address": ")" + address + R"("}, "pubkeys": [")" + key_hex + R"("], "keys": [")" +
             EncodeWifPrivateKey(key) + R"("], "watchonly": true})",
         {all}, 0, 1, 1, true},
        {R"({"scriptPubKey": {"address": ")" + address + R"("}, "range": 1})",
         {"-8: Range should not be specified for a non-descriptor import"}, 0, 0, 0, false},
        {R"({"scriptPubKey": {"address": ")" + address + R"("}, "redeemscript": "zz"})",
         {"-5: Invalid redeem script \"zz\": must be hex string"}, 0, 0, 0, false},
        {R"({"scriptPubKey": {"address": ")" + address + R"("}, "keys": ["nokey"]})", {"-5: Invalid private key encoding"}, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        ImportRequestData data;
        ImportMaterial material;
        UniValue warnings;
        // The first two arguments are filled by the call and the return value is the array of
        // warnings, so all three are declared anew for each request.
        const std::string error{ErrorOf([&] { warnings = ProcessLegacyImportRequest(data, material, Json(c.request)); })};
        if (error != "ok") {
            EXPECT_EQ(std::vector<std::string>{error}, c.warnings) << c.request;
            continue;
        }
        std::vector<std::string> got;
        for (const UniValue& w : warnings.getValues()) got.push_back(w.get_str());
        // Compared as vectors, so the order of the warnings matters as well as their text.
        EXPECT_EQ(got, c.warnings) << c.request;
        EXPECT_EQ(material.public_keys.size(), c.public_keys) << c.request;
        EXPECT_EQ(material.private_keys.size(), c.private_keys) << c.request;
        // Counts the keys listed in "pubkeys" even when they are not kept: the ignored key of the
        // bare script gives 0 public keys but an order of 1.
        EXPECT_EQ(material.pubkey_order.size(), c.pubkey_order) << c.request;
        EXPECT_EQ(material.has_solving_data, c.solving) << c.request;
        EXPECT_EQ(material.output_scripts.size(), 1u) << c.request;
    }
}

TEST_F(ImportTest, DescriptorRequests)
{
    // Extended keys of the main network; the expected addresses are test/models/derive_model.py's.
    const ScopedChain main_chain{ChainKind::MAIN};
    const std::string xpub{"xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8"};
    // Keyed by the path below the extended key, as branch/index. The loop decodes these addresses
    // back into key ids and scripts, so one table serves both comparisons.
    const std::map<std::string, std::string> address_at{
        {"0/0", "kv1qp5wfcq48h6d63wyy9qz0awtpfqwwv4smmksu4f"}, {"0/1", "kv1qrfxr69jqnhwufxgkqgcdep9prq4j4vuwvlw0d8"},
        {"0/2", "kv1qhvd6suvqzjcu9pxjhrwhtrlj85ny3n2mx34nv7"}, {"0/5", "kv1qc6xkeyekth5xe7lsey3qgxm55nypxe7d0sr6vh"},
        {"1/0", "kv1q7zwtzcqsm3k43ha0ac7nl8cz0hqrhckygcshm9"}, {"1/1", "kv1qf7x2v0de6hvgv6tke54pyzmkc9022wh55qraxl"},
    };
    // A fragment without braces, completed by each case. The eight characters after "#" are a
    // checksum over the descriptor text, so any change to the descriptor needs a new one.
    const std::string ranged{R"("desc": "wpkh()" + xpub + R"(/0/*)#wvk84d79")"};
    const std::string two_paths{R"("desc": "wpkh()" + xpub + R"(/<0;1>/*)#3zpr76xn")"};
    const std::string single{R"("desc": "wpkh()" + xpub + R"(/0/1)#suan357e")"};
    const std::string missing{"Some private keys are missing, outputs will be considered watchonly. If this is "
                              "intentional, specify the watchonly flag."};
    struct Case {
        std::string request;
        // The positions met, in order, with their internal flags; or the error.
        std::vector<std::pair<std::string, bool>> keys;
        // Empty means that the import must succeed and that keys lists what it must yield.
        std::string error{};
    };
    // A single number is the inclusive end of a range from 0, so 2 gives three keys, while [5, 5]
    // gives one. For an un-ranged descriptor even [0, 0] is refused, and a two-path descriptor
    // refuses "internal" whether it is true or false: the presence of the field decides.
    const Case cases[]{
        {"{" + ranged + R"(, "range": 2})", {{"0/0", false}, {"0/1", false}, {"0/2", false}}},
        {"{" + ranged + R"(, "range": [5, 5]})", {{"0/5", false}}},
        {"{" + ranged + R"(, "range": [1, 2], "internal": true})", {{"0/1", true}, {"0/2", true}}},
        // The halves of a two-path descriptor: the first receives, the second is change.
        {"{" + two_paths + R"(, "range": [0, 1]})", {{"0/0", false}, {"0/1", false}, {"1/0", true}, {"1/1", true}}},
        {"{" + single + "}", {{"0/1", false}}},
        {"{" + single + R"(, "internal": true})", {{"0/1", true}}},
        {"{" + ranged + "}", {}, "-8: Descriptor is ranged, please specify the range"},
        {"{" + single + R"(, "range": 1})", {}, "-8: Range should not be specified for an un-ranged descriptor"},
        {"{" + single + R"(, "range": [0, 0]})", {}, "-8: Range should not be specified for an un-ranged descriptor"},
        {"{" + two_paths + R"(, "range": 1, "internal": false})", {},
         "-5: Cannot have multipath descriptor while also specifying 'internal'"},
        {"{" + two_paths + R"(, "range": 1, "internal": true})", {},
         "-5: Cannot have multipath descriptor while also specifying 'internal'"},
    };
    for (const Case& c : cases) {
        // Adds the request to the message of any check that fails in this pass, so the checks
        // below need not print it.
        SCOPED_TRACE(c.request);
        ImportRequestData data;
        ImportMaterial material;
        UniValue warnings;
        const std::string error{ErrorOf([&] { warnings = ProcessImportDescriptor(data, material, Json(c.request)); })};
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
            continue;
        }
        ASSERT_EQ(error, "ok");
        // Order is a vector because the sequence of keys is part of the result: with two paths,
        // both receiving keys come before both change keys. The scripts are compared as a set,
        // without regard to sequence.
        std::vector<std::pair<CKeyID, bool>> order;
        std::set<CScript> scripts;
        for (const auto& [position, internal] : c.keys) {
            const OutputDestination dest{DecodeAddress(address_at.at(position))};
            // The 20-byte program of a P2WPKH address is the hash of the public key, hence the key
            // id. std::get throws if an address in the table decodes to another type.
            order.emplace_back(ToKeyID(std::get<WitnessV0KeyHash>(dest)), internal);
            scripts.insert(DestinationToScript(dest));
        }
        EXPECT_EQ(material.pubkey_order, order);
        EXPECT_EQ(material.output_scripts, scripts);
        EXPECT_EQ(material.public_keys.size(), c.keys.size());
        // One key origin is recorded for each derived position, beside its public key.
        EXPECT_EQ(data.key_origins.size(), c.keys.size());
        EXPECT_TRUE(material.private_keys.empty());
        EXPECT_TRUE(material.has_solving_data);
        // Public keys alone: a watch-only import the request did not say it wanted.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].get_str(), missing);
    }
}

TEST_F(ImportTest, Codex32SeedsGiveTheBip93MasterKeys)
{
    // Seeds and master keys of BIP 93's vectors by test/models/codex32.py and hd_wallet.py.
    struct Case {
        // The shares of one seed. The digit after "ms1" is the threshold: the second case has 3
        // and so needs three shares (a, c and d), while 0 marks an unshared secret, whose share
        // index is s.
        std::vector<std::string> shares;
        std::string secret;
        std::string chain_code;
    };
    const Case cases[]{
        {{"ms10testsxxxxxxxxxxxxxxxxxxxxxxxxxx4nzvca9cmczlw"},
         "0e7c04aea98985c5fa79614154fd4966e01e1fa2510b693dc7efe8260b117cf3",
         "b7f206f116149a4e84729655edee0f3fea9602fc8f14c150fcca28f1d6f49fd7"},
        {{"ms13casha320zyxwvutsrqpnmlkjhgfedca2a8d0zehn8a0t", "ms13cashcacdefghjklmnpqrstuvwxyz023949xq35my48dr",
          "ms13cashd0wsedstcdcts64cd7wvy4m90lm28w4ffupqs7rm"},
         "5cea07b8793d0d809f49fdc4591f81f8d3619de47da9e20d257a9fab758ae629",
         "03054649d15eef11b33570bad93a9520e0ef4039f4b9834a6d297f4a76cb2c58"},
        {{"ms10leetsllhdmn9m42vcsamx24zrxgs3qrl7ahwvhw4fnzrhve25gvezzyqqtum9pgv99ycma"},
         "bfdd992184a1a40c7437e98f05629786d4c66db86ec9deab120a1c690cc5a886",
         "b54e8103fc2e4989449c75f86400b1889b519a582a7b3cd1a4b039dbfc3e16ec"},
    };
    // All seeds go into one call as a list of lists, so the test also shows that the keys come
    // back in the order of the seeds.
    UniValue seeds{UniValue::VARR};
    for (const Case& c : cases) {
        UniValue entry{UniValue::VARR};
        for (const std::string& share : c.shares) entry.push_back(share);
        seeds.push_back(entry);
    }
    const std::vector<ExtendedPrivateKey> keys{ReadCodex32SeedMasterKeys(seeds)};
    // Fatal, because the loop uses the same index for the results and the cases.
    ASSERT_EQ(keys.size(), std::size(cases));
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(HexStrOf(std::span<const unsigned char>{keys[i].m_key.begin(), keys[i].m_key.size()}), cases[i].secret);
        EXPECT_EQ(HexStrOf(keys[i].m_chain_code), cases[i].chain_code);
        // Depth 0 is what makes an extended key a master key in BIP 32.
        EXPECT_EQ(keys[i].m_depth, 0);
    }
    // The fingerprint of the first master key, by the same models: hash160 of its public key.
    EXPECT_EQ(HexStrOf(std::span{keys[0].m_key.DerivePublicKey().GetKeyId().begin(), 4}), "3f3521a6");

    const auto error_of{[](const std::string& json) { return ErrorOf([&] { ReadCodex32SeedMasterKeys(Json(json)); }); }};
    // Share a has threshold 3, so alone it cannot give the seed. A lone share must carry the index
    // s.
    EXPECT_EQ(error_of(R"([["ms13casha320zyxwvutsrqpnmlkjhgfedca2a8d0zehn8a0t"]])"),
              "-5: Invalid codex32: single share must be the S share");
    // An empty inner list is one seed without shares and fails, unlike an absent list of seeds,
    // which the last check expects to give no keys.
    EXPECT_EQ(error_of("[[]]"), "-5: Failed to derive codex32 seed: " + Codex32ErrorText(Codex32Error::TOO_FEW_SHARES));
    EXPECT_EQ(error_of("[[1]]"), "-5: codex32 shares must be strings");
    // The first valid string above with its last character changed from w to q, which breaks the
    // checksum.
    EXPECT_EQ(error_of(R"([["ms10testsxxxxxxxxxxxxxxxxxxxxxxxxxx4nzvca9cmczlq"]])"),
              "-5: Invalid codex32 share: " + Codex32ErrorText(Codex32Error::BAD_CHECKSUM));
    // The outer element is a string where a list is needed, so the JSON library's type error
    // surfaces and not an RPC error.
    EXPECT_EQ(error_of(R"(["notalist"])"), "json");
    EXPECT_TRUE(ReadCodex32SeedMasterKeys(UniValue{}).empty());
}

TEST_F(ImportTest, Codex32SeedBytesDropTrailingBits)
{
    // Six header values, then 8 values of 5 bits (40 bits = 5 bytes); one more value adds 5 bits,
    // which make no byte and are dropped whatever they are.
    std::vector<uint8_t> data{0, 1, 2, 3, 4, 16, 31, 0, 31, 0, 31, 0, 31, 0};
    const auto exact{Codex32SeedBytes(data)};
    EXPECT_EQ(HexStrOf(std::span{exact.data(), exact.size()}), "f83e0f83e0");
    data.push_back(31);
    const auto more{Codex32SeedBytes(data)};
    EXPECT_EQ(HexStrOf(std::span{more.data(), more.size()}), "f83e0f83e0");
    // Input shorter than the six header values gives no bytes and does not read past the end.
    EXPECT_TRUE(Codex32SeedBytes(std::vector<uint8_t>{0, 1, 2}).empty());
}

TEST(DumpFileFormat, LabelEncodingAndDecoding)
{
    struct Case {
        std::string label;
        std::string encoded;
    };
    // Space, tab, NUL, the percent sign and bytes above 0x7f become "%" and two lower-case hex
    // digits. The NUL label needs an explicit length, since a plain literal would end at the NUL.
    const Case cases[]{
        {"my 100%", "my%20100%25"},
        {"plain", "plain"},
        {"", ""},
        {"na\xc3\xafve", "na%c3%afve"},
        {std::string{"a\0b", 3}, "a%00b"},
        {"tab\there", "tab%09here"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeDumpLabel(c.label), c.encoded);
        // Decoding must restore the exact bytes, so that a label survives being written to a dump
        // and read back.
        EXPECT_EQ(DecodeDumpLabel(c.encoded), c.label);
    }
    // A "%" with fewer than two characters behind it stays; the digit formula is not checked.
    EXPECT_EQ(DecodeDumpLabel("50%"), "50%");
    EXPECT_EQ(DecodeDumpLabel("5%4"), "5%4");
    // The decoder takes hex digits of either case, although the encoder writes lower case: 0x41 is
    // A and 0x4a is J.
    EXPECT_EQ(DecodeDumpLabel("%41%4a%4A"), "AJJ");
    // (('z' >> 6) * 9 + ('z' & 15)) = 19 for both digits: 19 << 4 | 19, kept to 8 bits.
    EXPECT_EQ(DecodeDumpLabel("%zz"), std::string(1, static_cast<char>(((19 << 4) | 19) & 0xff)));
}

TEST_F(ImportTest, DumpLineGrammar)
{
    const std::string wif{EncodeWifPrivateKey(KeyOf(4))};
    struct Case {
        std::string line;
        size_t keys;
        size_t scripts;
        bool has_label;
        std::string label;
        int64_t time;
    };
    const int64_t t{1735689600}; // 2025-01-01T00:00:00Z
    // Fields are split at single spaces, so a double space leaves an empty time (0) and a leading
    // space leaves an empty key, which drops the line. Later fields win: label after change=1 sets
    // has_label again, change=1 after label clears it. A field starting with "#" ends the reading,
    // and a date that does not exist gives time 0.
    const Case cases[]{
        {wif + " 2025-01-01T00:00:00Z change=1 label=x", 1, 0, true, "x", t},
        {wif + " 2025-01-01T00:00:00Z label=x change=1", 1, 0, false, "x", t},
        {wif + "  label=a%20b", 1, 0, true, "a b", 0},
        {" " + wif + " 2025-01-01T00:00:00Z label=x", 0, 0, false, "", 0},
        {wif + " 2025-01-01T00:00:00Z # label=x", 1, 0, true, "", t},
        {wif + " 2025-01-01T00:00:00Z reserve=1 #label=y label=z", 1, 0, false, "", t},
        {wif + " 2025-02-30T00:00:00Z hdseed=1", 1, 0, true, "", 0},
        {wif, 0, 0, false, "", 0},
        {"# " + wif + " 2025-01-01T00:00:00Z", 0, 0, false, "", 0},
        {"", 0, 0, false, "", 0},
        {"51 2025-01-01T00:00:00Z script=1", 0, 1, false, "", t},
        {"51 0 script=1", 0, 1, false, "", 0},
        {"zz 2025-01-01T00:00:00Z", 0, 0, false, "", 0},
    };
    for (const Case& c : cases) {
        DumpFileEntries entries;
        // Starts at the largest value, so that any time read from a line can lower it.
        int64_t rescan_start{std::numeric_limits<int64_t>::max()};
        ReadDumpLine(c.line, entries, rescan_start);
        // Fatal, since the checks below read element 0.
        ASSERT_EQ(entries.keys.size(), c.keys) << c.line;
        ASSERT_EQ(entries.scripts.size(), c.scripts) << c.line;
        if (c.keys) {
            EXPECT_EQ(entries.keys[0].has_label, c.has_label) << c.line;
            EXPECT_EQ(entries.keys[0].label, c.label) << c.line;
            EXPECT_EQ(entries.keys[0].time, c.time) << c.line;
            // A key always lowers the rescan start here, even with time 0: a key of unknown age
            // moves it to 0, so that the whole chain is covered.
            EXPECT_EQ(rescan_start, c.time) << c.line;
        }
        if (c.scripts) {
            EXPECT_EQ(entries.scripts[0].time, c.time) << c.line;
            // Only a script time above 0 moves the rescan start.
            EXPECT_EQ(rescan_start, c.time > 0 ? c.time : std::numeric_limits<int64_t>::max()) << c.line;
        }
    }
}

TEST(DumpFileFormat, FileNameArgumentsRefuseInvalidUtf8)
{
    // The bytes c3 a9 are a complete UTF-8 character and must reach the path unchanged. In the
    // name below, c3 is followed by "." and so starts a character that is never completed.
    EXPECT_EQ(PathFromUtf8String("dump-\xc3\xa9.txt").native(), "dump-\xc3\xa9.txt");
    try {
        (void)PathFromUtf8String("bad-\xc3.txt");
        FAIL() << "no error";
    } catch (const fs::filesystem_error& e) {
        // Only part of the message is matched, because the rest of what() varies with the standard
        // library.
        EXPECT_NE(std::string{e.what()}.find("Cannot convert character sequence"), std::string::npos) << e.what();
    }
}

TEST(DumpFileWriter, NeverLeavesAPartialOrForeignFile)
{
    const ScratchDir dir;
    const std::string text(10000, 'k');
    const fs::path good{dir / "good.txt"};
    ASSERT_EQ(WriteNewDumpFile(good, text), DumpFileStatus::OK);
    struct stat st;
    ASSERT_EQ(::stat(good.c_str(), &st), 0);
    // The file must be readable and writable by its owner alone, since a dump holds private keys.
    // The mask removes the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in{good};
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>{in}, {}), text);

    // An existing file, a directory and a dangling link are all refused and left as they are.
    EXPECT_EQ(WriteNewDumpFile(good, "other"), DumpFileStatus::EXISTS);
    // The refused text has 5 bytes, so an unchanged size of 10000 shows that the file was not
    // truncated or replaced.
    EXPECT_EQ(fs::file_size(good), text.size());
    EXPECT_EQ(WriteNewDumpFile(dir.path(), "x"), DumpFileStatus::EXISTS);
    const fs::path link{dir / "dangling"};
    fs::create_symlink(dir / "nowhere", link);
    EXPECT_EQ(WriteNewDumpFile(link, "x"), DumpFileStatus::EXISTS);
    // Opening through the link would have created its target, so the absence of the target shows
    // that the link was not followed.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    // The parent directory does not exist, so the failure is one of opening and is told apart from
    // EXISTS.
    EXPECT_EQ(WriteNewDumpFile(dir / "missing" / "x.txt", "x"), DumpFileStatus::OPEN_FAILED);

    // A stream that fails after N bytes: the call fails and no file is left.
    for (const size_t fail_after : {size_t{0}, size_t{1}, size_t{4096}, text.size() - 1}) {
        const fs::path path{dir / PathFromUtf8String("fail" + std::to_string(fail_after))};
        size_t written{0};
        // Counts the bytes over all calls for one file, so it fails at the same total however the
        // writer splits the text. Given all 10000 bytes with a limit of 4096, it writes 4096 and
        // returns false, leaving a partial file for the caller to remove.
        const DumpWriteFn failing{[&](int fd, const char* data, size_t size) {
            const size_t n{std::min(size, fail_after - written)};
            if (n > 0 && ::write(fd, data, n) != static_cast<ssize_t>(n)) return false;
            written += n;
            return n == size;
        }};
        EXPECT_EQ(WriteNewDumpFile(path, text, failing), DumpFileStatus::WRITE_FAILED) << fail_after;
        // symlink_status does not follow links, so a leftover dangling link would be noticed too.
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << fail_after;
    }
}

// The raw JSON-RPC examples are requests a server reads, carrying the values of the command-line
// examples: "testwallet" and the path home\backups\backup-file.bak, by position and by name.
TEST(RestoreWalletHelp, JsonRpcExamplesParse)
{
    // Ends with the shell's opening quote, so what follows up to the next single quote is the
    // request body.
    const std::string opening{"> curl --user myusername --data-binary '"};
    std::vector<UniValue> requests;
    for (const std::string& line : SplitToStrings(restorewallet().FormatHelpText(), '\n')) {
        if (!line.starts_with(opening)) continue;
        // The search starts behind the prefix, as it would otherwise find the opening quote
        // itself.
        const size_t end{line.find('\'', opening.size())};
        ASSERT_NE(end, std::string::npos) << line;
        UniValue request;
        ASSERT_TRUE(request.read(line.substr(opening.size(), end - opening.size()))) << line;
        requests.push_back(request);
    }
    // One example by position and one by name. The count is fatal because both are indexed below.
    ASSERT_EQ(requests.size(), 2u);
    for (const UniValue& request : requests) EXPECT_EQ(request["method"].getValStr(), "restorewallet");
    // write() escapes each backslash again, so the doubled ones here stand for single backslashes
    // in the path. An example with unescaped backslashes would not give this text.
    EXPECT_EQ(requests[0]["params"].write(), R"(["testwallet","home\\backups\\backup-file.bak"])");
    EXPECT_EQ(requests[1]["params"].write(),
              R"({"wallet_name":"testwallet","backup_file":"home\\backups\\backup-file.bak","load_on_startup":true})");
}

} // namespace
} // namespace wallet
