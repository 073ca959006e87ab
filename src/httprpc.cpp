// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <httprpc.h>

#include <common/args.h>
#include <crypto/cleanse.h>
#include <crypto/hex_base.h>
#include <crypto/hmac_sha256.h>
#include <httpserver.h>
#include <logging.h>
#include <random.h>
#include <rpc/json_read.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <rpc/univalue_helpers.h>
#include <util/check.h>
#include <util/fs.h>
#include <util/fs_helpers.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/time.h>

#include <array>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <sys/time.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

/** The challenge sent with every 401. */
const char* const WWW_AUTH_HEADER_DATA{"Basic realm=\"jsonrpc\""};

/** Runs RPC timers on the HTTP event loop. */
class HTTPRPCTimer : public RPCTimerBase
{
public:
    HTTPRPCTimer(event_base* base, std::function<void()>& func, int64_t millis)
        : m_event{base, /*delete_when_fired=*/false, func}
    {
        struct timeval tv;
        tv.tv_sec = static_cast<time_t>(millis / 1000);
        tv.tv_usec = static_cast<suseconds_t>((millis % 1000) * 1000);
        m_event.Schedule(&tv);
    }

private:
    HTTPLoopEvent m_event;
};

class HTTPRPCTimerInterface : public RPCTimerInterface
{
public:
    explicit HTTPRPCTimerInterface(event_base* base) : m_base{base} {}
    const char* BackendName() override { return "HTTP"; }
    RPCTimerBase* CreateTimer(std::function<void()>& func, int64_t millis) override
    {
        return new HTTPRPCTimer(m_base, func, millis);
    }

private:
    event_base* m_base;
};

/** One accepted credential. */
struct RPCCredential {
    //! User name, salt, hash of the password (lower-case hex) and, when present, the wallet restriction.
    std::vector<std::string> fields;
    //! HMAC-SHA256 keyed with the salt, before any input: the key's two pad blocks are compressed
    //! once here instead of on every request. It holds nothing of any password.
    HmacSha256 keyed;
};

// Built once by InitRPCAuthentication before the server starts; only read afterwards.
std::vector<RPCCredential> g_rpc_credentials;

void AddCredential(std::vector<std::string> fields)
{
    const std::string& salt{fields[1]};
    HmacSha256 keyed{reinterpret_cast<const unsigned char*>(salt.data()), salt.size()};
    g_rpc_credentials.push_back({std::move(fields), keyed});
}

std::map<std::string, std::set<std::string>> g_rpc_whitelists;
bool g_whitelist_by_default{false};

std::unique_ptr<HTTPRPCTimerInterface> g_http_rpc_timer_interface;

// Wallet requests on "/wallet/<name>" are served only when the program has a wallet component.
bool g_wallet_paths_served{false};

/** The hash of a message under an HMAC state that has its key but no input yet. */
std::string HmacSha256Hex(HmacSha256 keyed, std::string_view message)
{
    std::array<unsigned char, HmacSha256::OUTPUT_SIZE> out;
    keyed.Write(reinterpret_cast<const unsigned char*>(message.data()), message.size()).Finalize(out.data());
    return HexStrOf(out);
}

std::string HmacSha256Hex(const std::string& key, std::string_view message)
{
    return HmacSha256Hex(HmacSha256{reinterpret_cast<const unsigned char*>(key.data()), key.size()}, message);
}

/** The compact JSON text and one line feed, appended in place. */
std::string JSONLine(const UniValue& value)
{
    std::string text;
    // Most replies fit: the text then grows in place instead of through a string of copies.
    text.reserve(1024);
    uv::AppendJSON(value, text);
    text.push_back('\n');
    return text;
}

bool MatchBasicAuthorization(const std::string& header, JSONRPCRequest& jreq)
{
    if (!header.starts_with("Basic ")) return false;
    std::optional<std::vector<unsigned char>> decoded{Base64Decode(TrimStringView(std::string_view{header}.substr(6)))};
    if (!decoded) return false;
    std::string user_pass{decoded->begin(), decoded->end()};
    WipeMemory(decoded->data(), decoded->size());
    if (const size_t colon{user_pass.find(':')}; colon != std::string::npos) jreq.auth_user = user_pass.substr(0, colon);
    const bool match{MatchHashedCredentials(user_pass, jreq.wallet_restriction)};
    // The password in plain text lives no longer than the check.
    WipeMemory(user_pass.data(), user_pass.size());
    return match;
}

/** A text that may hold a secret, wiped however the scope ends. */
struct WipedOnExit {
    std::string& text;
    ~WipedOnExit() { WipeMemory(text.data(), text.size()); }
};

/**
 * A body from this size on leaves the C library's allocator holding memory it does not give back
 * by itself: the millions of small blocks of a large request's values stay in its per-size lists,
 * and the heap they sit in is not shrunk. The memory is given back once the request is done with.
 */
constexpr size_t LARGE_BODY{1 << 20};

void ReleaseFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace

bool CheckBasicAuthorization(std::string& header, JSONRPCRequest& jreq)
{
    // So does its encoded form, however the check ends.
    const WipedOnExit wipe{header};
    return MatchBasicAuthorization(header, jreq);
}

bool TimingResistantEqual(std::string_view a, std::string_view b)
{
    if (b.empty()) return a.empty();
    size_t accumulator{a.size() ^ b.size()};
    // b's position wraps around without a division per byte; the work is the same whatever the texts hold.
    for (size_t i{0}, j{0}; i < a.size(); ++i) {
        accumulator |= static_cast<size_t>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[j]));
        j = j + 1 == b.size() ? 0 : j + 1;
    }
    return accumulator == 0;
}

bool ParseRpcAuthLine(const std::string& line)
{
    std::vector<std::string> fields{SplitToStrings(line, ':')};
    if (fields.size() < 2 || fields.size() > 3) return false;
    const std::vector<std::string> salt_hmac{SplitToStrings(fields[1], '$')};
    if (salt_hmac.size() != 2) return false;
    fields.erase(fields.begin() + 1);
    fields.insert(fields.begin() + 1, salt_hmac.begin(), salt_hmac.end());
    AddCredential(std::move(fields));
    return true;
}

bool MatchHashedCredentials(const std::string& user_pass, std::string& wallet_restriction)
{
    const size_t colon{user_pass.find(':')};
    if (colon == std::string::npos) return false;
    const std::string_view user{std::string_view{user_pass}.substr(0, colon)};
    const std::string_view pass{std::string_view{user_pass}.substr(colon + 1)};
    for (const auto& [fields, keyed] : g_rpc_credentials) {
        if (!TimingResistantEqual(fields[0], user)) continue;
        if (TimingResistantEqual(HmacSha256Hex(keyed, pass), fields[2])) {
            wallet_restriction = fields.size() > 3 ? fields[3] : std::string{};
            return true;
        }
    }
    return false;
}

std::set<std::string> GetRPCWhitelistForUser(const std::string& user)
{
    if (const auto it = g_rpc_whitelists.find(user); it != g_rpc_whitelists.end()) return it->second;
    if (g_whitelist_by_default) return {};
    const std::vector<std::string> names{g_rpc_command_table.ListCommandNames()};
    return {names.begin(), names.end()};
}

namespace {
/** A credential option's text; a negated one has none (its text "0" would be a password). */
std::string CredentialOption(const std::string& name)
{
    return g_process_args.IsOptionNegated(name) ? std::string{} : g_process_args.GetStringOption(name, "");
}
} // namespace

bool InitRPCAuthentication()
{
    g_rpc_credentials.clear();
    g_rpc_whitelists.clear();

    std::string user_colon_pass;
    if (CredentialOption("-rpcpassword").empty()) {
        std::optional<fs::perms> cookie_perms;
        const std::optional<std::string> perm_text{g_process_args.GetOptionalString("-rpccookieperms")};
        if (perm_text && *perm_text != "" && *perm_text != "0" && *perm_text != "1") {
            cookie_perms = ParsePermissionText(*perm_text);
            if (!cookie_perms) {
                LogError("Invalid -rpccookieperms=%s; must be one of 'owner', 'group', or 'all'.", *perm_text);
                return false;
            }
        }
        if (!GenerateAuthCookie(&user_colon_pass, {cookie_perms, perm_text.has_value()})) return false;
        if (user_colon_pass.empty()) {
            LogInfo("RPC authentication cookie file generation is disabled.");
        } else {
            LogInfo("Using random cookie authentication.");
        }
    } else {
        LogInfo("Using rpcuser/rpcpassword authentication.");
        LogWarning("The use of rpcuser/rpcpassword is less secure, because credentials are configured in plain text. It is recommended that locally-run instances switch to cookie-based auth, or otherwise to use hashed rpcauth credentials. See share/rpcauth in the source directory for more information.");
        user_colon_pass = CredentialOption("-rpcuser") + ":" + CredentialOption("-rpcpassword");
    }

    if (!user_colon_pass.empty()) {
        std::vector<std::string> fields{SplitToStrings(user_colon_pass, ':')};
        std::fill(user_colon_pass.begin(), user_colon_pass.end(), '\0');
        if (fields.size() != 2) {
            for (std::string& f : fields) std::fill(f.begin(), f.end(), '\0');
            LogError("Unable to parse RPC credentials. The configured rpcuser or rpcpassword cannot contain a \":\".");
            return false;
        }
        std::array<unsigned char, 16> salt_bytes;
        GetStrongRandomBytes(salt_bytes);
        const std::string salt{HexStrOf(salt_bytes)};
        std::string hash{HmacSha256Hex(salt, fields[1])};
        std::fill(fields[1].begin(), fields[1].end(), '\0');
        AddCredential({fields[0], salt, std::move(hash)});
    }

    if (!g_process_args.IsOptionNegated("-rpcauth")) {
        const std::vector<std::string> auth_values{g_process_args.GetAllValues("-rpcauth")};
        const std::vector<std::string> auth_files{g_process_args.GetAllValues("-rpcauthfile")};
        if (!auth_values.empty() || !auth_files.empty()) LogInfo("Using rpcauth authentication.\n");
        for (const std::string& line : auth_values) {
            if (line.empty()) continue;
            if (!ParseRpcAuthLine(line)) {
                LogWarning("Invalid -rpcauth argument.");
                return false;
            }
        }
        for (const std::string& path : auth_files) {
            std::ifstream file{PathFromUtf8String(path)};
            if (!file.is_open()) {
                // A credential file that cannot be read would otherwise lock users out silently.
                LogWarning("Unable to open -rpcauthfile=%s; ignoring", path);
                continue;
            }
            std::string line;
            for (int line_number{1}; std::getline(file, line); ++line_number) {
                // Files written on other systems end their lines with CR-LF.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!ParseRpcAuthLine(line)) {
                    LogInfo("WARNING: Invalid line %s in -rpcauthfile=%s; ignoring\n", line_number, path);
                }
            }
        }
    }

    const std::vector<std::string> whitelist_values{g_process_args.GetAllValues("-rpcwhitelist")};
    g_whitelist_by_default = g_process_args.GetBoolOption("-rpcwhitelistdefault", !whitelist_values.empty());
    for (const std::string& value : whitelist_values) {
        const size_t colon{value.find(':')};
        const std::string user{value.substr(0, colon)};
        const bool had_entry{g_rpc_whitelists.count(user) != 0};
        std::set<std::string>& allowed = g_rpc_whitelists[user];
        if (colon == std::string::npos) continue;
        const std::vector<std::string> names{SplitToStrings(std::string_view{value}.substr(colon + 1), ", ")};
        std::set<std::string> new_list{names.begin(), names.end()};
        if (had_entry) {
            std::set<std::string> both;
            for (const std::string& name : new_list) {
                if (allowed.count(name)) both.insert(name);
            }
            new_list = std::move(both);
        }
        allowed = std::move(new_list);
    }
    return true;
}

namespace {

/** A reply decided while the request is served, sent once everything of the request is gone. */
struct PendingReply {
    int status{500};
    std::string body;
    bool json{false};
    bool ok{false};

    void Json(int code, std::string text)
    {
        status = code;
        body = std::move(text);
        json = true;
    }
    void WriteJSONRPCErrorReply(UniValue error, const JSONRPCRequest& jreq)
    {
        const int code{uv::GetInt32(error["code"])};
        int http_status{500};
        if (code == INVALID_REQUEST) {
            http_status = 400;
        } else if (code == METHOD_NOT_FOUND) {
            http_status = 404;
        }
        Json(http_status, JSONLine(MakeJSONRPCReply(NullUniValue, std::move(error), jreq.id, jreq.json_version)));
        ok = false;
    }
    void Send(HTTPRequest* req)
    {
        if (json) req->AddReplyHeader("Content-Type", "application/json");
        req->WriteReply(status, body);
    }
};

/**
 * Reads the body and runs the call or the batch. Whatever the request held, the pass phrases a
 * call may carry included, is wiped and freed when this returns: the reply goes only afterwards,
 * so a caller that has it knows no copy is left.
 */
void ServeBody(HTTPRequest* req, JSONRPCRequest& jreq, PendingReply& reply, bool& large_body)
{
    struct WipeParams {
        UniValue& params;
        ~WipeParams()
        {
            uv::WipeTexts(params);
            params = UniValue{};
        }
    } wipe_params{jreq.params};
    try {
        UniValue valRequest;
        const uv::TextsWipedOnExit wipe_request{valRequest};
        {
            std::string body{req->TakeBody()};
            const WipedOnExit wipe_body{body};
            large_body = body.size() >= LARGE_BODY;
            if (!uv::ReadJSON(body, valRequest)) throw MakeJSONRPCError(PARSE_ERROR, "Parse error");
        }
        jreq.uri = req->RequestURI();

        const auto whitelist = g_rpc_whitelists.find(jreq.auth_user);
        const bool user_has_whitelist{whitelist != g_rpc_whitelists.end()};
        if (!user_has_whitelist && g_whitelist_by_default) {
            LogWarning("RPC User %s not allowed to call any methods", jreq.auth_user);
            reply.status = 403;
            return;
        }
        // The commands learn what the caller may call from the request, never from this layer.
        if (user_has_whitelist) jreq.allowed_methods = std::make_shared<const std::set<std::string>>(whitelist->second);

        UniValue result;
        if (valRequest.isObject()) {
            jreq.parse(std::move(valRequest));
            if (user_has_whitelist && !whitelist->second.count(jreq.method)) {
                // The name is the caller's text: a line break in it would forge log lines.
                LogWarning("RPC User %s not allowed to call method %s", jreq.auth_user, SanitizeToSafeChars(jreq.method));
                reply.status = 403;
                return;
            }
            // The request is not read again but for its id and dialect: its parameters may be taken over.
            result = ExecuteJSONRPCRequest(std::move(jreq), /*catch_errors=*/jreq.json_version == JSONRPCProtocolVersion::V2_0);
            if (jreq.IsNotification()) {
                reply.status = 204;
                reply.ok = true;
                return;
            }
        } else if (valRequest.isArray()) {
            if (user_has_whitelist) {
                // Every element is checked before any of them runs.
                for (const UniValue& request : valRequest.getValues()) {
                    if (!request.isObject()) throw MakeJSONRPCError(INVALID_REQUEST, "Invalid Request object");
                    const std::string& method{uv::GetStr(request["method"])};
                    if (!whitelist->second.count(method)) {
                        LogWarning("RPC User %s not allowed to call method %s", jreq.auth_user, SanitizeToSafeChars(method));
                        reply.status = 403;
                        return;
                    }
                }
            }
            result = UniValue(UniValue::VARR);
            for (const UniValue& request : valRequest.getValues()) {
                // Each element starts from the connection's record: an element that fails to parse
                // must not answer with the id (or as the notification) of the element before it.
                JSONRPCRequest element{jreq};
                const uv::TextsWipedOnExit wipe_element{element.params};
                UniValue response;
                try {
                    // The batch is not read again once its elements are parsed: each gives its
                    // parameters up (the library hands its elements out only as const references,
                    // but they are the batch's own objects).
                    element.parse(std::move(const_cast<UniValue&>(request)));
                    response = ExecuteJSONRPCRequest(std::move(element), /*catch_errors=*/true);
                } catch (UniValue& e) {
                    response = MakeJSONRPCReply(NullUniValue, std::move(e), element.id, element.json_version);
                } catch (const std::exception& e) {
                    response = MakeJSONRPCReply(NullUniValue, MakeJSONRPCError(PARSE_ERROR, e.what()), element.id,
                                                element.json_version);
                }
                if (!element.IsNotification()) result.push_back(std::move(response));
            }
            if (result.empty() && !valRequest.empty()) {
                reply.status = 204;
                reply.ok = true;
                return;
            }
        } else {
            throw MakeJSONRPCError(PARSE_ERROR, "Top-level object parse error");
        }

        reply.Json(200, JSONLine(result));
        reply.ok = true;
    } catch (UniValue& e) {
        reply.WriteJSONRPCErrorReply(std::move(e), jreq);
    } catch (const std::exception& e) {
        reply.WriteJSONRPCErrorReply(MakeJSONRPCError(PARSE_ERROR, e.what()), jreq);
    }
}

} // namespace

bool HTTPReq_JSONRPC(const std::any& context, HTTPRequest* req)
{
    if (req->GetMethodKind() != HTTPRequest::POST) {
        req->WriteReply(405, "JSONRPC server handles only POST requests");
        return false;
    }
    auto [has_auth, auth_header] = req->FindRequestHeader("authorization");
    if (!has_auth) {
        req->AddReplyHeader("WWW-Authenticate", WWW_AUTH_HEADER_DATA);
        req->WriteReply(401);
        return false;
    }

    PendingReply reply;
    bool large_body{false};
    {
        JSONRPCRequest jreq;
        jreq.context = context;
        jreq.peer_address = req->PeerService().ToAddressPortString();
        const bool authorized{CheckBasicAuthorization(auth_header, jreq)};
        req->WipeRequestHeader("authorization");
        if (!authorized) {
            LogWarning("ThreadRPCServer incorrect password attempt from %s", jreq.peer_address);
            // Slows down password guessing.
            SleepUninterruptible(std::chrono::milliseconds{250});
            req->AddReplyHeader("WWW-Authenticate", WWW_AUTH_HEADER_DATA);
            req->WriteReply(401);
            return false;
        }
        ServeBody(req, jreq, reply, large_body);
    }
    // Everything of a large request is freed by now: its memory is given back before the reply.
    if (large_body) ReleaseFreedMemory();
    reply.Send(req);
    return reply.ok;
}

bool StartHTTPRPC(const std::any& context, bool serve_wallet_paths)
{
    LogDebug(VXLog::LogFlags::RPC, "Starting HTTP RPC server\n");
    if (!InitRPCAuthentication()) return false;

    const HTTPRequestHandler handler{[context](HTTPRequest* req, const std::string&) { return HTTPReq_JSONRPC(context, req); }};
    RegisterHTTPHandler("/", true, handler);
    g_wallet_paths_served = serve_wallet_paths;
    if (g_wallet_paths_served) RegisterHTTPHandler("/wallet/", false, handler);

    event_base* eventBase{CurrentEventBase()};
    Assert(eventBase);
    g_http_rpc_timer_interface = std::make_unique<HTTPRPCTimerInterface>(eventBase);
    SetRPCTimerInterface(g_http_rpc_timer_interface.get());
    return true;
}

void InterruptHTTPRPC()
{
    LogDebug(VXLog::LogFlags::RPC, "Interrupting HTTP RPC server\n");
}

void StopHTTPRPC()
{
    LogDebug(VXLog::LogFlags::RPC, "Stopping HTTP RPC server\n");
    UnregisterHTTPHandler("/", true);
    if (g_wallet_paths_served) UnregisterHTTPHandler("/wallet/", false);
    g_wallet_paths_served = false;
    if (g_http_rpc_timer_interface) {
        ClearRPCTimerInterface(g_http_rpc_timer_interface.get());
        g_http_rpc_timer_interface.reset();
    }
}
