// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_REQUEST_H
#define VESSARO_RPC_REQUEST_H

#include <rpc/protocol.h>
#include <util/fs.h>

#include <univalue.h>

#include <any>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

enum class JSONRPCProtocolVersion {
    LEGACY_1_0 = 0,
    V2_0 = 1,
};

/** The reply object of one call in the dialect of its request; "id" only when the request had one. */
UniValue MakeJSONRPCReply(UniValue result, UniValue error, const std::optional<UniValue>& id,
                          JSONRPCProtocolVersion version);
/** The error object {"code", "message"}; commands throw it to fail. */
UniValue MakeJSONRPCError(int code, const std::string& message);
/** A client's request object, always of the 2.0 dialect. */
UniValue MakeJSONRPCRequest(const std::string& method, const UniValue& params, const UniValue& id);
/** The replies of a batch put at the positions named by their integer ids (client side). */
std::vector<UniValue> OrderBatchReplies(const UniValue& batch);

/** One RPC call. */
class JSONRPCRequest
{
public:
    std::optional<UniValue> id{UniValue{}};
    std::string method;
    UniValue params;
    enum RequestMode { EXECUTE = 0, DESCRIBE_HELP = 1, DESCRIBE_ARGS = 2 } mode{EXECUTE};
    std::string uri;
    std::string auth_user;
    /** Empty: unrestricted; "-": no wallet; otherwise the only wallet the caller may use. */
    std::string wallet_restriction{"-"};
    /** The methods the caller may call, as its transport allowed them; none: every method.
     *  Shared, so that the elements of a batch carry it without a copy each. */
    std::shared_ptr<const std::set<std::string>> allowed_methods;
    std::string peer_address;
    /** Holds a NodeContext pointer when the call comes from the node. */
    std::any context;
    JSONRPCProtocolVersion json_version{JSONRPCProtocolVersion::LEGACY_1_0};

    /** Reads id, version, method and params from a request object; throws an error object. */
    void parse(const UniValue& request);
    /** The same, taking the parameters over from the request instead of copying them. */
    void parse(UniValue&& request);
    /** A copy of every member but the parameters, which are left empty. */
    JSONRPCRequest CopyWithoutParams() const;
    bool IsNotification() const { return !id.has_value() && json_version == JSONRPCProtocolVersion::V2_0; }

private:
    /** Reads all but the params; returns the request's params value, or null when it has none. */
    const UniValue* ParseAllButParams(const UniValue& request);
};

// The authentication cookie.
inline constexpr const char* COOKIE_USER_NAME{"__cookie__"};
inline constexpr const char* COOKIE_FILE_DEFAULT{".cookie"};

/** The cookie file, or its temporary file; empty when cookie files are disabled. */
fs::path CookieFilePath(bool temp = false);
/**
 * Writes a fresh cookie. `cookie_perms` holds the permissions to give the file (none: owner only)
 * and whether they were set by -rpccookieperms. True also when cookie files are disabled (then
 * `cookie_out` is left alone); false, with a warning logged, when the file could not be written.
 */
bool GenerateAuthCookie(std::string* cookie_out, std::pair<std::optional<fs::perms>, bool> cookie_perms);
/** The first line of the cookie file. True without reading when cookie files are disabled. */
bool ReadAuthCookie(std::string* cookie_out);
/** Removes the cookie file when it still holds the cookie this process wrote. Never throws. */
void DeleteAuthCookie();

#endif // VESSARO_RPC_REQUEST_H
