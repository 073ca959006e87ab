// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Expected addresses, scripts and checksums come from test/models/multisig_model.py and
// test/models/derive_model.py (main network, keys as multiples of the curve generator, the master key
// of the first BIP 32 test vector), and from the BIP 380 checksum vectors.

#include <rpc/register.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <test/rpc/rpc_test_util.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

// Runs one call against a table that lives for the whole test program and returns the outcome as
// text: "ok:" followed by the result's JSON, or the JSON of the error object. The tests compare
// these strings directly, so params has to be the text of a complete JSON array.
std::string Call(const std::string& method, const std::string& params)
{
    static CRPCCommandTable table;
    static std::once_flag once;
    // The table is static and shared by the tests here, so call_once makes sure the commands are
    // registered a single time, whichever test runs first. Because of its static storage the
    // lambda can use it without a capture.
    std::call_once(once, [] { RegisterOutputScriptRPCs(table); });
    return RunTableMethod(table, method, params);
}

// k·G for k = 1..16, compressed.
const std::vector<std::string> KEYS{
    "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798",
    "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5",
    "02f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9",
    "02e493dbf1c10d80f3581e4904930b1404cc6c13900ee0758474fa94abe8c4cd13",
    "022f8bde4d1a07209355b4a7250a5c5128e88b84bddc619ab7cba8d569b240efe4",
    "03fff97bd5755eeea420453a14355235d382f6472f8568a18b2f057a1460297556",
    "025cbdf0646e5db4eaa398f365f2ea7a0e3d419b7e0330e39ce92bddedcac4f9bc",
    "022f01e5e15cca351daff3843fb70f3c2f0a1bdd05e5af888a67784ef3e10a2a01",
    "03acd484e2f0c7f65309ad178a9f559abde09796974c57e714c35f110dfc27ccbe",
    "03a0434d9e47f3c86235477c7b1ae6ae5d3442d49b1943c2b752a68e2a47e247c7",
    "03774ae7f858a9411e5ef4246b70c65aac5649980be5c17891bbec17895da008cb",
    "03d01115d548e7561b15c38f004d734633687cf4419620095bc5b0f47070afe85a",
    "03f28773c2d975288bc7d1d205c3748651b075fbc6610e58cddeeddf8f19405aa8",
    "03499fdf9e895e719cfd64e67f07d38e3226aa7b63678949e6e49b241a60e823e4",
    "02d7924d4f7d43ea965a465ae3095ff41131e5946f3c85f79e44adbcf8e27e080e",
    "03e60fce93b59e9ec53011aabc21c23e97b2a31369b87a5ae9c44ee89e2a6dec0a",
};
// The same point as KEYS[1], written as prefix 04 with both coordinates, 65 bytes instead of 33.
// Keep the two in step: the characters after the prefix of KEYS[1] reappear here as the first
// half.
const std::string UNCOMPRESSED_2G{
    "04c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee51ae168fea63dc339a3c58419466ceaeef7f632653266d0e1236431a950cfe52a"};
// The tests append a derivation path and a checksum to this key. The checksum covers the whole
// descriptor text, so a change of key or path makes the literal checksums below wrong.
const std::string XPUB{
    "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8"};

// Builds the JSON text of an array of keys, with indexes counted from zero: KeyArray(0, 2) holds
// the keys for k = 1 and k = 2. A count of zero gives "[]", and at() throws if the span runs past
// the sixteen entries.
std::string KeyArray(size_t first, size_t count)
{
    std::string out{"["};
    for (size_t i{first}; i < first + count; ++i) out += (i > first ? ",\"" : "\"") + KEYS.at(i) + "\"";
    return out + "]";
}

// Strips the "ok:" prefix and parses the rest. It uses EXPECT because the ASSERT macros need a
// function that returns void, so after an error outcome the code still goes on to the next line.
UniValue Ok(const std::string& outcome)
{
    EXPECT_EQ(outcome.substr(0, 3), "ok:") << outcome;
    // An outcome of just "ok:" becomes a null value instead of going to the JSON parser. The size
    // test also keeps substr(3) from throwing on a shorter text.
    return outcome.size() > 3 ? Json(outcome.substr(3)) : UniValue{};
}

} // namespace

TEST(CreateMultisigRpc, AddressTypes)
{
    // The second key is put first on purpose: 02c6 sorts after 0279, so a handler that sorted
    // without being asked would give another script and another address.
    const std::string keys{"[\"" + KEYS[1] + "\",\"" + KEYS[0] + "\"]"};
    const std::string script{"522102c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5210279be667ef9dcbbac55a0"
                             "6295ce870b07029bfcdb2dce28d959f2815b16f8179852ae"};
    const struct {
        // The text placed right after the key array, with its own leading comma, so that an empty
        // string means the argument is left out. Omitted, null and {} must all act like "legacy",
        // and a bare type name like the same name inside an options object.
        std::string third;
        std::string address;
    } cases[]{
        {"", "3KXJiKjSLBSvrJsLuffJd1Bg8UtXyGtaig"},
        {",null", "3KXJiKjSLBSvrJsLuffJd1Bg8UtXyGtaig"},
        {",{}", "3KXJiKjSLBSvrJsLuffJd1Bg8UtXyGtaig"},
        {",\"legacy\"", "3KXJiKjSLBSvrJsLuffJd1Bg8UtXyGtaig"},
        {",\"bech32\"", "kv1qqefcas84exam998wgaq0h0n48wsx7jfzksulf7h99fpxhm9uh7aq4z8z64"},
        {",{\"address_type\":\"bech32\"}", "kv1qqefcas84exam998wgaq0h0n48wsx7jfzksulf7h99fpxhm9uh7aq4z8z64"},
        {",{\"address_type\":\"bech32\",\"sort\":false}", "kv1qqefcas84exam998wgaq0h0n48wsx7jfzksulf7h99fpxhm9uh7aq4z8z64"},
        {",\"p2sh-segwit\"", "3KHtijBGFWWXYQej4mQyaxDGBkvJ5FzgRr"},
    };
    for (const auto& c : cases) {
        const UniValue answer{Ok(Call("createmultisig", "[2," + keys + c.third + "]"))};
        // Comparing the whole key list fixes the order of the members and also proves that no
        // "warnings" member appears for compressed keys. The redeem script stays the same for all
        // address types; the address is what changes.
        EXPECT_EQ(answer.getKeys(), (std::vector<std::string>{"address", "redeemScript", "descriptor"})) << c.third;
        EXPECT_EQ(answer["address"].get_str(), c.address) << c.third;
        EXPECT_EQ(answer["redeemScript"].get_str(), script) << c.third;
    }
    const UniValue legacy{Ok(Call("createmultisig", "[2," + keys + "]"))};
    const std::string desc{legacy["descriptor"].get_str()};
    // Cutting at '#' leaves the checksum out of the comparison. The descriptor must list the keys
    // in the order of the call, as the script does.
    EXPECT_EQ(desc.substr(0, desc.find('#')), "sh(multi(2," + KEYS[1] + "," + KEYS[0] + "))");
}

// With sorting on, both key orders must lead to one script and one address. That script starts
// with the 0279 key, so it differs from the unsorted one in AddressTypes.
TEST(CreateMultisigRpc, Bip67Sorting)
{
    const std::string sorted_script{"52210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f817982102c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee552ae"};
    for (const std::string& keys : {"[\"" + KEYS[1] + "\",\"" + KEYS[0] + "\"]", "[\"" + KEYS[0] + "\",\"" + KEYS[1] + "\"]"}) {
        const UniValue answer{Ok(Call("createmultisig", "[2," + keys + ",{\"sort\":true}]"))};
        EXPECT_EQ(answer["address"].get_str(), "33RQmypKhD6f4tMquiR5a3C6dRT7eBpaiG");
        EXPECT_EQ(answer["redeemScript"].get_str(), sorted_script);
    }
    // Refused for an uncompressed key before the threshold is looked at.
    for (const char* k : {"0", "5"}) {
        // Both thresholds are wrong for two keys, 0 because at least one signature is needed and 5
        // because it exceeds the key count. Getting the key error for both proves the order of the
        // checks.
        EXPECT_EQ(Call("createmultisig", std::string{"["} + k + ",[\"" + KEYS[0] + "\",\"" + UNCOMPRESSED_2G + "\"],{\"sort\":true}]"),
                  Error(-1, "Compressed key required for BIP67: " + UNCOMPRESSED_2G));
    }
}

TEST(CreateMultisigRpc, ScriptSizeAndKeyCountLimits)
{
    // A script of n compressed keys takes 3 + 34n bytes: threshold, key count and the final opcode
    // take one byte each, and each key has a length byte before its 33 bytes. Fifteen keys give
    // 513 bytes, or 1026 hex characters, and fit in 520; sixteen give 547.
    const UniValue fifteen{Ok(Call("createmultisig", "[1," + KeyArray(0, 15) + "]"))};
    EXPECT_EQ(fifteen["redeemScript"].get_str().size(), 2u * 513);
    EXPECT_EQ(Call("createmultisig", "[1," + KeyArray(0, 16) + "]"), Error(-8, "redeemScript exceeds size limit: 547 > 520"));
    EXPECT_EQ(Call("createmultisig", "[1," + KeyArray(0, 16) + ",\"legacy\"]"), Error(-8, "redeemScript exceeds size limit: 547 > 520"));
    // The 520 byte limit applies to a script redeemed directly through P2SH. In both witness forms
    // the multisig script is a witness script, so the same sixteen keys are accepted.
    for (const char* type : {"bech32", "p2sh-segwit"}) {
        EXPECT_EQ(Call("createmultisig", "[1," + KeyArray(0, 16) + ",\"" + type + "\"]").substr(0, 3), "ok:") << type;
    }
    EXPECT_EQ(Call("createmultisig", "[0," + KeyArray(0, 2) + "]"),
              Error(-8, "a multisignature address must require at least one key to redeem"));
    // With no keys the threshold of 1 cannot be met, and the message reports both numbers. The
    // threshold itself passes the check for zero tested just above.
    EXPECT_EQ(Call("createmultisig", "[1,[]]"),
              Error(-8, "not enough keys supplied (got 0 keys, but need at least 1 to redeem)"));
    // 21 keys: the sixteen distinct ones and five repeated.
    UniValue twenty_one(UniValue::VARR);
    // The index wraps at sixteen, so positions 16 to 20 repeat the keys 0 to 4. The error expected
    // below is about the count of 21, not about the repeated keys.
    for (size_t i{0}; i < 21; ++i) twenty_one.push_back(KEYS.at(i % KEYS.size()));
    EXPECT_EQ(Call("createmultisig", "[3," + twenty_one.write() + "]"),
              Error(-8, "Number of keys involved in the multisignature address creation > 20\nReduce the number"));
}

// Witness outputs need compressed keys, so a bech32 request with an uncompressed one does not
// fail: it falls back to the legacy address and says so in "warnings". The second call asks for
// legacy outright and must give the same address without a warning.
TEST(CreateMultisigRpc, UncompressedKeyWarning)
{
    const std::string keys{"[\"" + KEYS[0] + "\",\"" + UNCOMPRESSED_2G + "\"]"};
    const UniValue bech32{Ok(Call("createmultisig", "[1," + keys + ",\"bech32\"]"))};
    EXPECT_EQ(bech32["address"].get_str(), "382Q1pFYyFDyzaVrzFYUn39GqeYvJGabz7");
    EXPECT_EQ(bech32["descriptor"].get_str().substr(0, 9), "sh(multi(");
    EXPECT_EQ(bech32["warnings"].write(),
              R"(["Unable to make chosen address type, please ensure no uncompressed public keys are present."])");
    const UniValue legacy{Ok(Call("createmultisig", "[1," + keys + ",\"legacy\"]"))};
    EXPECT_EQ(legacy["address"].get_str(), "382Q1pFYyFDyzaVrzFYUn39GqeYvJGabz7");
    EXPECT_FALSE(legacy.exists("warnings"));
}

TEST(CreateMultisigRpc, AddressTypeAndOptionErrors)
{
    const std::string keys{KeyArray(0, 2)};
    for (const char* third : {"\"bech32m\"", "{\"address_type\":\"bech32m\"}"}) {
        // The key "zz" is invalid too, so this error shows that the address type is refused before
        // the keys are parsed, in both forms of the third argument.
        EXPECT_EQ(Call("createmultisig", std::string{"[1,[\"zz\"],"} + third + "]"),
                  Error(-5, "createmultisig cannot create bech32m multisig addresses"));
    }
    // Type names are case-sensitive, and an empty name is an unknown type, not the same as leaving
    // the argument out.
    for (const char* name : {"Legacy", "unknown", ""}) {
        EXPECT_EQ(Call("createmultisig", "[1," + keys + ",\"" + name + "\"]"),
                  Error(-5, std::string{"Unknown address type '"} + name + "'"));
    }
    EXPECT_EQ(Call("createmultisig", "[1," + keys + ",{\"sort\":\"yes\"}]"),
              Error(-3, "JSON value of type string for field sort is not of expected type bool"));
    EXPECT_EQ(Call("createmultisig", "[1," + keys + ",{\"other\":1}]"), Error(-3, "Unexpected key other"));
    // Null is accepted in place of the whole options argument but not for a field inside it. The
    // ten characters compared reach just past the error code, which leaves the message text open.
    EXPECT_EQ(Call("createmultisig", "[1," + keys + ",{\"sort\":null}]").substr(0, 10), "{\"code\":-3");
    EXPECT_EQ(Call("createmultisig", "[1,[\"zz\"]]"), Error(-5, "Pubkey \"zz\" must be a hex string"));
    // "00" is valid hex but a single byte, so it passes the hex check that stops "zz" and fails on
    // length.
    EXPECT_EQ(Call("createmultisig", "[1,[\"00\"]]"), Error(-5, "Pubkey \"00\" must have a length of either 33 or 65 bytes"));
    EXPECT_EQ(Call("createmultisig", "[1,[5]]").substr(0, 10), "{\"code\":-3");
    EXPECT_EQ(Call("createmultisig", "[1.5," + keys + "]"), Error(-1, "JSON integer out of range"));
}

TEST(DeriveAddressesRpc, RangesOverAnExtendedKey)
{
    const std::string ranged{"wpkh(" + XPUB + "/0/*)#wvk84d79"};
    // A single number is the end of the range and is included, so 2 derives the indexes 0, 1 and
    // 2. The pair [1,1] in the next call gives just the middle one of these addresses.
    EXPECT_EQ(Call("deriveaddresses", "[\"" + ranged + "\",2]"),
              R"(ok:["kv1qp5wfcq48h6d63wyy9qz0awtpfqwwv4smmksu4f","kv1qrfxr69jqnhwufxgkqgcdep9prq4j4vuwvlw0d8","kv1qhvd6suvqzjcu9pxjhrwhtrlj85ny3n2mx34nv7"])");
    EXPECT_EQ(Call("deriveaddresses", "[\"" + ranged + "\",[1,1]]"), R"(ok:["kv1qrfxr69jqnhwufxgkqgcdep9prq4j4vuwvlw0d8"])");
    EXPECT_EQ(Call("deriveaddresses", "[\"pkh(" + XPUB + "/0/*)#xgqkr0nt\",[0,2]]"),
              R"(ok:["12CL4K2eVqj7hQTix7dM7CVHCkpP17Pry3","13Q3u97PKtyERBpXg31MLoJbQsECgJiMMw","1J4LVanjHMu3JkXbVrahNuQCTGCRRgfWWx"])");
    EXPECT_EQ(Call("deriveaddresses", "[\"wpkh(" + XPUB + "/<0;1>/*)#3zpr76xn\",[0,1]]"),
              R"(ok:[["kv1qp5wfcq48h6d63wyy9qz0awtpfqwwv4smmksu4f","kv1qrfxr69jqnhwufxgkqgcdep9prq4j4vuwvlw0d8"],)"
              R"(["kv1q7zwtzcqsm3k43ha0ac7nl8cz0hqrhckygcshm9","kv1qf7x2v0de6hvgv6tke54pyzmkc9022wh55qraxl"]])");
    // With a fixed last step no range is needed, and the answer is a flat array holding the
    // address the ranged form gives at index 1.
    EXPECT_EQ(Call("deriveaddresses", "[\"wpkh(" + XPUB + "/0/1)#suan357e\"]"), R"(ok:["kv1qrfxr69jqnhwufxgkqgcdep9prq4j4vuwvlw0d8"])");
}

TEST(DeriveAddressesRpc, ErrorsInHandlerOrder)
{
    // The quotes are part of this string and the next, so the rows can place them straight into a
    // JSON array.
    const std::string ranged{"\"wpkh(" + XPUB + "/0/*)#wvk84d79\""};
    const std::string fixed{"\"raw(deadbeef)#89f8spxm\""};
    // Several rows contain more than one mistake, and the expected error tells which check runs
    // first. With "junk" as descriptor, the unknown option is reported before the bad range, and
    // the bad range before the descriptor.
    const struct {
        std::string params;
        std::string expected;
    } cases[]{
        {"[" + ranged + ",-1]", Error(-8, "End of range is too high")},
        {"[" + ranged + ",[-1,3]]", Error(-8, "Range should be greater or equal than 0")},
        {"[" + ranged + ",[3,1]]", Error(-8, "Range specified as [begin,end] must not have begin after end")},
        {"[" + ranged + ",[0,1000000]]", Error(-8, "Range is too large")},
        {"[" + ranged + ",[2147483640,2147483648]]", Error(-8, "End of range is too high")},
        {"[" + ranged + ",[1,2,3]]", Error(-8, "Range must be specified as end or as [begin,end]")},
        {"[" + ranged + "]", Error(-8, "Range must be specified for a ranged descriptor")},
        {"[" + ranged + ",null,{}]", Error(-8, "Range must be specified for a ranged descriptor")},
        {"[" + fixed + ",2]", Error(-8, "Range should not be specified for an un-ranged descriptor")},
        // Options before range, range before the descriptor.
        {"[\"junk\",-1,{\"bogus\":1}]", Error(-3, "Unexpected key bogus")},
        {"[\"junk\",-1]", Error(-8, "End of range is too high")},
        {"[\"raw(deadbeef)\"]", Error(-5, "Missing checksum")},
        {"[\"pk(0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798)#gn28ywm7\"]",
         Error(-5, "Descriptor does not have a corresponding address")},
        {"[\"raw(deadbeef)\",null,{\"require_checksum\":null}]",
         Error(-3, "JSON value of type null is not of expected type bool")},
    };
    for (const auto& c : cases) EXPECT_EQ(Call("deriveaddresses", c.params), c.expected) << c.params;
    // Turning off require_checksum permits a missing checksum, not a wrong one: this checksum
    // belongs to deadbeef, while the text says deedbeef.
    EXPECT_EQ(Call("deriveaddresses", "[\"raw(deedbeef)#89f8spxm\",null,{\"require_checksum\":false}]").substr(0, 12),
              "{\"code\":-5,\"");
    // The highest index allowed is 2147483647, and this range of eight positions ends exactly
    // there. The row above that ends one higher is refused.
    EXPECT_EQ(Call("deriveaddresses", "[" + ranged + ",[2147483640,2147483647]]").substr(0, 3), "ok:");
    EXPECT_EQ(Call("deriveaddresses", "[" + fixed + ",null,{}]").substr(0, 10), "{\"code\":-5");
}

TEST(DeriveAddressesRpc, PositionCapCoversEveryMultipathExpansion)
{
    // Each expansion derives the whole range, so the cap of one million positions counts them all:
    // a long multipath list would otherwise multiply a full range into billions of derivations.
    const std::string options{",{\"require_checksum\":false}]"};
    // The options let these descriptors go without a checksum, so none has to be worked out for
    // the long list built below.
    const std::string two{"\"wpkh(" + XPUB + "/<0;1>/*)\""};
    // Builds "0;1;...;999", a thousand paths, with a separator before each number but the first.
    std::string many_list{"0"};
    for (int i{1}; i < 1000; ++i) {
        many_list += ';';
        many_list += std::to_string(i);
    }
    const std::string many{"\"wpkh(" + XPUB + "/<" + many_list + ">/*)\""};
    // Each range would pass for a single path; the number of paths takes it over the cap: 2 x
    // 1000000 = 2000000, then 2 x 500001 = 1000002, and 1000 x 1001 = 1001000. The last two exceed
    // it narrowly, so a miscount of the positions would show.
    const struct {
        std::string params;
        std::string expected;
    } cases[]{
        {"[" + two + ",[0,999999]" + options, Error(-8, "Range is too large")},
        {"[" + two + ",[500000,1000000]" + options, Error(-8, "Range is too large")},
        {"[" + many + ",[0,1000]" + options, Error(-8, "Range is too large")},
    };
    for (const auto& c : cases) EXPECT_EQ(Call("deriveaddresses", c.params), c.expected) << c.params.substr(0, 40);
    // Within the cap the call goes through: 2 x 3 positions.
    const UniValue within{Ok(Call("deriveaddresses", "[" + two + ",[0,2]" + options))};
    // ASSERT ends the test here on a wrong size, so the two lines below do not index entries that
    // are missing.
    ASSERT_EQ(within.size(), 2u);
    EXPECT_EQ(within[0].size(), 3u);
    EXPECT_EQ(within[1].size(), 3u);
}

TEST(DeriveAddressesRpc, ComboSkipsTheBareKey)
{
    // combo() stands for four scripts with a compressed key: the bare key, P2PKH, P2WPKH and
    // P2WPKH inside P2SH. The bare key has no address and is left out, where a plain pk()
    // descriptor is an error.
    EXPECT_EQ(Call("deriveaddresses",
                   "[\"combo(0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798)\",null,{\"require_checksum\":false}]"),
              R"(ok:["1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH","kv1qw508d6qejxtdg4y5r3zarvary0c5xw7k2krkf7","3JvL6Ymt8MVWiCNHC7oWU6nLeHNJKLZGLN"])");
}

TEST(DescriptorInfoRpc, ChecksumsAndExpansions)
{
    const UniValue raw{Ok(Call("getdescriptorinfo", "[\"raw(deadbeef)\"]"))};
    EXPECT_EQ(raw.write(),
              R"({"descriptor":"raw(deadbeef)#89f8spxm","checksum":"89f8spxm","isrange":false,"issolvable":false,"hasprivatekeys":false})");
    EXPECT_EQ(Call("getdescriptorinfo", "[\"raw(deedbeef)#89f8spxm\"]").substr(0, 10), "{\"code\":-5");
    const UniValue multi{Ok(Call("getdescriptorinfo", "[\"wpkh(" + XPUB + "/<0;1>/*)\"]"))};
    // The checksum is that of the text passed in, while the descriptor member holds the first
    // expansion with a checksum of its own. The two therefore differ for a multipath descriptor.
    EXPECT_EQ(multi["checksum"].get_str(), "3zpr76xn");
    EXPECT_EQ(multi["descriptor"].get_str(), "wpkh(" + XPUB + "/0/*)#wvk84d79");
    ASSERT_EQ(multi["multipath_expansion"].size(), 2u);
    EXPECT_EQ(multi["multipath_expansion"][0].get_str(), "wpkh(" + XPUB + "/0/*)#wvk84d79");
    EXPECT_TRUE(multi["isrange"].get_bool());
    EXPECT_TRUE(multi["issolvable"].get_bool());
    EXPECT_FALSE(Ok(Call("getdescriptorinfo", "[\"raw(deadbeef)\"]")).exists("multipath_expansion"));
    // The wrapper raw( ) adds five characters to the 10000 inside it, which makes the 10005 in the
    // message.
    EXPECT_EQ(Call("getdescriptorinfo", "[\"raw(" + std::string(10000, 'a') + ")\"]"),
              Error(-8, "Descriptor is too long (10005 characters; at most 10000)"));
}

TEST(ValidateAddressRpc, MembersPerKind)
{
    // The expected text is the complete answer, so member order counts, and so does the absence of
    // the witness members for the two Base58 addresses. The upper case bech32 address must come
    // back in lower case.
    const struct {
        std::string address;
        std::string expected;
    } cases[]{
        {"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH",
         R"({"isvalid":true,"address":"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH","scriptPubKey":"76a914751e76e8199196d454941c45d1b3a323f1433bd688ac","isscript":false,"iswitness":false})"},
        {"kv1qw508d6qejxtdg4y5r3zarvary0c5xw7k2krkf7",
         R"({"isvalid":true,"address":"kv1qw508d6qejxtdg4y5r3zarvary0c5xw7k2krkf7","scriptPubKey":"0014751e76e8199196d454941c45d1b3a323f1433bd6","isscript":false,"iswitness":true,"witness_version":0,"witness_program":"751e76e8199196d454941c45d1b3a323f1433bd6"})"},
        {"KV1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7K2KRKF7",
         R"({"isvalid":true,"address":"kv1qw508d6qejxtdg4y5r3zarvary0c5xw7k2krkf7","scriptPubKey":"0014751e76e8199196d454941c45d1b3a323f1433bd6","isscript":false,"iswitness":true,"witness_version":0,"witness_program":"751e76e8199196d454941c45d1b3a323f1433bd6"})"},
        {"3JvL6Ymt8MVWiCNHC7oWU6nLeHNJKLZGLN",
         R"({"isvalid":true,"address":"3JvL6Ymt8MVWiCNHC7oWU6nLeHNJKLZGLN","scriptPubKey":"a914bcfeb728b584253d5f3f70bcb780e9ef218a68f487","isscript":true,"iswitness":false})"},
    };
    for (const auto& c : cases) EXPECT_EQ(Call("validateaddress", "[\"" + c.address + "\"]"), "ok:" + c.expected) << c.address;

    // One changed character of a bech32 address is located.
    const UniValue bad{Ok(Call("validateaddress", "[\"kv1qw508d6qejxtdg4y5r3zarvary0c5xw7k2krkf8\"]"))};
    EXPECT_FALSE(bad["isvalid"].get_bool());
    ASSERT_EQ(bad["error_locations"].size(), 1u);
    // Positions count from zero, so 41 is the last of the 42 characters, the one changed from 7 to
    // 8.
    EXPECT_EQ(bad["error_locations"][0].get_int(), 41);
    EXPECT_EQ(bad["error_index"].get_int(), 41);
    EXPECT_EQ(bad.getKeys(), (std::vector<std::string>{"isvalid", "error_index", "error_locations", "error"}));

    // When no position can be named, error_index is left out, but error_locations stays as an
    // empty array and the error text is still given.
    const UniValue garbage{Ok(Call("validateaddress", "[\"x\"]"))};
    EXPECT_FALSE(garbage.exists("error_index"));
    EXPECT_EQ(garbage["error_locations"].write(), "[]");
    EXPECT_FALSE(garbage["error"].get_str().empty());

    // A type that does not match the address changes nothing in the answer: a Base58 address
    // checked with "bech32m" gives the same text as with null.
    EXPECT_EQ(Call("validateaddress", "[\"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH\",\"bech32m\"]"),
              Call("validateaddress", "[\"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH\",null]"));
    // An unknown type name is an RPC error even though the address "x" is invalid as well, which
    // by itself would be an ordinary answer with isvalid false.
    EXPECT_EQ(Call("validateaddress", "[\"x\",\"P2PKH\"]"), Error(-8, "Unknown address type 'P2PKH'"));
}
