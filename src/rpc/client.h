// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_CLIENT_H
#define VESSARO_RPC_CLIENT_H

#include <univalue.h>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/** One parameter whose command-line text is read as JSON rather than sent as a string. */
struct RpcArgConversionRow {
    std::string method_name;
    int param_index;
    std::string param_name;
    //! Text that is not valid JSON goes out as a string instead of failing.
    bool string_fallback{false};
};

/** Every converted parameter, by method, in table order. */
extern const std::vector<RpcArgConversionRow> RPC_ARG_CONVERSION_ROWS;

/** The conversion rows looked up by position and by name; the first row of a key decides. */
class RpcArgConversionTable
{
public:
    explicit RpcArgConversionTable(std::span<const RpcArgConversionRow> rows);

    /** Nothing when the parameter is not converted; otherwise its string_fallback flag. */
    std::optional<bool> FindByIndex(const std::string& method, int index) const;
    std::optional<bool> FindByName(const std::string& method, const std::string& name) const;

    size_t IndexKeyCount() const { return by_index.size(); }
    size_t NameKeyCount() const { return by_name.size(); }

private:
    std::map<std::pair<std::string, int>, bool> by_index;
    std::map<std::pair<std::string, std::string>, bool> by_name;
};

extern const RpcArgConversionTable g_rpc_arg_conversion_table;

/** The argument text read as one JSON value; with string_fallback a text that is no JSON becomes a
 *  string, otherwise it throws std::runtime_error "Error parsing JSON: <text>". */
UniValue ParseJsonArgValue(std::string_view text, bool string_fallback);

/** Positional parameters: listed positions read as JSON, every other argument a string. */
UniValue ConvertRpcArgs(const std::string& method, const std::vector<std::string>& args);

/** Named parameters from "name=value" texts; texts without "=" are collected under "args". */
UniValue ConvertNamedRpcArgs(const std::string& method, const std::vector<std::string>& args);

#endif // VESSARO_RPC_CLIENT_H
