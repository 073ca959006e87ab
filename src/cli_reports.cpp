// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <cli_reports.h>

#include <common/args.h>
#include <consensus/amount.h>
#include <rpc/client.h>
#include <rpc/request.h>
#include <rpc/univalue_helpers.h>
#include <tinyformat.h>
#include <util/strencodings.h>
#include <util/string.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

// Printed only in the fee rate lines of FormatGetinfoResult; the JSON results carry no unit.
constexpr const char* CURRENCY_UNIT{"VSR"};
// Kept as text because PrepareGenerateArgs puts it among the command-line arguments and also
// prints it in its error message.
constexpr const char* DEFAULT_NBLOCKS{"1"};

/** The reply a report handler builds itself. */
UniValue MakeReply(UniValue result)
{
    // The error member is null, so code that tests "error" on this reply takes it as a success.
    return MakeJSONRPCReply(std::move(result), NullUniValue, UniValue{1}, JSONRPCProtocolVersion::V2_0);
}

/** A member's text for the -getinfo lines: strings unquoted, numbers as received, else empty. */
std::string TextOf(const UniValue& value)
{
    // getValStr gives a number's text as it was received, so an amount such as 0.10000000 keeps
    // its trailing zeros instead of passing through a double.
    if (value.isStr() || value.isNum() || value.isBool()) return value.getValStr();
    return "";
}

} // namespace

// Packs four calls into one batch. Each ID_* constant is the request id here and the vector index
// in HandleReply, so the values must stay within 0 to 3 and distinct.
UniValue GetinfoRequestHandler::BuildRequest(const std::string&, const std::vector<std::string>& args)
{
    if (!args.empty()) throw std::runtime_error("-getinfo takes no arguments");
    UniValue batch{UniValue::VARR};
    batch.push_back(MakeJSONRPCRequest("getnetworkinfo", NullUniValue, UniValue{ID_NETWORKINFO}));
    batch.push_back(MakeJSONRPCRequest("getblockchaininfo", NullUniValue, UniValue{ID_BLOCKCHAININFO}));
    batch.push_back(MakeJSONRPCRequest("getwalletinfo", NullUniValue, UniValue{ID_WALLETINFO}));
    batch.push_back(MakeJSONRPCRequest("getbalances", NullUniValue, UniValue{ID_BALANCES}));
    return batch;
}

// Merges the batch into one flat object, whose keys FormatGetinfoResult later looks up by name.
// Renaming a key here silently blanks or drops its line there.
UniValue GetinfoRequestHandler::HandleReply(const UniValue& batch_in)
{
    // Replies are put in id order first, because everything below picks them by ID_* index and not
    // by arrival.
    std::vector<UniValue> batch{OrderBatchReplies(batch_in)};
    // A server that answers fewer calls leaves the missing ones without result.
    batch.resize(std::max<size_t>(batch.size(), 4));
    // The node and chain calls are essential: if either failed, its whole reply is passed on in
    // place of a summary. The two wallet calls get no such test, so -getinfo still works on a
    // server without a wallet.
    if (!find_value(batch[ID_NETWORKINFO], "error").isNull()) return batch[ID_NETWORKINFO];
    if (!find_value(batch[ID_BLOCKCHAININFO], "error").isNull()) return batch[ID_BLOCKCHAININFO];

    const UniValue& network{find_value(batch[ID_NETWORKINFO], "result")};
    const UniValue& chain{find_value(batch[ID_BLOCKCHAININFO], "result")};
    UniValue summary{UniValue::VOBJ};
    summary.pushKV("version", find_value(network, "version"));
    summary.pushKV("blocks", find_value(chain, "blocks"));
    summary.pushKV("headers", find_value(chain, "headers"));
    summary.pushKV("verificationprogress", find_value(chain, "verificationprogress"));
    summary.pushKV("timeoffset", find_value(network, "timeoffset"));
    UniValue connections{UniValue::VOBJ};
    connections.pushKV("in", find_value(network, "connections_in"));
    connections.pushKV("out", find_value(network, "connections_out"));
    connections.pushKV("total", find_value(network, "connections"));
    summary.pushKV("connections", connections);
    summary.pushKV("networks", find_value(network, "networks"));
    summary.pushKV("difficulty", find_value(chain, "difficulty"));
    summary.pushKV("chain", find_value(chain, "chain"));
    const UniValue& wallet{find_value(batch[ID_WALLETINFO], "result")};
    // A null result, from a failed or padded reply, leaves out the whole wallet group. The
    // formatter uses the presence of "has_wallet" to decide whether to print it.
    if (!wallet.isNull()) {
        summary.pushKV("has_wallet", true);
        summary.pushKV("keypoolsize", find_value(wallet, "keypoolsize"));
        summary.pushKV("walletname", find_value(wallet, "walletname"));
        // Added only when the wallet reports it, so that a missing value does not become a null
        // member in the JSON.
        if (!find_value(wallet, "unlocked_until").isNull()) {
            summary.pushKV("unlocked_until", find_value(wallet, "unlocked_until"));
        }
        summary.pushKV("paytxfee", find_value(wallet, "paytxfee"));
    }
    const UniValue& balances{find_value(batch[ID_BALANCES], "result")};
    if (!balances.isNull()) summary.pushKV("balance", find_value(find_value(balances, "mine"), "trusted"));
    summary.pushKV("relayfee", find_value(network, "relayfee"));
    summary.pushKV("warnings", find_value(network, "warnings"));
    return MakeReply(summary);
}

UniValue AddrinfoRequestHandler::BuildRequest(const std::string&, const std::vector<std::string>& args)
{
    if (!args.empty()) throw std::runtime_error("-addrinfo takes no arguments");
    // The count 0 asks for every known address, since HandleReply tallies whatever the server
    // returns.
    return MakeJSONRPCRequest("getnodeaddresses", ConvertRpcArgs("getnodeaddresses", {"0"}), UniValue{1});
}

// Counts the returned addresses per network. An empty list is valid and gives zero for each
// network.
UniValue AddrinfoRequestHandler::HandleReply(const UniValue& reply)
{
    if (!find_value(reply, "error").isNull()) return reply;
    static constexpr std::array<std::string_view, 7> NETWORKS{"not_publicly_routable", "ipv4", "ipv6", "onion",
                                                              "i2p", "cjdns", "internal"};
    const UniValue& nodes{find_value(reply, "result")};
    const std::vector<UniValue>& entries{uv::GetValues(nodes)};
    // Only the first entry is tested, as a server that omits "network" omits it throughout.
    // Without this test an old server would fail later with a less helpful message.
    if (!entries.empty() && find_value(entries.front(), "network").isNull()) {
        throw std::runtime_error("-addrinfo requires vessarod server to be running v0.21.1.tolvy or newer");
    }
    std::array<uint64_t, NETWORKS.size()> counts{};
    for (const UniValue& node : entries) {
        const std::string& network{uv::GetStr(find_value(node, "network"))};
        const auto it{std::find(NETWORKS.begin(), NETWORKS.end(), network)};
        // A network name that is not in the table is skipped and so does not reach the total
        // either.
        if (it != NETWORKS.end()) ++counts[static_cast<size_t>(it - NETWORKS.begin())];
    }
    UniValue known{UniValue::VOBJ};
    uint64_t total{0};
    // Runs over indexes 1 to 5, leaving out "not_publicly_routable" and "internal" at the two
    // ends. With 3 ipv4, 2 onion and 1 internal address, the total is 5. The order of NETWORKS
    // therefore matters: both excluded names must stay first and last.
    for (size_t i = 1; i + 1 < NETWORKS.size(); ++i) {
        known.pushKV(std::string{NETWORKS[i]}, counts[i]);
        total += counts[i];
    }
    known.pushKV("total", total);
    UniValue result{UniValue::VOBJ};
    result.pushKV("addresses_known", known);
    return MakeReply(result);
}

UniValue GenerateToAddressRequestHandler::BuildRequest(const std::string&, const std::vector<std::string>& args)
{
    // Expects arguments already arranged by PrepareGenerateArgs, with the address second; at()
    // throws when it is absent. The address is kept in the handler because HandleReply shows it
    // next to the block hashes, so the same handler object must serve both calls.
    m_address = args.at(1);
    return MakeJSONRPCRequest("generatetoaddress", ConvertRpcArgs("generatetoaddress", args), UniValue{1});
}

UniValue GenerateToAddressRequestHandler::HandleReply(const UniValue& reply)
{
    uv::CheckType(reply, UniValue::VOBJ);
    UniValue result{UniValue::VOBJ};
    result.pushKV("address", m_address);
    result.pushKV("blocks", find_value(reply, "result"));
    return MakeReply(result);
}

// Returns the complete reply, not the bare address, so the caller has to look at "error" before
// using "result".
UniValue FetchNewAddress()
{
    DefaultRequestHandler handler;
    return CallRpcServer(handler, "getnewaddress", {}, RpcWalletName(g_process_args));
}

// Turns the user's "nblocks maxtries" into the RPC order "nblocks address maxtries". For example
// {"5", "1000"} becomes {"5", address, "1000"}, and an empty list becomes {"1", address}.
void PrepareGenerateArgs(const std::string& address, std::vector<std::string>& args)
{
    if (args.size() > 2) throw std::runtime_error("too many arguments (maximum 2 for nblocks and maxtries)");
    if (args.empty()) {
        args.emplace_back(DEFAULT_NBLOCKS);
    } else if (args[0] == "0") {
        throw std::runtime_error(tinyformat::formatString(
            "the first argument (number of blocks to generate, default: %s) must be an integer value greater than zero",
            DEFAULT_NBLOCKS));
    }
    // Inserting at position 1 needs at least one element, which the default added above guarantees
    // for an empty list.
    args.insert(args.begin() + 1, address);
}

// Extends the -getinfo result with one balance per loaded wallet and their sum. It must run before
// FormatGetinfoResult, which turns the object into plain text.
void AddWalletBalances(UniValue& result)
{
    DefaultRequestHandler handler;
    const UniValue listwallets{CallRpcServer(handler, "listwallets", {}, std::nullopt)};
    // The balances are an optional extra, so a failed listwallets leaves the result as it was.
    if (!find_value(listwallets, "error").isNull()) return;
    const UniValue& wallets{find_value(listwallets, "result")};
    // With one wallet or none, the single "balance" member from HandleReply already says
    // everything.
    if (wallets.size() <= 1) return;

    UniValue balances{UniValue::VOBJ};
    CAmount total{0};
    for (const UniValue& wallet : uv::GetValues(wallets)) {
        const std::string& name{uv::GetStr(wallet)};
        // Passing the name directs the call to that wallet; listwallets above is sent without one.
        const UniValue reply{CallRpcServer(handler, "getbalances", {}, name)};
        // A wallet that cannot answer is left out of both the list and the total, and the others
        // are still shown.
        if (!find_value(reply, "error").isNull()) continue;
        const UniValue& trusted{find_value(find_value(find_value(reply, "result"), "mine"), "trusted")};
        int64_t amount{0};
        // Parses the decimal text into integer units with 8 decimals, so "1.5" becomes 150000000
        // and no floating-point rounding enters the sum. A missing balance has empty text and ends
        // up here as "Invalid amount".
        if (!ParseFixedPointNumber(trusted.getValStr(), 8, &amount)) throw std::runtime_error("Invalid amount");
        if (!MoneyRange(amount)) throw std::runtime_error("Amount out of range");
        // Each balance is within the money range, but a server may list any number of wallets.
        if (total > std::numeric_limits<CAmount>::max() - amount) throw std::runtime_error("Amount out of range");
        total += amount;
        balances.pushKV(name, trusted);
    }
    result.pushKV("balances", balances);
    // Negating in unsigned arithmetic is defined for every int64_t value, whereas negating the
    // smallest signed value would overflow.
    const uint64_t magnitude{total < 0 ? 0 - static_cast<uint64_t>(total) : static_cast<uint64_t>(total)};
    UniValue total_value;
    // Whole coins and remainder are printed separately, the latter padded to 8 digits. With COIN
    // at 100000000, 5000000 gives "0.05000000". setNumStr stores this text as a JSON number
    // without changing its digits.
    total_value.setNumStr(tinyformat::formatString("%s%d.%08d", total < 0 ? "-" : "", magnitude / COIN, magnitude % COIN));
    result.pushKV("total_balance", total_value);
}

// Draws one cell per 5%, with both loops rounding up: 0.5 gives 10 filled and 10 empty cells,
// while 0.52 gives 11 and 10.
std::string GetinfoProgressBar(double progress)
{
    static const std::string COMPLETE{"\xE2\x96\x92"};   // U+2592
    static const std::string INCOMPLETE{"\xE2\x96\x91"}; // U+2591
    // Written as a negation so that NaN, like any progress from 0.99 upwards, yields no bar.
    if (!(progress < 0.99)) return "";
    std::string bar;
    // A negative progress skips both loops and returns just the space.
    if (progress >= 0) {
        for (int i = 0; i < progress / 0.05; ++i) bar += COMPLETE;
        for (int i = 0; i < (1 - progress) / 0.05; ++i) bar += INCOMPLETE;
    }
    return bar + " ";
}

// Replaces the result object with one string holding the whole report. An object with an "error"
// member that is not null is left untouched.
void FormatGetinfoResult(UniValue& result)
{
    if (!find_value(result, "error").isNull()) return;
    // These stay empty when colour is off, so the format strings below serve both cases.
    std::string reset, green, blue, yellow, magenta, cyan;
    {
        // "auto" (also when -color is not given) colours only a terminal.
        const std::string color{g_process_args.GetStringOption("-color", "auto")};
        if (color == "always" || (color == "auto" && isatty(STDOUT_FILENO) == 1)) {
            reset = "\x1B[0m";
            green = "\x1B[32m";
            blue = "\x1B[34m";
            yellow = "\x1B[33m";
            magenta = "\x1B[35m";
            cyan = "\x1B[36m";
        } else if (color != "auto" && color != "never") {
            throw std::runtime_error("Invalid value for -color option. Valid values: always, auto, never.");
        }
    }
    // The explicit return type matters: without it the lambda would return by value and copy each
    // member, including whole arrays.
    const auto member{[&](const char* name) -> const UniValue& { return find_value(result, name); }};
    // A wallet may have an empty name; it is shown as a pair of quotes so that the line does not
    // look cut off.
    const auto shown_name{[](const std::string& name) { return name.empty() ? std::string{"\"\""} : name; }};

    std::string text;
    text += tinyformat::formatString("%sChain: %s%s\n", blue, TextOf(member("chain")), reset);
    text += tinyformat::formatString("Blocks: %s\n", TextOf(member("blocks")));
    text += tinyformat::formatString("Headers: %s\n", TextOf(member("headers")));
    const double progress{uv::GetReal(member("verificationprogress"))};
    text += tinyformat::formatString("Verification progress: %s%.4f%%\n", GetinfoProgressBar(progress), progress * 100);
    text += tinyformat::formatString("Difficulty: %s\n\n", TextOf(member("difficulty")));
    const UniValue& connections{member("connections")};
    text += tinyformat::formatString("%sNetwork: in %s, out %s, total %s%s\n", green, TextOf(find_value(connections, "in")),
                                     TextOf(find_value(connections, "out")), TextOf(find_value(connections, "total")),
                                     reset);
    text += tinyformat::formatString("Version: %s\n", TextOf(member("version")));
    text += tinyformat::formatString("Time offset (s): %s\n", TextOf(member("timeoffset")));

    // Groups networks by shared proxy, in order of first appearance. If ipv4 and ipv6 use proxy P
    // and onion uses Q, the line reads "P (ipv4, ipv6), Q (onion)". A vector of pairs keeps that
    // order where a map would sort by proxy.
    std::vector<std::pair<std::string, std::vector<std::string>>> proxies;
    const UniValue& networks{member("networks")};
    if (networks.isArray()) {
        for (const UniValue& network : networks.getValues()) {
            const std::string proxy{TextOf(find_value(network, "proxy"))};
            if (proxy.empty()) continue;
            auto it{std::find_if(proxies.begin(), proxies.end(), [&](const auto& p) { return p.first == proxy; })};
            // Inserting may reallocate the vector, so the iterator is taken anew from insert's
            // return value.
            if (it == proxies.end()) it = proxies.insert(proxies.end(), {proxy, {}});
            it->second.push_back(TextOf(find_value(network, "name")));
        }
    }
    std::vector<std::string> proxy_texts;
    for (const auto& [proxy, names] : proxies) proxy_texts.push_back(tinyformat::formatString("%s (%s)", proxy, Join(names, ", ")));
    text += tinyformat::formatString("Proxies: %s\n", proxy_texts.empty() ? std::string{"n/a"} : Join(proxy_texts, ", "));
    text += tinyformat::formatString("Min tx relay fee rate (%s/kvB): %s\n\n", CURRENCY_UNIT, TextOf(member("relayfee")));

    if (!member("has_wallet").isNull()) {
        text += tinyformat::formatString("%sWallet: %s%s\n", magenta, shown_name(TextOf(member("walletname"))), reset);
        text += tinyformat::formatString("Keypool size: %s\n", TextOf(member("keypoolsize")));
        // Mirrors HandleReply, which adds this member only for wallets that report it.
        if (!member("unlocked_until").isNull()) {
            text += tinyformat::formatString("Unlocked until: %s\n", TextOf(member("unlocked_until")));
        }
        text += tinyformat::formatString("Transaction fee rate (-paytxfee) (%s/kvB): %s\n\n", CURRENCY_UNIT,
                                         TextOf(member("paytxfee")));
    }
    if (!member("balance").isNull()) {
        text += tinyformat::formatString("%sBalance:%s %s\n\n", cyan, reset, TextOf(member("balance")));
    }
    // Present only when AddWalletBalances found more than one wallet.
    const UniValue& balances{member("balances")};
    if (!balances.isNull()) {
        text += tinyformat::formatString("%sBalances%s\n", cyan, reset);
        // The column is at least 10 wide, the length of "0.00000000", and grows to the longest
        // balance so that the amounts line up on the right.
        size_t width{10};
        for (const UniValue& balance : uv::GetValues(balances)) width = std::max(width, TextOf(balance).size());
        const std::vector<std::string>& names{uv::GetKeys(balances)};
        for (size_t i = 0; i < names.size(); ++i) {
            // Keys and values of a UniValue object share the same index, which pairs each amount
            // with its wallet name.
            text += tinyformat::formatString("%*s %s\n", static_cast<int>(width), TextOf(balances[i]), shown_name(names[i]));
        }
        text += "\n";
        text += tinyformat::formatString("%sTotal balance:%s %s\n\n", cyan, reset, TextOf(member("total_balance")));
    }
    const std::string warnings{TextOf(member("warnings"))};
    text += tinyformat::formatString("%sWarnings:%s %s", yellow, reset, warnings.empty() ? std::string{"(none)"} : warnings);
    // This must come last: connections, networks and balances are references into result, and the
    // assignment destroys what they refer to.
    result = UniValue{text};
}
