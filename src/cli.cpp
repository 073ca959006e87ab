// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <cli.h>

#include <chainparamsbase.h>
#include <cli_call.h>
#include <cli_netinfo.h>
#include <cli_reports.h>
#include <common/args.h>
#include <common/init.h>
#include <rpc/univalue_helpers.h>
#include <tinyformat.h>
#include <util/chaintype.h>
#include <util/exception.h>
#include <util/string.h>

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* DEFAULT_COLOR_SETTING{"auto"};
constexpr const char* DEFAULT_NBLOCKS{"1"};
constexpr int DEFAULT_MAX_TRIES{1000000};
constexpr int MAX_DETAIL_LEVEL{4};
constexpr const char* CONFIG_FILE_NAME{"vessarotolvyzund.conf"};
constexpr const char* RW_CONFIG_FILE_NAME{"vessaro_rw.conf"};
//! The JSON-RPC error code of a wallet call that names no wallet while several are loaded.
constexpr int RPC_WALLET_NOT_SPECIFIED{-19};

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

/** Piped input is always ready; an interactive terminal gets a prompt first. */
bool StdinIsReady() { return !StdinIsTerminal(); }

void SetStdinEcho(bool enable)
{
    if (!StdinIsTerminal()) return;
    termios mode{};
    if (tcgetattr(STDIN_FILENO, &mode) != 0) {
        tinyformat::formatToStream(std::cerr, "GetConsoleMode failed\n");
        return;
    }
    if (enable) {
        mode.c_lflag |= ECHO;
    } else {
        mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    }
    if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) tinyformat::formatToStream(std::cerr, "SetConsoleMode failed\n");
}

/** Switches terminal echo off while a secret is typed, and on again afterwards. */
class ConsoleEchoGuard
{
public:
    ConsoleEchoGuard() { SetStdinEcho(false); }
    ~ConsoleEchoGuard() { SetStdinEcho(true); }
    ConsoleEchoGuard(const ConsoleEchoGuard&) = delete;
    ConsoleEchoGuard& operator=(const ConsoleEchoGuard&) = delete;
};

/** One secret line from standard input, with a prompt on a terminal; nothing at end of input. */
std::optional<std::string> ReadSecretLine(const char* prompt)
{
    const ConsoleEchoGuard guard;
    if (!StdinIsReady()) {
        std::cerr << prompt;
        std::cerr.flush();
    }
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (StdinIsTerminal()) std::cout << std::endl;
    return line;
}

} // namespace

void SetupCliOptions(ArgsManager& args)
{
    constexpr auto OPTIONS{OptionCategory::OPTIONS};
    constexpr auto CLI{OptionCategory::CLI_COMMANDS};
    constexpr unsigned int ANY{ArgsManager::ANY_VALUE};
    constexpr unsigned int NO_NEG{ArgsManager::ANY_VALUE | ArgsManager::NO_NEGATION};
    const auto main_ports{MakeBaseChainParams(ChainKind::MAIN)};
    const auto test_ports{MakeBaseChainParams(ChainKind::TESTNET)};
    const auto testnet4_ports{MakeBaseChainParams(ChainKind::TESTNET4)};
    const auto signet_ports{MakeBaseChainParams(ChainKind::SIGNET)};
    const auto regtest_ports{MakeBaseChainParams(ChainKind::REGTEST)};

    AddHelpOptions(args);
    args.AddArg("-version", "Print version and exit", ANY, OPTIONS);
    args.AddArg("-conf=<file>",
                tinyformat::formatString("Specify configuration file. Relative paths will be prefixed by datadir location. "
                                         "(default: %s)",
                                         CONFIG_FILE_NAME),
                ANY, OPTIONS);
    args.AddArg("-confrw=<file>",
                tinyformat::formatString("Specify read/write configuration file. Relative paths will be prefixed by the "
                                         "network-specific datadir location. (default: %s)",
                                         RW_CONFIG_FILE_NAME),
                ANY, OPTIONS);
    args.AddArg("-datadir=<dir>", "Specify data directory", NO_NEG, OPTIONS);
    args.AddArg("-generate",
                tinyformat::formatString(
                    "Generate blocks, equivalent to RPC getnewaddress followed by RPC generatetoaddress. Optional "
                    "positional integer arguments are number of blocks to generate (default: %s) and maximum iterations "
                    "to try (default: %s), equivalent to RPC generatetoaddress nblocks and maxtries arguments. Example: "
                    "vessaro-cli -generate 4 1000",
                    DEFAULT_NBLOCKS, DEFAULT_MAX_TRIES),
                ANY, CLI);
    args.AddArg("-addrinfo",
                "Get the number of addresses known to the node, per network and total, after filtering for quality and "
                "recency. The total number of addresses known to the node may be higher.",
                ANY, CLI);
    args.AddArg("-getinfo",
                "Get general information from the remote server, including the total balance and the balances of each "
                "loaded wallet when in multiwallet mode. Note that -getinfo is the combined result of several RPCs "
                "(getnetworkinfo, getblockchaininfo, getwalletinfo, getbalances, and in multiwallet mode, listwallets), "
                "each with potentially different state.",
                ANY, CLI);
    args.AddArg("-netinfo",
                tinyformat::formatString(
                    "Get network peer connection information from the remote server. An optional argument from 0 to %d "
                    "can be passed for different peers listings (default: 0). If a non-zero value is passed, an "
                    "additional \"outonly\" (or \"o\") argument can be passed to see outbound peers only. Pass \"help\" "
                    "(or \"h\") for detailed help documentation.",
                    MAX_DETAIL_LEVEL),
                ANY, CLI);
    AddChainOptions(args);
    args.AddArg("-color=<when>",
                tinyformat::formatString("Color setting for CLI output (default: %s). Valid values: always, auto (add "
                                         "color codes when standard output is connected to a terminal and OS is not "
                                         "WIN32), never. Only applies to the output of -getinfo.",
                                         DEFAULT_COLOR_SETTING),
                NO_NEG, OPTIONS);
    args.AddArg("-named",
                tinyformat::formatString("Pass named instead of positional arguments (default: %s)",
                                         DEFAULT_NAMED ? "true" : "false"),
                ANY, OPTIONS);
    args.AddArg("-rpcclienttimeout=<n>",
                tinyformat::formatString("Timeout in seconds during HTTP requests, or 0 for no timeout. (default: %d)",
                                         DEFAULT_HTTP_CLIENT_TIMEOUT),
                ANY, OPTIONS);
    args.AddArg("-rpcconnect=<ip>",
                tinyformat::formatString("Send commands to node running on <ip> (default: %s)", DEFAULT_RPCCONNECT), ANY,
                OPTIONS);
    args.AddArg("-rpccookiefile=<loc>",
                "Location of the auth cookie. Relative paths will be prefixed by a net-specific datadir location. "
                "(default: data dir)",
                ANY, OPTIONS);
    // A secret: never shown in messages.
    args.AddArg("-rpcpassword=<pw>", "Password for JSON-RPC connections", ANY | ArgsManager::MASKED, OPTIONS);
    args.AddArg("-rpcport=<port>",
                tinyformat::formatString("Connect to JSON-RPC on <port> (default: %u, testnet: %u, testnet4: %u, signet: "
                                         "%u, regtest: %u)",
                                         main_ports->rpcPort, test_ports->rpcPort, testnet4_ports->rpcPort,
                                         signet_ports->rpcPort, regtest_ports->rpcPort),
                ANY | ArgsManager::PER_NETWORK, OPTIONS);
    args.AddArg("-rpcuser=<user>", "Username for JSON-RPC connections", ANY, OPTIONS);
    args.AddArg("-rpcwait", "Wait for RPC server to start", ANY, OPTIONS);
    args.AddArg("-rpcwaittimeout=<n>",
                tinyformat::formatString("Timeout in seconds to wait for the RPC server to start, or 0 for no timeout. "
                                         "(default: %d)",
                                         DEFAULT_WAIT_CLIENT_TIMEOUT),
                NO_NEG, OPTIONS);
    args.AddArg("-rpcwallet=<walletname>",
                "Send RPC for non-default wallet on RPC server (needs to exactly match corresponding -wallet option "
                "passed to vessarod). This changes the RPC endpoint used, e.g. http://127.0.0.1:8332/wallet/<walletname>",
                ANY, OPTIONS);
    args.AddArg("-stdin",
                "Read extra arguments from standard input, one per line until EOF/Ctrl-D (recommended for sensitive "
                "information such as passphrases). When combined with -stdinrpcpass, the first line from standard input "
                "is used for the RPC password.",
                ANY, OPTIONS);
    args.AddArg("-stdinrpcpass",
                "Read RPC password from standard input as a single line. When combined with -stdin, the first line from "
                "standard input is used for the RPC password. When combined with -stdinwalletpassphrase, -stdinrpcpass "
                "consumes the first line, and -stdinwalletpassphrase consumes the second.",
                ANY, OPTIONS);
    args.AddArg("-stdinwalletpassphrase",
                "Read wallet passphrase from standard input as a single line. When combined with -stdin, the first line "
                "from standard input is used for the wallet passphrase.",
                ANY, OPTIONS);
}

int AppInitRPC(int argc, const char* const argv[])
{
    ArgsManager& args{g_process_args};
    SetupCliOptions(args);
    std::string error;
    if (!args.ParseCommandLine(argc, argv, error)) {
        tinyformat::formatToStream(std::cerr, "Error parsing command line arguments: %s\n", error);
        return 1;
    }
    if (const std::optional<int> status{HandleToolHelpAndVersion(
            args, argc, "Vessaro Tolvy Zund RPC client version ",
            "\n"
            "The vessaro-cli utility provides a command line interface to interact with a Vessaro Tolvy Zund RPC server.\n"
            "\n"
            "It can be used to query network information, manage wallets, create or broadcast transactions, and control "
            "the Vessaro Tolvy Zund server.\n"
            "\n"
            "Use the \"help\" command to list all commands. Use \"help <command>\" to show help for that command.\n"
            "The -named option allows you to specify parameters using the key=value format, eliminating the need to "
            "pass unused positional parameters.\n"
            "\n"
            "Usage: vessaro-cli [options] <command> [params]\n"
            "or:    vessaro-cli [options] -named <command> [name=value]...\n"
            "or:    vessaro-cli [options] help\n"
            "or:    vessaro-cli [options] help <command>\n"
            "\n"
            "\n")}) {
        return *status;
    }
    if (!CheckDataDirectoryOption(args)) {
        tinyformat::formatToStream(std::cerr, "Error: Specified data directory \"%s\" does not exist.\n",
                                   args.GetStringOption("-datadir", ""));
        return 1;
    }
    if (!args.ReadConfigFiles(error, /*skip_unknown_names=*/true)) {
        tinyformat::formatToStream(std::cerr, "Error reading configuration file: %s\n", error);
        return 1;
    }
    return CLI_CONTINUE;
}

int RpcErrorExitStatus(int64_t code)
{
    // Computed on the unsigned magnitude, so that the most negative code cannot overflow.
    const uint64_t magnitude{code < 0 ? 0 - static_cast<uint64_t>(code) : static_cast<uint64_t>(code)};
    const int status{static_cast<int>(magnitude & 0xff)};
    // A process keeps only the low 8 bits of its status: 0 there would report success.
    return status == 0 ? 1 : status;
}

void FormatRpcError(const UniValue& error, std::string& text, int& status)
{
    if (error.isObject()) {
        const UniValue& code{find_value(error, "code")};
        const UniValue& message{find_value(error, "message")};
        if (!code.isNull()) text = "error code: " + code.getValStr() + "\n";
        if (message.isStr()) text += "error message:\n" + message.get_str();
        if (code.isNum() && code.getValStr() == ToStringClassic(RPC_WALLET_NOT_SPECIFIED)) {
            text += " Or for the CLI, specify the \"-rpcwallet=<walletname>\" option before the command";
            text += " (run \"vessaro-cli -h\" for help or \"vessaro-cli listwallets\" to see which wallets are currently "
                    "loaded).";
        }
    }
    status = RpcErrorExitStatus(uv::GetInt32(find_value(error, "code")));
}

int CommandLineRPC(int argc, const char* const argv[])
{
    std::string text;
    int status{0};
    try {
        // Only the words the argument parser took as options are skipped: "/..." is no option on
        // this platform and begins the command.
        int next{1};
        while (next < argc && argv[next][0] == '-') ++next;

        ArgsManager& opts{g_process_args};
        if (opts.GetBoolOption("-stdinrpcpass", false)) {
            const std::optional<std::string> password{ReadSecretLine("RPC password> ")};
            if (!password) throw std::runtime_error("-stdinrpcpass specified but failed to read from standard input");
            opts.ForceSetOption("-rpcpassword", *password);
        }
        std::vector<std::string> args(argv + next, argv + argc);
        if (opts.GetBoolOption("-stdinwalletpassphrase", false)) {
            if (args.empty() || args[0].substr(0, 16) != "walletpassphrase") {
                throw std::runtime_error("-stdinwalletpassphrase is only applicable for walletpassphrase(change)");
            }
            const std::optional<std::string> passphrase{ReadSecretLine("Wallet passphrase> ")};
            if (!passphrase) {
                throw std::runtime_error("-stdinwalletpassphrase specified but failed to read from standard input");
            }
            args.insert(args.begin() + 1, *passphrase);
        }
        if (opts.GetBoolOption("-stdin", false)) {
            std::string line;
            while (std::getline(std::cin, line)) args.push_back(line);
            if (StdinIsTerminal()) std::cout << std::endl;
        }
        opts.EnsureSingleCliCommand();

        std::unique_ptr<BaseRequestHandler> handler;
        std::string method;
        const std::optional<std::string> wallet{RpcWalletName(opts)};
        bool reply_ready{false};
        if (opts.GetBoolOption("-getinfo", false)) {
            handler = std::make_unique<GetinfoRequestHandler>();
        } else if (opts.GetBoolOption("-netinfo", false)) {
            if (!args.empty() && (args[0] == "h" || args[0] == "help")) {
                tinyformat::formatToStream(std::cout, "%s\n", NetinfoRequestHandler{}.m_help_text);
                return 0;
            }
            handler = std::make_unique<NetinfoRequestHandler>();
        } else if (opts.GetBoolOption("-generate", false)) {
            const UniValue address_reply{FetchNewAddress()};
            const UniValue& error{find_value(address_reply, "error")};
            if (!error.isNull()) {
                FormatRpcError(error, text, status);
                reply_ready = true;
            } else {
                PrepareGenerateArgs(uv::GetStr(find_value(address_reply, "result")), args);
                handler = std::make_unique<GenerateToAddressRequestHandler>();
            }
        } else if (opts.GetBoolOption("-addrinfo", false)) {
            handler = std::make_unique<AddrinfoRequestHandler>();
        } else {
            handler = std::make_unique<DefaultRequestHandler>();
            if (args.empty()) throw std::runtime_error("too few parameters (need at least command)");
            method = args[0];
            args.erase(args.begin());
        }

        if (!reply_ready) {
            const UniValue reply{CallRpcServer(*handler, method, args, wallet)};
            UniValue result{find_value(reply, "result")};
            const UniValue& error{find_value(reply, "error")};
            if (!error.isNull()) {
                FormatRpcError(error, text, status);
            } else {
                if (opts.GetBoolOption("-getinfo", false)) {
                    if (!wallet) AddWalletBalances(result);
                    FormatGetinfoResult(result);
                }
                if (result.isNull()) {
                    text.clear();
                } else if (result.isStr()) {
                    text = result.get_str();
                } else {
                    text = result.write(2);
                }
            }
        }
    } catch (const std::exception& e) {
        text = std::string{"error: "} + e.what();
        status = 1;
    } catch (...) {
        PrintExceptionContinue(nullptr, "CommandLineRPC()");
        throw;
    }
    if (!text.empty()) tinyformat::formatToStream(status == 0 ? std::cout : std::cerr, "%s\n", text);
    return status;
}
