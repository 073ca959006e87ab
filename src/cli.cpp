// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <cli.h>

#include <chainparamsbase.h>
#include <cli_netinfo.h>
#include <cli_reports.h>
#include <common/args.h>
#include <common/init.h>
#include <rpc/client.h>
#include <rpc/request.h>
#include <rpc/univalue_helpers.h>
#include <tinyformat.h>
#include <util/chaintype.h>
#include <util/exception.h>
#include <util/fs.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/time.h>

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

namespace {

constexpr const char* DEFAULT_RPCCONNECT{"127.0.0.1"};
constexpr int DEFAULT_WAIT_CLIENT_TIMEOUT{0};
constexpr const char* DEFAULT_COLOR_SETTING{"auto"};
constexpr bool DEFAULT_NAMED{false};
constexpr const char* DEFAULT_NBLOCKS{"1"};
constexpr int DEFAULT_MAX_TRIES{1000000};
constexpr int MAX_DETAIL_LEVEL{4};
constexpr const char* CONFIG_FILE_NAME{"vessarotolvyzund.conf"};
constexpr const char* RW_CONFIG_FILE_NAME{"vessaro_rw.conf"};
//! The JSON-RPC error code of a server that is still starting.
constexpr int RPC_IN_WARMUP{-28};
//! The JSON-RPC error code of a wallet call that names no wallet while several are loaded.
constexpr int RPC_WALLET_NOT_SPECIFIED{-19};

/** Filled by the libevent callbacks of one request. */
struct HttpClientReply {
    int status{0};
    int error{-1};
    std::string body;
};

/**
 * The first error libevent logged during the running call. libevent is C: an exception must not
 * unwind through its frames, so the hook records the message and the caller throws it as soon as
 * the libevent call has returned.
 */
std::optional<std::string>& PendingLibeventError()
{
    static std::optional<std::string> pending;
    return pending;
}

void ThrowPendingLibeventError()
{
    if (std::optional<std::string> message{std::exchange(PendingLibeventError(), std::nullopt)}) {
        throw std::runtime_error(tinyformat::formatString("libevent error: %s", *message));
    }
}

std::string HttpErrorText(int code)
{
    switch (code) {
    case EVREQ_HTTP_TIMEOUT: return "timeout reached";
    case EVREQ_HTTP_EOF: return "EOF reached";
    case EVREQ_HTTP_INVALID_HEADER: return "error while reading header, or invalid header";
    case EVREQ_HTTP_BUFFER_ERROR: return "error encountered while reading or writing";
    case EVREQ_HTTP_REQUEST_CANCEL: return "request was canceled";
    case EVREQ_HTTP_DATA_TOO_LONG: return "response body is larger than allowed";
    default: return "unknown";
    }
}

void HttpRequestDone(evhttp_request* req, void* ctx)
{
    auto* reply{static_cast<HttpClientReply*>(ctx)};
    if (req == nullptr) {
        // A connection error: its code arrives through the error callback.
        reply->status = 0;
        return;
    }
    reply->status = evhttp_request_get_response_code(req);
    if (evbuffer* buf{evhttp_request_get_input_buffer(req)}) {
        const size_t size{evbuffer_get_length(buf)};
        if (const unsigned char* data{evbuffer_pullup(buf, static_cast<ev_ssize_t>(size))}) {
            reply->body.assign(reinterpret_cast<const char*>(data), size);
        }
        evbuffer_drain(buf, size);
    }
}

void HttpErrorCallback(evhttp_request_error code, void* ctx)
{
    static_cast<HttpClientReply*>(ctx)->error = static_cast<int>(code);
}

struct EventBaseDeleter {
    void operator()(event_base* base) const { event_base_free(base); }
};
struct ConnectionDeleter {
    void operator()(evhttp_connection* conn) const { evhttp_connection_free(conn); }
};
struct RequestDeleter {
    void operator()(evhttp_request* req) const { evhttp_request_free(req); }
};

/** One attempt of CallRpcServer. */
UniValue CallRpcServerOnce(BaseRequestHandler& handler, const std::string& method, const std::vector<std::string>& args,
                           const std::optional<std::string>& wallet)
{
    const ArgsManager& opts{g_process_args};
    std::string host;
    const uint16_t port{ResolveRpcPort(opts, host)};

    // Declared first so that it outlives the connection, whose release may still report to it.
    HttpClientReply reply;
    PendingLibeventError().reset();
    std::unique_ptr<event_base, EventBaseDeleter> base{event_base_new()};
    ThrowPendingLibeventError();
    if (!base) throw std::runtime_error("cannot create event_base");
    std::unique_ptr<evhttp_connection, ConnectionDeleter> conn{
        evhttp_connection_base_new(base.get(), nullptr, host.c_str(), port)};
    ThrowPendingLibeventError();
    if (!conn) throw std::runtime_error("create connection failed");

    const int64_t timeout{opts.GetIntOption("-rpcclienttimeout", DEFAULT_HTTP_CLIENT_TIMEOUT)};
    evhttp_connection_set_timeout(conn.get(), timeout > 0 ? static_cast<int>(std::min<int64_t>(timeout, HTTP_CLIENT_NO_TIMEOUT))
                                                          : HTTP_CLIENT_NO_TIMEOUT);

    std::unique_ptr<evhttp_request, RequestDeleter> req{evhttp_request_new(HttpRequestDone, &reply)};
    if (!req) throw std::runtime_error("create http request failed");
    evhttp_request_set_error_cb(req.get(), HttpErrorCallback);

    // The cookie is only tried when no password is configured.
    std::string credentials;
    bool cookie_failed{false};
    if (opts.GetStringOption("-rpcpassword", "").empty()) {
        cookie_failed = !ReadAuthCookie(&credentials);
    } else {
        credentials = opts.GetStringOption("-rpcuser", "") + ":" + opts.GetStringOption("-rpcpassword", "");
    }

    evkeyvalq* headers{evhttp_request_get_output_headers(req.get())};
    evbuffer* output{evhttp_request_get_output_buffer(req.get())};
    if (headers == nullptr || output == nullptr) throw std::logic_error("http request without headers or body");
    evhttp_add_header(headers, "Host", host.c_str());
    evhttp_add_header(headers, "Connection", "close");
    evhttp_add_header(headers, "Content-Type", "application/json");
    evhttp_add_header(headers, "Authorization", ("Basic " + Base64Encode(credentials)).c_str());

    const std::string body{handler.BuildRequest(method, args).write() + "\n"};
    evbuffer_add(output, body.data(), body.size());

    std::string endpoint{"/"};
    if (wallet) {
        char* encoded{evhttp_uriencode(wallet->data(), static_cast<ev_ssize_t>(wallet->size()), /*space_as_plus=*/0)};
        if (encoded == nullptr) throw CConnectionFailed("uri-encode failed");
        endpoint = "/wallet/" + std::string{encoded};
        std::free(encoded);
    }

    // The connection owns the request from here on, whatever the outcome.
    const int sent{evhttp_make_request(conn.get(), req.release(), EVHTTP_REQ_POST, endpoint.c_str())};
    ThrowPendingLibeventError();
    if (sent != 0) throw CConnectionFailed("send http request failed");

    event_base_dispatch(base.get());
    ThrowPendingLibeventError();

    if (reply.status == 0) {
        const std::string suffix{reply.error == -1 ? std::string{}
                                                   : tinyformat::formatString(" (error code %d - \"%s\")", reply.error,
                                                                              HttpErrorText(reply.error))};
        throw CConnectionFailed(tinyformat::formatString(
            "Could not connect to the server %s:%d%s\n\nMake sure the vessarod server is running and that you are "
            "connecting to the correct RPC port.\nUse \"vessaro-cli -help\" for more info.",
            host, port, suffix));
    }
    if (reply.status == 401) {
        if (cookie_failed) {
            throw std::runtime_error(tinyformat::formatString(
                "Could not locate RPC credentials. No authentication cookie could be found, and RPC password is not "
                "set.  See -rpcpassword and -stdinrpcpass.  Configuration file: (%s)",
                PathToUtf8String(opts.GetConfigFilePath())));
        }
        throw std::runtime_error("Authorization failed: Incorrect rpcuser or rpcpassword");
    }
    if (reply.status == 503) throw std::runtime_error(tinyformat::formatString("Server response: %s", reply.body));
    if (reply.status > 400 && reply.status != 404 && reply.status != 500) {
        throw std::runtime_error(tinyformat::formatString("server returned HTTP error %d", reply.status));
    }
    if (reply.body.empty()) throw std::runtime_error("no response from server");

    UniValue value;
    if (!value.read(reply.body)) throw std::runtime_error("couldn't parse reply from server");
    UniValue result{handler.HandleReply(value)};
    if (result.empty()) throw std::runtime_error("expected reply to have result, error and id properties");

    if (opts.GetBoolOption("-rpcwait", false)) {
        const UniValue& error{find_value(result, "error")};
        if (!error.isNull() && find_value(error, "code").isNum() && uv::GetInt64(find_value(error, "code")) == RPC_IN_WARMUP) {
            throw CConnectionFailed("server in warmup");
        }
    }
    return result;
}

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

UniValue DefaultRequestHandler::BuildRequest(const std::string& method, const std::vector<std::string>& args)
{
    const UniValue params{g_process_args.GetBoolOption("-named", DEFAULT_NAMED) ? ConvertNamedRpcArgs(method, args)
                                                                                  : ConvertRpcArgs(method, args)};
    return MakeJSONRPCRequest(method, params, UniValue{1});
}

UniValue DefaultRequestHandler::HandleReply(const UniValue& reply)
{
    uv::CheckType(reply, UniValue::VOBJ);
    return reply;
}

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

void LibeventLogCallback(int severity, const char* msg)
{
    // Above libevent's warning level: an error that ends the running call.
    if (severity > EVENT_LOG_WARN && !PendingLibeventError()) PendingLibeventError() = std::string{msg ? msg : ""};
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

std::optional<std::string> RpcWalletName(const ArgsManager& args)
{
    if (args.IsOptionNegated("-rpcwallet")) return std::nullopt;
    return args.GetOptionalString("-rpcwallet");
}

uint16_t ResolveRpcPort(const ArgsManager& args, std::string& host)
{
    uint16_t port{CurrentBaseChainParams().rpcPort};
    const std::string connect{args.GetStringOption("-rpcconnect", DEFAULT_RPCCONNECT)};
    uint16_t connect_port{0};
    if (!SplitHostAndPort(connect, connect_port, host)) {
        throw std::runtime_error(tinyformat::formatString("Invalid port provided in -rpcconnect: %s", connect));
    }
    if (connect_port != 0) port = connect_port;
    if (const std::optional<std::string> text{args.GetOptionalString("-rpcport")}) {
        uint32_t value{0};
        const bool digits{!text->empty() && text->find_first_not_of("0123456789") == std::string::npos};
        if (!digits || !ParseUnsignedInt32(*text, &value) || value < 1 || value > 65535) {
            throw std::runtime_error(tinyformat::formatString("Invalid port provided in -rpcport: %s", *text));
        }
        port = static_cast<uint16_t>(value);
        if (connect_port != 0) {
            tinyformat::formatToStream(std::cerr,
                                       "Warning: Port specified in both -rpcconnect and -rpcport. Using -rpcport %u\n", port);
        }
    }
    return port;
}

UniValue CallRpcServer(BaseRequestHandler& handler, const std::string& method, const std::vector<std::string>& args,
                       const std::optional<std::string>& wallet)
{
    const ArgsManager& opts{g_process_args};
    const bool wait{opts.GetBoolOption("-rpcwait", false)};
    const int64_t wait_timeout{opts.GetIntOption("-rpcwaittimeout", DEFAULT_WAIT_CLIENT_TIMEOUT)};
    const auto deadline{std::chrono::steady_clock::now() + std::chrono::seconds{std::max<int64_t>(wait_timeout, 0)}};
    while (true) {
        try {
            return CallRpcServerOnce(handler, method, args, wallet);
        } catch (const CConnectionFailed& e) {
            if (wait && (wait_timeout <= 0 || std::chrono::steady_clock::now() < deadline)) {
                SleepUninterruptible(std::chrono::seconds{1});
                continue;
            }
            throw CConnectionFailed(tinyformat::formatString("timeout on transient error: %s", e.what()));
        }
    }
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
