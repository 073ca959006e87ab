// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/request.h>

#include <common/args.h>
#include <crypto/hex_base.h>
#include <logging.h>
#include <random.h>
#include <rpc/univalue_helpers.h>
#include <util/fs_helpers.h>
#include <util/strencodings.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

UniValue MakeJSONRPCReply(UniValue result, UniValue error, const std::optional<UniValue>& id,
                          JSONRPCProtocolVersion version)
{
    // Every member is new; the result, which may be a large object, is moved in, not copied.
    UniValue reply(UniValue::VOBJ);
    reply.reserve(3);
    if (version == JSONRPCProtocolVersion::V2_0) uv::PushKVEnd(reply, "jsonrpc", UniValue{UniValue::VSTR, "2.0"});
    if (error.isNull()) {
        uv::PushKVEnd(reply, "result", std::move(result));
        if (version == JSONRPCProtocolVersion::LEGACY_1_0) uv::PushKVEnd(reply, "error", NullUniValue);
    } else {
        if (version == JSONRPCProtocolVersion::LEGACY_1_0) uv::PushKVEnd(reply, "result", NullUniValue);
        uv::PushKVEnd(reply, "error", std::move(error));
    }
    if (id.has_value()) uv::PushKVEnd(reply, "id", *id);
    return reply;
}

UniValue MakeJSONRPCError(int code, const std::string& message)
{
    UniValue error(UniValue::VOBJ);
    error.pushKV("code", code);
    error.pushKV("message", message);
    return error;
}

UniValue MakeJSONRPCRequest(const std::string& method, const UniValue& params, const UniValue& id)
{
    UniValue request(UniValue::VOBJ);
    request.pushKV("method", method);
    request.pushKV("params", params);
    request.pushKV("id", id);
    request.pushKV("jsonrpc", "2.0");
    return request;
}

std::vector<UniValue> OrderBatchReplies(const UniValue& batch)
{
    if (!batch.isArray()) throw std::runtime_error{"Batch must be an array"};
    const size_t n{batch.size()};
    std::vector<UniValue> out(n);
    for (const UniValue& reply : batch.getValues()) {
        if (!reply.isObject()) throw std::runtime_error{"Batch member must be an object"};
        const uint32_t pos{static_cast<uint32_t>(uv::GetInt32(reply["id"]))};
        if (pos >= n) throw std::runtime_error{"Batch member id is larger than batch size"};
        out[pos] = reply;
    }
    return out;
}

JSONRPCRequest JSONRPCRequest::CopyWithoutParams() const
{
    // Every member of the class but `params` (a member added to the class belongs here too).
    JSONRPCRequest copy;
    copy.id = id;
    copy.method = method;
    copy.mode = mode;
    copy.uri = uri;
    copy.auth_user = auth_user;
    copy.wallet_restriction = wallet_restriction;
    copy.allowed_methods = allowed_methods;
    copy.peer_address = peer_address;
    copy.context = context;
    copy.json_version = json_version;
    return copy;
}

void JSONRPCRequest::parse(const UniValue& request)
{
    const UniValue* given{ParseAllButParams(request)};
    params = given ? *given : UniValue{UniValue::VARR};
}

void JSONRPCRequest::parse(UniValue&& request)
{
    const UniValue* given{ParseAllButParams(request)};
    // The parameters are most of a large request: the caller gives the request up, so they are
    // taken over instead of copied. The library hands its members out only as const references,
    // but they are the request's own objects.
    params = given ? std::move(const_cast<UniValue&>(*given)) : UniValue{UniValue::VARR};
}

const UniValue* JSONRPCRequest::ParseAllButParams(const UniValue& request)
{
    if (!request.isObject()) throw MakeJSONRPCError(INVALID_REQUEST, "Invalid Request object");

    // The id is taken first, so that every later error reply carries it.
    if (request.exists("id")) {
        id = request["id"];
    } else {
        id.reset();
    }

    const UniValue& version = request["jsonrpc"];
    json_version = version.isStr() && version.getValStr() == "2.0" ? JSONRPCProtocolVersion::V2_0
                                                                    : JSONRPCProtocolVersion::LEGACY_1_0;

    const UniValue& method_value = request["method"];
    if (method_value.isNull()) throw MakeJSONRPCError(INVALID_REQUEST, "Missing method");
    if (!method_value.isStr()) throw MakeJSONRPCError(INVALID_REQUEST, "Method must be a string");
    method = method_value.getValStr();

    if (LogAcceptCategory(VXLog::LogFlags::RPC, VXLog::Level::Debug)) {
        const std::string safe_method{SanitizeToSafeChars(method)};
        if (g_log_peer_addresses.load()) {
            LogPrintLevel_(VXLog::LogFlags::RPC, VXLog::Level::Debug, false, "ThreadRPCServer method=%s user=%s peeraddr=%s\n",
                           safe_method, auth_user, peer_address);
        } else {
            LogPrintLevel_(VXLog::LogFlags::RPC, VXLog::Level::Debug, false, "ThreadRPCServer method=%s user=%s\n",
                           safe_method, auth_user);
        }
    }

    const UniValue& params_value = request["params"];
    if (params_value.isArray() || params_value.isObject()) return &params_value;
    if (params_value.isNull()) return nullptr;
    throw MakeJSONRPCError(INVALID_REQUEST, "Params must be an array or object");
}

// The cookie of this process, kept to recognise the file at shutdown.
static std::optional<std::string> g_own_cookie;

fs::path CookieFilePath(bool temp)
{
    fs::path path{g_process_args.GetPathOption("-rpccookiefile", COOKIE_FILE_DEFAULT)};
    if (path.empty()) return {};
    if (temp) path += ".tmp";
    if (path.is_absolute()) return path;
    return g_process_args.GetDataDirectory(/*net_specific=*/true) / path;
}

bool GenerateAuthCookie(std::string* cookie_out, std::pair<std::optional<fs::perms>, bool> cookie_perms)
{
    std::array<unsigned char, 32> rand_pwd;
    GetRandomBytes(rand_pwd);
    const std::string cookie{std::string{COOKIE_USER_NAME} + ":" + HexStrOf(rand_pwd)};

    const fs::path tmp_path{CookieFilePath(/*temp=*/true)};
    if (tmp_path.empty()) return true;

    std::error_code ec;
    fs::remove(tmp_path, ec);

    // The file holds a credential: it is created readable by the owner only, whatever the
    // process's file-creation mask, and then given the requested permissions.
    const int fd{::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (fd < 0) {
        LogWarning("Unable to open cookie authentication file %s for writing", PathToUtf8String(tmp_path));
        return false;
    }
    const mode_t mode{cookie_perms.first ? static_cast<mode_t>(*cookie_perms.first) & 07777 : mode_t{0600}};
    if (::fchmod(fd, mode) != 0) {
        ::close(fd);
        LogWarning("Unable to set permissions on cookie authentication file %s", PathToUtf8String(tmp_path));
        fs::remove(tmp_path, ec);
        return false;
    }
    size_t written{0};
    while (written < cookie.size()) {
        const ssize_t n{::write(fd, cookie.data() + written, cookie.size() - written)};
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    const bool closed{::close(fd) == 0};
    if (written != cookie.size() || !closed) {
        LogWarning("Unable to open cookie authentication file %s for writing", PathToUtf8String(tmp_path));
        fs::remove(tmp_path, ec);
        return false;
    }

    const fs::path path{CookieFilePath()};
    fs::remove(path, ec);
    if (!ReplaceFileByRename(tmp_path, path)) {
        LogWarning("Unable to rename cookie authentication file %s to %s", PathToUtf8String(tmp_path), PathToUtf8String(path));
        return false;
    }
    g_own_cookie = cookie;
    LogInfo("Generated RPC authentication cookie %s\n", PathToUtf8String(path));
    const fs::perms actual{fs::status(path, ec).permissions()};
    LogInfo("Permissions used for cookie%s: %s\n",
            cookie_perms.first && cookie_perms.second ? " (set by -rpccookieperms)" : "",
            SymbolicPermissionsText(actual));

    if (cookie_out) *cookie_out = cookie;
    return true;
}

bool ReadAuthCookie(std::string* cookie_out)
{
    const fs::path path{CookieFilePath()};
    if (path.empty()) return true;
    std::ifstream file{path};
    if (!file.is_open()) return false;
    std::string cookie;
    std::getline(file, cookie);
    if (cookie_out) *cookie_out = cookie;
    return true;
}

void DeleteAuthCookie()
{
    try {
        std::string cookie;
        if (ReadAuthCookie(&cookie) && g_own_cookie && cookie == *g_own_cookie) {
            fs::remove(CookieFilePath());
        }
    } catch (const fs::filesystem_error& e) {
        LogInfo("%s: Unable to remove random auth cookie file %s: %s\n", "DeleteAuthCookie",
                PathToUtf8String(e.path1()), FilesystemErrorText(e));
    }
}
