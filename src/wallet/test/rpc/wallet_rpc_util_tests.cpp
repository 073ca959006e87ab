// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <addresstype.h>
#include <outputtype.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <script/script.h>
#include <univalue.h>
#include <util/check.h>
#include <wallet/context.h>
#include <wallet/rpc/util.h>
#include <wallet/rpc/wallet.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/test/rpc/rpc_test_util.h>
#include <wallet/test/util.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace wallet {
namespace {

// These texts carry no error code. Where a test expects one, it prepends the code, as in "-18: " +
// MISSING, because ErrorOf yields "<code>: <message>". Any rewording of a message on the RPC side
// fails the comparisons here.
const std::string NO_WALLET{
    "No wallet is loaded. Load a wallet using loadwallet or create a new one with createwallet. (Note: A default "
    "wallet is no longer automatically created)"};
const std::string MISSING{"Requested wallet does not exist or is not loaded"};
const std::string MULTIPLE{
    "Multiple wallets are loaded. Please select which wallet to use by requesting the RPC through the "
    "/wallet/<walletname> URI path."};

// Fixes the decoding rules one by one. Valid escapes are decoded in either letter case, so
// a+b%2Fc%2f becomes a+b/c/, and '+' stays a plus sign. Broken escapes such as a%2 and %zz pass
// through literally, and further slashes belong to the name. The prefix has to match including its
// trailing slash, which is why /walletx/a is not found.
TEST(WalletRpcUtil, ReadsTheWalletNameFromThePath)
{
    struct Case {
        std::string uri;
        // nullopt stands for "no wallet in the path". An empty string is different: /wallet/
        // counts as found and names the wallet whose name is empty.
        std::optional<std::string> name;
    };
    const std::vector<Case> cases{
        {"/wallet/", ""},
        {"/wallet/my%20wallet", "my wallet"},
        {"/wallet/a%2", "a%2"},
        {"/wallet/%zz", "%zz"},
        {"/wallet/a/b", "a/b"},
        {"/wallet/a+b%2Fc%2f", "a+b/c/"},
        {"/walletx/a", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        // The preset value shows that a failed lookup leaves the output argument alone: for "/"
        // the expected name falls back to "untouched".
        std::string name{"untouched"};
        const bool found{ReadWalletNameFromURI(Request(c.uri, ""), name)};
        EXPECT_EQ(found, c.name.has_value()) << c.uri;
        EXPECT_EQ(name, c.name.value_or("untouched")) << c.uri;
    }
}

TEST(WalletRpcUtil, TheContextMustHoldAWalletContext)
{
    // Three unusable contexts have to give the same error: an empty any, a value of the wrong
    // type, and a pointer of the right type that is null.
    JSONRPCRequest request;
    EXPECT_EQ(ErrorOf([&] { RequireWalletContext(request.context); }), "-32603: Wallet context not found");
    request.context = 5;
    EXPECT_EQ(ErrorOf([&] { RequireWalletContext(request.context); }), "-32603: Wallet context not found");
    // The cast matters. A bare nullptr would store a std::nullptr_t, which merely repeats the
    // wrong-type case above instead of testing a null WalletContext pointer.
    request.context = static_cast<WalletContext*>(nullptr);
    EXPECT_EQ(ErrorOf([&] { RequireWalletContext(request.context); }), "-32603: Wallet context not found");
    WalletContext context;
    request.context = &context;
    // Comparing addresses shows that the caller gets the very context it stored, not a copy.
    EXPECT_EQ(&RequireWalletContext(request.context), &context);
}

// Requests carry a pointer to the fixture's context, so a wallet loaded through Load is visible to
// later calls of the same test. GoogleTest builds a new fixture object for each test, so loaded
// wallets do not carry over to the next one.
class WalletRpcContextTest : public WalletFixture
{
protected:
    /** The name of the wallet the request resolves to, or its error. */
    std::string Resolve(const std::string& uri, const std::string& restriction)
    {
        JSONRPCRequest request{Request(uri, restriction)};
        request.context = &m_context;
        std::string name;
        // ErrorOf returns "ok" when the lambda does not throw. The assignment to name is skipped
        // on a throw, so name is used just in the success case. The "wallet " prefix in the result
        // keeps a wallet's name distinct from an error text.
        const std::string error{ErrorOf([&] { name = GetWalletForJSONRPCRequest(request)->GetName(); })};
        return error == "ok" ? "wallet " + name : error;
    }
    void Load(const std::string& name) { AddWalletToContext(m_context, MakeSharedWallet(OpenWallet(name))); }

    WalletContext m_context;
};

TEST_F(WalletRpcContextTest, RestrictionEndpointAndLoadedWallets)
{
    // Rows: restriction ("" = unrestricted), endpoint (none, A, B); columns: no wallet, A, A and B.
    struct Row {
        std::string restriction;
        std::string uri;
        std::string none, one, two;
    };
    const std::string m18{"-18: " + MISSING}, n18{"-18: " + NO_WALLET};
    // Which -18 message appears depends on the endpoint: a path that names a wallet gives MISSING,
    // the plain "/" gives NO_WALLET. The restriction is applied before counting candidates. With A
    // and B loaded, "/" is ambiguous for an unrestricted request (-19), but resolves to A when the
    // restriction is "A". The "-" rows fail in all three columns, whatever is loaded.
    const std::vector<Row> rows{
        {"", "/", n18, "wallet A", "-19: " + MULTIPLE},
        {"", "/wallet/A", m18, "wallet A", "wallet A"},
        {"", "/wallet/B", m18, m18, "wallet B"},
        {"-", "/", n18, n18, n18},
        {"-", "/wallet/A", m18, m18, m18},
        {"-", "/wallet/B", m18, m18, m18},
        {"A", "/", n18, "wallet A", "wallet A"},
        {"A", "/wallet/A", m18, "wallet A", "wallet A"},
        {"A", "/wallet/B", m18, m18, m18},
    };
    // Loading is cumulative: the pass for 2 adds B to the A left by the pass for 1, which gives
    // the "A and B" column. The values must therefore stay in ascending order.
    for (int loaded : {0, 1, 2}) {
        if (loaded == 1) Load("A");
        if (loaded == 2) Load("B");
        for (const Row& row : rows) {
            const std::string& expected{loaded == 0 ? row.none : loaded == 1 ? row.one : row.two};
            EXPECT_EQ(Resolve(row.uri, row.restriction), expected)
                << "restriction '" << row.restriction << "' uri " << row.uri << " loaded " << loaded;
        }
    }
    // A user restricted to a wallet that is not loaded cannot tell it from the others either.
    EXPECT_EQ(Resolve("/", "C"), n18);
    EXPECT_EQ(Resolve("/wallet/C", "C"), m18);
}

TEST_F(WalletRpcContextTest, OnlyExecutingRequestsResolveAWallet)
{
    Load("A");
    JSONRPCRequest request{Request("/", "")};
    request.context = &m_context;
    // The context is valid and one wallet is loaded, so the mode alone causes the throw. This is
    // an internal check failure, not an RPC error with a code.
    request.mode = JSONRPCRequest::DESCRIBE_HELP;
    EXPECT_THROW(GetWalletForJSONRPCRequest(request), NonFatalCheckError);
    request.mode = JSONRPCRequest::EXECUTE;
    // Back in EXECUTE mode the call gets as far as the context, and an empty one gives the
    // ordinary RPC error.
    request.context = std::any{};
    EXPECT_EQ(ErrorOf([&] { GetWalletForJSONRPCRequest(request); }), "-32603: Wallet context not found");
}

TEST(WalletRpcUtil, ResolvesTheWalletNameArgument)
{
    const std::string differ{"-8: The RPC endpoint wallet and the wallet name parameter specify different wallets"};
    const std::string neither{"-8: Either the RPC endpoint wallet or the wallet name parameter must be provided"};
    struct Case {
        std::string uri;
        // nullopt is an omitted argument, while "" is a given one that names the wallet with the
        // empty name. With the endpoint "/", the first is an error and the second resolves to "".
        std::optional<std::string> arg;
        std::string expected;
    };
    // Names are only compared here, not looked up: the requests have no context, no wallet is
    // loaded, and the "-" restriction does not stop a name from resolving. An endpoint of /wallet/
    // counts as provided, so it suffices alone but conflicts with the argument "x".
    const std::vector<Case> cases{
        {"/wallet/A", "A", "A"},
        {"/wallet/A", std::nullopt, "A"},
        {"/wallet/A", "B", differ},
        {"/wallet/", std::nullopt, ""},
        {"/wallet/", "x", differ},
        {"/", "B", "B"},
        {"/", "", ""},
        {"/", std::nullopt, neither},
    };
    for (const Case& c : cases) {
        std::string name;
        const std::string error{ErrorOf([&] { name = ResolveWalletNameArg(Request(c.uri, "-"), c.arg); })};
        EXPECT_EQ(error == "ok" ? name : error, c.expected) << c.uri;
    }
}

TEST(WalletRpcUtil, LoadErrorsMapTheStatusToACode)
{
    // The code applies when the wallet pointer is null. Even STATUS_SUCCESS then throws, with the
    // general code -4. Bad format and not found share -18, while already loaded, already exists
    // and invalid backup have codes of their own.
    const std::vector<std::pair<DatabaseStatus, int>> table{
        {DatabaseStatus::STATUS_SUCCESS, -4},       {DatabaseStatus::STATUS_BAD_PATH, -4},        {DatabaseStatus::STATUS_BAD_FORMAT, -18},
        {DatabaseStatus::STATUS_ALREADY_LOADED, -35}, {DatabaseStatus::STATUS_ALREADY_EXISTS, -36}, {DatabaseStatus::STATUS_NOT_FOUND, -18},
        {DatabaseStatus::STATUS_CREATE_FAILED, -4},  {DatabaseStatus::STATUS_LOAD_FAILED, -4},     {DatabaseStatus::STATUS_VERIFY_FAILED, -4},
        {DatabaseStatus::STATUS_ENCRYPT_FAILED, -4}, {DatabaseStatus::STATUS_INVALID_BACKUP, -8},
    };
    // The two texts differ so that the expectation can tell them apart: the RPC message has to
    // carry the first, untranslated one.
    const bilingual_str error{"the original", "die Übersetzung"};
    // Any non-null pointer will do: nothing is thrown and the wallet is never touched.
    const std::shared_ptr<CWallet> present{std::shared_ptr<CWallet>{}, reinterpret_cast<CWallet*>(1)};
    for (const auto& [status, code] : table) {
        EXPECT_EQ(ErrorOf([&] { ThrowWalletLoadError(nullptr, status, error); }),
                  std::to_string(code) + ": the original");
        // With a non-null pointer even the failure statuses throw nothing. The pointer is built by
        // aliasing an empty shared_ptr, so it has no owner and its destruction does not try to
        // free the made-up address.
        EXPECT_EQ(ErrorOf([&] { ThrowWalletLoadError(present, status, error); }), "ok");
    }
}

TEST(WalletRpcUtil, LabelValues)
{
    std::string label;
    // A null value, as for an omitted argument, is accepted and means the empty label.
    EXPECT_EQ(ErrorOf([&] { label = ParseLabelValue(UniValue{}); }), "ok");
    EXPECT_EQ(label, "");
    // Just the exact text "*" is refused. "**" and " * " come back unchanged, which also shows
    // that labels are not trimmed.
    EXPECT_EQ(ErrorOf([&] { ParseLabelValue(UniValue{"*"}); }), "-11: Invalid label name");
    EXPECT_EQ(ParseLabelValue(UniValue{"**"}), "**");
    EXPECT_EQ(ParseLabelValue(UniValue{""}), "");
    EXPECT_EQ(ParseLabelValue(UniValue{" * "}), " * ");
    // A non-string is the JSON library's type error, not a label error.
    EXPECT_THROW(ParseLabelValue(UniValue{5}), std::runtime_error);
}

// Has no WalletContext, since the helpers tested with it take the wallet itself.
class WalletRpcArgTest : public WalletFixture
{
};

TEST_F(WalletRpcArgTest, AvoidReuseAndWatchOnlySwitches)
{
    auto plain{OpenWallet("plain")};
    EXPECT_FALSE(ReadAvoidReuseArg(*plain, UniValue{}));
    EXPECT_FALSE(ReadAvoidReuseArg(*plain, UniValue{false}));
    // Asking for avoid reuse on a wallet without the flag is an error, whereas an explicit false
    // is accepted.
    EXPECT_EQ(ErrorOf([&] { ReadAvoidReuseArg(*plain, UniValue{true}); }),
              "-4: wallet does not have the \"avoid reuse\" feature enabled");
    EXPECT_FALSE(ReadIncludeWatchOnlyArg(UniValue{}, *plain));
    // Unlike avoid reuse, watch-only may be switched on for a wallet that lacks the matching flag.
    EXPECT_TRUE(ReadIncludeWatchOnlyArg(UniValue{true}, *plain));

    auto flagged{OpenWallet("flagged")};
    // An omitted argument takes its value from the wallet: AVOID_REUSE drives the first helper and
    // DISABLE_PRIVATE_KEYS the second. An explicit false still overrides either flag.
    flagged->SetWalletFlag(WALLET_FLAG_AVOID_REUSE | WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    EXPECT_TRUE(ReadAvoidReuseArg(*flagged, UniValue{}));
    EXPECT_TRUE(ReadAvoidReuseArg(*flagged, UniValue{true}));
    EXPECT_FALSE(ReadAvoidReuseArg(*flagged, UniValue{false}));
    EXPECT_TRUE(ReadIncludeWatchOnlyArg(UniValue{}, *flagged));
    EXPECT_FALSE(ReadIncludeWatchOnlyArg(UniValue{false}, *flagged));
}

TEST_F(WalletRpcArgTest, ParentDescriptorsOfAScript)
{
    auto wallet{MakeDescriptorWallet("desc")};
    ScriptPubKeyMan* spkm{wallet->GetActiveKeyManager(OutputType::BECH32, /*internal=*/false)};
    // The assertions in this test stop it at once, because the lines after them dereference the
    // pointer or index the result.
    ASSERT_NE(spkm, nullptr);
    // In the wallet's lock order: the wallet's lock, then the key manager's.
    const auto dest{WITH_LOCK(wallet->m_wallet_mutex, return spkm->GetNewDestination(OutputType::BECH32))};
    ASSERT_TRUE(dest);
    UniValue entry{UniValue::VOBJ};
    AddParentDescriptorsField(*wallet, DestinationToScript(*dest), entry);
    const UniValue& parents{entry["parent_descs"]};
    ASSERT_EQ(parents.size(), 1u);
    const std::string text{parents[0].get_str()};
    ASSERT_TRUE(text.starts_with("wpkh(")) << text;
    // The checksum after '#' is the one the descriptor checksum model computes for the text before it.
    const size_t hash{text.find('#')};
    // Has to be fatal: with npos, hash + 1 wraps to 0 and the comparison below would take the
    // whole text as the checksum.
    ASSERT_NE(hash, std::string::npos) << text;
    const std::string model{std::string{VESSARO_SOURCE_DIR} + "/test/models"};
    // For a text of the form wpkh(K)#sum, the script receives wpkh(K) and must print sum. Python's
    // print ends the line, hence the newline added to the expected value.
    EXPECT_EQ(RunPython("import sys; sys.path.insert(0, sys.argv[1]); import descriptor_checksum as d; "
                        "print(d.checksum(sys.argv[2]))",
                        {model, text.substr(0, hash)}),
              text.substr(hash + 1) + "\n");

    // The wallet's own lookup hands out the copy of that one descriptor; the cached form of the
    // field (the listings') gives the same text.
    const std::vector<WalletDescriptor> copies{wallet->GetDescriptorsForScript(DestinationToScript(*dest))};
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].descriptor->ToString(/*compat_format=*/false), text);
    DescriptorTextCache cache;
    UniValue cached{UniValue::VOBJ};
    AddParentDescriptorsField(*wallet, DestinationToScript(*dest), cached, cache);
    // Comparing the serialized objects covers the field's name and the array around it as well as
    // the descriptor text.
    EXPECT_EQ(cached.write(), entry.write());

    // A script no manager holds, and a wallet without managers: an empty array.
    UniValue none{UniValue::VOBJ};
    AddParentDescriptorsField(*wallet, CScript{} << OP_1, none);
    // The field is present even when nothing matches, so a reader of the result finds an array in
    // either case.
    EXPECT_EQ(none.write(), R"({"parent_descs":[]})");
    EXPECT_TRUE(wallet->GetDescriptorsForScript(CScript{} << OP_1).empty());
    // A legacy wallet's own script: its key manager holds it, but no descriptor does.
    auto legacy{MakeLegacyWallet("legacy")};
    const auto legacy_dest{WITH_LOCK(legacy->m_wallet_mutex, return legacy->NewReceivingDestination(OutputType::LEGACY, ""))};
    ASSERT_TRUE(legacy_dest);
    const CScript legacy_script{DestinationToScript(*legacy_dest)};
    // Guards the checks below: the script is known to the wallet, so their empty results cannot
    // come from an unknown script.
    EXPECT_FALSE(WITH_LOCK(legacy->m_wallet_mutex, return legacy->GetKeyManagersForScript(legacy_script)).empty());
    EXPECT_TRUE(legacy->GetDescriptorsForScript(legacy_script).empty());
    UniValue from_legacy{UniValue::VOBJ};
    AddParentDescriptorsField(*legacy, legacy_script, from_legacy);
    EXPECT_EQ(from_legacy.write(), R"({"parent_descs":[]})");
    auto bare{OpenWallet("bare")};
    // The two helpers differ on a wallet without a legacy manager: Find returns null, Require
    // throws. The descriptor wallet gets the same error, so having some key manager is not enough.
    EXPECT_EQ(FindLegacyKeyManager(*bare), nullptr);
    EXPECT_EQ(ErrorOf([&] { RequireLegacyKeyManager(*bare); }), "-4: Only legacy wallets are supported by this command");
    EXPECT_EQ(ErrorOf([&] { RequireLegacyKeyManager(*wallet); }), "-4: Only legacy wallets are supported by this command");
}

TEST(WalletRpcUtil, FlagNamesAndTheirValues)
{
    // Copied to a vector so that the whole content is compared, in iteration order. A new flag
    // fails this test until it is added to the expected list at its place by name.
    std::vector<std::pair<std::string, uint64_t>> flags(WalletFlagNames.begin(), WalletFlagNames.end());
    const std::vector<std::pair<std::string, uint64_t>> expected{
        {"avoid_reuse", 0x1},
        {"blank", 0x200000000},
        {"descriptor_wallet", 0x400000000},
        {"disable_private_keys", 0x100000000},
        {"external_signer", 0x800000000},
        {"key_origin_metadata", 0x2},
        {"last_hardened_xpub_cached", 0x4},
    };
    EXPECT_EQ(flags, expected);
    // The size together with the two lookups pins the exact set: avoid_reuse (0x1) and
    // external_signer (0x800000000) are the flags with a notice.
    EXPECT_EQ(WALLET_FLAG_NOTICES.size(), 2u);
    EXPECT_TRUE(WALLET_FLAG_NOTICES.contains(0x1));
    EXPECT_TRUE(WALLET_FLAG_NOTICES.contains(0x800000000));
}

TEST_F(WalletRpcContextTest, UnloadIsRefusedWhileTheWalletRescans)
{
    Load("A");
    Load("B");
    UniValue params{UniValue::VARR};
    EXPECT_EQ(CallWalletCommand(m_context, "listwallets", params).write(), R"(["A","B"])");
    const std::shared_ptr<CWallet> wallet{FindLoadedWallet(m_context, "A")};
    // The reservation must last through the unload attempt. The reserver is declared after the
    // shared pointer, so it is destroyed first, while the wallet it refers to is still held.
    WalletRescanReserver reserver{*wallet};
    ASSERT_TRUE(reserver.TryReserve());
    params.push_back("A");
    EXPECT_EQ(ErrorOf([&] { CallWalletCommand(m_context, "unloadwallet", params); }),
              "-4: Wallet is currently rescanning. Abort existing rescan or wait.");
    // A refused unload leaves the same wallet object registered, not just one of the same name.
    EXPECT_EQ(FindLoadedWallet(m_context, "A"), wallet);
    // The refused unload took no reservation of its own: the running scan still holds the wallet.
    EXPECT_TRUE(wallet->m_scanning.load());
    // A new array is needed because params already holds "A". The unknown name gives -18 even
    // while another wallet is scanning.
    UniValue other{UniValue::VARR};
    other.push_back("C");
    EXPECT_EQ(ErrorOf([&] { CallWalletCommand(m_context, "unloadwallet", other); }), "-18: " + MISSING);
}

TEST(WalletRpcTable, EntriesInTableOrderWithTheirCategories)
{
    // The comparison below is sensitive to order, so a new command has to be entered at its
    // position in the table. The parentheses around the expected vector keep the commas between
    // its braces from being read as macro arguments.
    std::vector<std::string> names;
    for (const CRPCCommand& command : WalletRpcCommandTable()) {
        EXPECT_EQ(command.category, command.name == "fundrawtransaction" ? "rawtransactions" : "wallet")
            << command.name;
        names.push_back(command.name);
    }
    // Every wallet command, in the table's defined order.
    EXPECT_EQ(names, (std::vector<std::string>{
        "fundrawtransaction", "abandontransaction", "abortrescan", "addmultisigaddress", "backupwallet", "bumpfee",
        "psbtbumpfee", "createwallet", "createwalletdescriptor", "restorewallet", "dumpprivkey", "dumpmasterprivkey",
        "dumpwallet", "encryptwallet", "getaddressesbylabel", "getaddressinfo", "getbalance", "gethdkeys",
        "getnewaddress", "getrawchangeaddress", "getreceivedbyaddress", "getreceivedbylabel", "gettransaction",
        "getunconfirmedbalance", "getbalances", "getwalletinfo", "importaddress", "importdescriptors", "importmulti",
        "importprivkey", "importprunedfunds", "importpubkey", "importwallet", "keypoolrefill",
        "listaddressgroupings", "listdescriptors", "listlabels", "listlockunspent", "listreceivedbyaddress",
        "listreceivedbylabel", "listsinceblock", "listtransactions", "listunspent", "listwalletdir", "listwallets",
        "loadwallet", "lockunspent", "migratewallet", "newkeypool", "removeprunedfunds", "rescanblockchain", "send",
        "sendmany", "sendtoaddress", "sethdseed", "setlabel", "setfeerate", "settxfee", "setwalletflag",
        "signmessage", "signrawtransactionwithwallet", "simulaterawtransaction", "sendall", "unloadwallet",
        "upgradewallet", "walletcreatefundedpsbt", "walletdisplayaddress", "walletlock", "walletpassphrase",
        "walletpassphrasechange", "walletprocesspsbt"}));
}

TEST(WalletRpcTable, EveryEntryRendersItsHelp)
{
    for (const CRPCCommand& command : WalletRpcCommandTable()) {
        // No context is set, so each handler has to produce its help before it looks for a wallet.
        JSONRPCRequest request;
        request.mode = JSONRPCRequest::DESCRIBE_HELP;
        request.params = UniValue{UniValue::VARR};
        UniValue result;
        std::string help;
        try {
            // The help text arrives as the message of an exception. If a handler returns normally,
            // help stays empty and the prefix check fails, naming the command.
            command.actor(request, result, /*last_handler=*/true);
        } catch (const std::exception& e) {
            help = e.what();
        }
        EXPECT_TRUE(help.starts_with(command.name)) << command.name << ": " << help;
    }
}

} // namespace
} // namespace wallet
