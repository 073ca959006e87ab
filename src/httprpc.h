// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_HTTPRPC_H
#define VESSARO_HTTPRPC_H

#include <any>
#include <set>
#include <string>
#include <string_view>

class HTTPRequest;
class JSONRPCRequest;

/** Sets up authentication, registers the JSON-RPC handlers and the timer backend. */
bool StartHTTPRPC(const std::any& context, bool serve_wallet_paths = false);
void InterruptHTTPRPC();
void StopHTTPRPC();

/** Builds the credential list and the whitelists from the options; false stops the start-up. */
bool InitRPCAuthentication();
/** Parses one "user:salt$hash[:wallet]" line into the credential list; false appends nothing. */
bool ParseRpcAuthLine(const std::string& line);
/** Whether "user:password" matches a credential; sets the wallet restriction of the match. */
bool MatchHashedCredentials(const std::string& user_pass, std::string& wallet_restriction);
/** The methods a user may call. */
std::set<std::string> GetRPCWhitelistForUser(const std::string& user);
/**
 * Checks an Authorization header value ("Basic " and the Base64 of "user:password") against the
 * credentials, setting the caller's user name and wallet restriction. The header text, which
 * holds the password in an encoded form, is overwritten with zero bytes whatever the outcome.
 */
bool CheckBasicAuthorization(std::string& header, JSONRPCRequest& jreq);
/** Compares two texts in a time that does not depend on where they first differ. */
bool TimingResistantEqual(std::string_view a, std::string_view b);

/** Serves one JSON-RPC request (single or batch) on a worker thread. */
bool HTTPReq_JSONRPC(const std::any& context, HTTPRequest* req);

#endif // VESSARO_HTTPRPC_H
