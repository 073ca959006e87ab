// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/args.h>
#include <interfaces/chain.h>
#include <interfaces/init.h>
#include <interfaces/wallet.h>
#include <logging.h>
#include <node/context.h>
#include <node/interface_ui.h>
#include <outputtype.h>
#include <policy/feerate.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/moneystr.h>
#include <util/translation.h>
#include <walletinitinterface.h>
#ifdef USE_BDB
#include <wallet/bdb.h>
#include <wallet/rpc/spend.h>
#endif

#include <memory>
#include <string>

namespace wallet {
namespace {

/** The wallet component as start-up sees it: its options, their interaction, and the loader. */
class WalletInit : public WalletInitInterface
{
public:
    // Constant, because this class is the one installed when the wallet is compiled in.
    bool IsWalletBuilt() const override { return true; }
    void RegisterWalletOptions(ArgsManager& args) const override;
    bool ParameterInteraction() const override;
    void Construct(node::NodeContext& node) const override;
    // Hands out the address of the record behind the returned reference, so the pointer is good
    // only as long as that record lives.
    const CRPCCommand* BlockchainTableCommand() const override { return &SweepPrivKeysCommand(); }
};

// Declares names, help texts, flags and categories and reads no value. The numbers passed to
// formatString are printed as defaults but set nothing, so a default changed where an option is
// read must be changed here too.
void WalletInit::RegisterWalletOptions(ArgsManager& args) const
{
    // ANY is the plain flag set, DEBUG adds the debug-help bit to it and PATH the per-network bit.
    // Only -wallet and -walletdir, the two options that name places on disk, use PATH.
    constexpr unsigned int ANY{ArgsManager::ANY_VALUE};
    constexpr unsigned int DEBUG{ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP};
    constexpr unsigned int PATH{ArgsManager::ANY_VALUE | ArgsManager::PER_NETWORK};
    constexpr OptionCategory WALLET{OptionCategory::WALLET};
    constexpr OptionCategory WALLET_DEBUG{OptionCategory::WALLET_DEBUGGING_TESTING};
    using tinyformat::formatString;

    // The default is printed through OutputTypeName, so the help shows the same spelling that
    // function gives the type elsewhere.
    args.AddArg("-addresstype", formatString("What type of addresses to use (\"legacy\", \"p2sh-segwit\", \"bech32\", or \"bech32m\", default: \"%s\")", OutputTypeName(OutputType::BECH32)), ANY, WALLET);
    args.AddArg("-avoidpartialspends", formatString("Group outputs by address, selecting many (possibly all) or none, instead of selecting on a per-output basis. Privacy is improved as addresses are mostly swept with fewer transactions and outputs are aggregated in clean change addresses. It may result in higher fees due to less optimal coin selection caused by this added limitation and possibly a larger-than-necessary number of inputs being used. Always enabled for wallets with \"avoid_reuse\" enabled, otherwise default: %u.", 0), ANY, WALLET);
    args.AddArg("-changetype", "What type of change to use (\"legacy\", \"p2sh-segwit\", \"bech32\", or \"bech32m\"). Default is \"legacy\" when -addresstype=legacy, else it is an implementation detail.", ANY, WALLET);
    // The default is given as an integer amount; FormatMoneyAmount turns it into the decimal text
    // that fits the currency unit printed before it. The other fee options below follow the same
    // pattern.
    args.AddArg("-consolidatefeerate=<amt>", formatString("The maximum feerate (in %s/kvB) at which transaction building may use more inputs than strictly necessary so that the wallet's UTXO pool can be reduced (default: %s).", CURRENCY_UNIT, FormatMoneyAmount(10000)), ANY, WALLET);
    args.AddArg("-disablewallet", "Do not load the wallet and disable wallet RPC calls", ANY, WALLET);
    args.AddArg("-discardfee=<amt>", formatString("The fee rate (in %s/kvB) that indicates your tolerance for discarding change by adding it to the fee (default: %s). Note: An output is discarded if it is dust at this rate, but we will always discard up to the dust relay fee and a discard fee above that is limited by the fee estimate for the longest target", CURRENCY_UNIT, FormatMoneyAmount(10000)), ANY, WALLET);
    args.AddArg("-fallbackfee=<amt>", formatString("A fee rate (in %s/kvB) that will be used when fee estimation has insufficient data. 0 to entirely disable the fallbackfee feature. (default: %s)", CURRENCY_UNIT, FormatMoneyAmount(0)), ANY, WALLET);
    args.AddArg("-keypool=<n>", formatString("Set key pool size to <n> (default: %u). Warning: Smaller sizes may increase the risk of losing funds when restoring from an old backup, if none of the addresses in the original keypool have been used.", 1000), ANY, WALLET);
    args.AddArg("-maxapsfee=<n>", formatString("Spend up to this amount in additional (absolute) fees (in %s) if it allows the use of partial spend avoidance (default: %s)", CURRENCY_UNIT, FormatMoneyAmount(0)), ANY, WALLET);
    // Listed under the general debugging and testing heading, not the wallet one, yet with the
    // plain flags, so it lacks the debug-help bit.
    args.AddArg("-maxtxfee=<amt>", formatString("Maximum total fees (in %s) to use in a single wallet transaction; setting this too low may abort large transactions (default: %s)", CURRENCY_UNIT, FormatMoneyAmount(10000000)), ANY, OptionCategory::DEBUGGING_TESTING);
    args.AddArg("-mintxfee=<amt>", formatString("Fee rates (in %s/kvB) smaller than this are considered zero fee for transaction creation (default: %s)", CURRENCY_UNIT, FormatMoneyAmount(1000)), ANY, WALLET);
    args.AddArg("-paytxfee=<amt>", formatString("Fee rate (in %s/kvB) to add to transactions you send (default: %s)", CURRENCY_UNIT, FormatMoneyAmount(0)), ANY, WALLET);
    args.AddArg("-signer=<cmd>", "External signing tool, see doc/external-signer.md", ANY, WALLET);
    // On/off options print their default as a number through %u, so 1 reads as enabled and 0 as
    // disabled.
    args.AddArg("-spendzeroconfchange", formatString("Spend unconfirmed change when sending transactions (default: %u)", 1), ANY, WALLET);
    args.AddArg("-txconfirmtarget=<n>", formatString("If paytxfee is not set, include enough fee so transactions begin confirmation on average within n blocks (default: %u)", 144), ANY, WALLET);
    args.AddArg("-wallet=<path>", "Specify wallet path to load at startup. Can be used multiple times to load multiple wallets. Path is to a directory containing wallet data and log files. If the path is not absolute, it is interpreted relative to <walletdir>. This only loads existing wallets and does not create new ones. For backwards compatibility this also accepts names of existing top-level data files in <walletdir>.", PATH, WALLET);
    args.AddArg("-walletbroadcast", formatString("Make the wallet broadcast transactions (default: %u)", 1), ANY, WALLET);
    args.AddArg("-walletdir=<dir>", "Specify directory to hold wallets (default: <datadir>/wallets if it exists, otherwise <datadir>)", PATH, WALLET);
    args.AddArg("-walletimplicitsegwit", formatString("Support segwit when restoring wallet backups and importing keys (default: %u)", 0), ANY, WALLET);
    // Passed as a plain string on purpose: %s, %w, %b and %h must reach the reader as they stand.
    // Inside formatString they would be taken as conversions that want arguments.
    args.AddArg("-walletnotify=<cmd>", "Execute command when a wallet transaction changes. %s in cmd is replaced by TxID, %w is replaced by wallet name, %b is replaced by the hash of the block including the transaction (set to 'unconfirmed' if the transaction is not included) and %h is replaced by the block height (-1 if not included). %w is not currently implemented on windows. On systems where %w is supported, it should NOT be quoted because this would break shell escaping used to invoke the command.", ANY, WALLET);
    args.AddArg("-walletrbf", formatString("Send transactions with full-RBF opt-in enabled (RPC only, default: %u)", 1), ANY, WALLET);

    // From here on the options carry the debug-help flag and go under the wallet debugging
    // category.
    args.AddArg("-dblogsize=<n>", formatString("Flush wallet database activity from memory to disk log every <n> megabytes (default: %u)", 100), DEBUG, WALLET_DEBUG);
    args.AddArg("-flushwallet", formatString("Run a thread to flush wallet periodically (default: %u)", 1), DEBUG, WALLET_DEBUG);
    args.AddArg("-privdb", formatString("Sets the DB_PRIVATE flag in the wallet db environment (default: %u)", 1), DEBUG, WALLET_DEBUG);
    args.AddArg("-swapbdbendian", "Swaps the internal endianness of BDB wallet databases (default: false)", DEBUG, WALLET_DEBUG);
    args.AddArg("-unsafesqlitesync", "Set SQLite synchronous=OFF to disable waiting for the database to sync to disk. This is unsafe and can cause data loss and corruption. This option is only used by tests to improve their performance (default: false)", DEBUG, WALLET_DEBUG);
    args.AddArg("-walletrejectlongchains", formatString("Wallet will not create transactions that violate mempool chain limits (default: %u)", 1), DEBUG, WALLET_DEBUG);
    args.AddArg("-walletcrosschain", formatString("Allow reusing wallet files across chains (default: %u)", 0), DEBUG, WALLET_DEBUG);
}

// Settles options that influence each other, and has to run before anything reads
// -walletbroadcast, -addresstype or g_implicit_segwit. A true result lets start-up go on; the
// failing path returns what ReportInitError gives.
bool WalletInit::ParameterInteraction() const
{
#ifdef USE_BDB
    // Comes before the -disablewallet test, so a library mismatch is reported even when no wallet
    // would be loaded.
    if (!BerkeleyDatabaseSanityCheck()) {
        return ReportInitError(Untranslated("A version conflict was detected between the run-time BerkeleyDB library and the one used during compilation."));
    }
#endif
    // A mutable reference to the process-wide arguments, since the soft sets below write to them.
    // Construct works from node.args instead.
    ArgsManager& args{g_process_args};
    if (args.GetBoolOption("-disablewallet", false)) {
        // Each ignored -wallet value gets its own log line, so -wallet=a -wallet=b logs two.
        // Without any -wallet the loop does nothing.
        for (const std::string& wallet : args.GetAllValues("-wallet")) {
            LogInfo("%s: parameter interaction: -disablewallet -> ignoring -wallet=%s\n", "ParameterInteraction", wallet);
        }
        // A disabled wallet is a valid setup, not an error. Leaving here also means that the
        // broadcast, segwit and address type settings below stay untouched.
        return true;
    }
    // A soft set takes effect only if the user gave no value, and tells whether it did. With
    // -blocksonly=1 -walletbroadcast=1 the user's choice stands and nothing is logged. The order
    // of the operands matters: the soft set must not run unless -blocksonly is on.
    if (args.GetBoolOption("-blocksonly", false) && args.SoftSetBoolOption("-walletbroadcast", false)) {
        LogInfo("%s: parameter interaction: -blocksonly=1 -> setting -walletbroadcast=0\n", "ParameterInteraction");
    }
    // Stored in a global, so the choice holds for the whole process and not for a single wallet.
    g_implicit_segwit = args.GetBoolOption("-walletimplicitsegwit", false);
    // Again a soft set: -walletimplicitsegwit=0 with -addresstype=bech32 keeps bech32, while
    // without -addresstype the type becomes legacy. The log prints a literal 0 because this branch
    // is reached only with the flag off.
    if (!g_implicit_segwit && args.SoftSetOption("-addresstype", "legacy")) {
        LogInfo("%s: parameter interaction: -walletimplicitsegwit=%u -> setting -addresstype=legacy\n", "ParameterInteraction", 0);
    }
    return true;
}

// Makes the wallet loader and hands it to the node as a chain client. No wallet is opened here;
// that is left to the loader's later calls.
void WalletInit::Construct(node::NodeContext& node) const
{
    // The node's arguments must be set by now; Assert stops the program on a null pointer.
    const ArgsManager& args{*Assert(node.args)};
    if (args.GetBoolOption("-disablewallet", false)) {
        LogInfo("Wallet disabled!\n");
        // Leaves node.wallet_loader and node.chain_clients as they were, so code that uses the
        // loader must cope with its absence.
        return;
    }
    // Both node.init and node.chain must exist before this call, because the loader is built on
    // the chain interface.
    std::unique_ptr<interfaces::WalletLoader> loader{Assert(node.init)->makeWalletLoader(*Assert(node.chain))};
    // No loader means no wallet client is registered, and start-up continues without one.
    if (!loader) return;
    // A plain pointer that owns nothing. It must be taken before the move below, which leaves
    // loader null.
    node.wallet_loader = loader.get();
    // The client list becomes the owner, so node.wallet_loader is valid only while this entry
    // stays in the list.
    node.chain_clients.emplace_back(std::move(loader));
}

// The class has no data members and its methods are const, so one constant object serves the whole
// process.
const WalletInit g_wallet_init_object;

} // namespace
} // namespace wallet

// The object itself sits in an unnamed namespace and cannot be named from other source files; this
// reference is how they reach it, through the base interface.
const WalletInitInterface& g_wallet_init = wallet::g_wallet_init_object;
