// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <cli_netinfo.h>


#include <clientversion.h>
#include <common/args.h>
#include <rpc/request.h>
#include <rpc/univalue_helpers.h>
#include <tinyformat.h>
#include <util/chaintype.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/time.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace {

//! The oldest server whose getpeerinfo carries what the report reads.
constexpr int NETINFO_MIN_SERVER_VERSION{209900};
// The request ids double as positions in the ordered batch, so they must stay 0 and 1, and
// HandleReply must keep at least two entries.
constexpr int ID_PEERINFO{0};
constexpr int ID_NETWORKINFO{1};

/** A number in the default stream notation: six significant digits. */
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// 1234567 would come out as "1.23457e+06"; 999999, where NetinfoPingText stops, is the largest
// whole number that is sure to keep its digits.
std::string StreamNumber(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// A type without a label, such as an inbound one, leaves the column blank. Labels have at most 6
// characters, the width of the type column in PeerTable.
std::string ConnectionTypeLabel(const std::string& type)
{
    if (type == "outbound-full-relay") return "full";
    if (type == "block-relay-only") return "block";
    if (type == "manual") return "manual";
    if (type == "feeler") return "feeler";
    if (type == "addr-fetch") return "addr";
    return "";
}

/** now - when, saturated: the times come from the server and may be anything. */
int64_t Elapsed(int64_t now, int64_t when)
{
    int64_t diff{0};
    if (__builtin_sub_overflow(now, when, &diff)) {
        // The subtraction can only overflow upwards when the subtracted time is negative and
        // downwards when it is positive, so its sign picks the limit.
        return when < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return diff;
}

/** Time since an event in the unit as text; empty when the event never happened (time 0). */
std::string Since(int64_t now, int64_t when, int64_t unit)
{
    // Zero means "never" and must not be shown as the decades since 1970. The division drops the
    // remainder: 119 seconds with a unit of 60 give "1".
    if (when == 0) return "";
    return ToStringClassic(Elapsed(now, when) / unit);
}

int64_t IntOr(const UniValue& value, int64_t fallback)
{
    return value.isNull() ? fallback : uv::GetInt64(value);
}

double RealOr(const UniValue& value, double fallback)
{
    return value.isNull() ? fallback : uv::GetReal(value);
}

} // namespace

std::string NetinfoPingText(double seconds)
{
    // A negative value is TakePeer's fallback of -1 for a missing ping and gives a blank cell.
    // Otherwise 0.0234 seconds become "23", and whatever rounds to more than 999999 ms becomes
    // "-", so that the text fits its 7-character column.
    if (seconds < 0) return "";
    const double milliseconds{std::round(seconds * 1000)};
    if (milliseconds > 999999) return "-";
    return StreamNumber(milliseconds);
}

// Returns -1 for a missing value; PeerTable shows only loads above 0, so the cell stays blank, as
// it does for 0.
int NetinfoCpuLoad(const UniValue& value)
{
    if (value.isNull()) return -1;
    // Clamped into the counter's range: a server may send any number.
    const double rounded{std::round(uv::GetReal(value))};
    // The comparisons are negated so that a NaN, which fails them both, leaves through this first
    // branch and does not reach the cast, which is undefined for values outside int. An input of
    // 3000000000 gives 2147483647.
    if (!(rounded > std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (!(rounded < std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(rounded);
}

std::string FormatServiceLetters(const UniValue& names)
{
    // Names matched here in full do not follow the first-letter rule below: NETWORK_LIMITED would
    // otherwise show the same "n" as NETWORK, and the UTREEXO names the "u" of an unknown bit. A
    // new service whose first letter is taken needs an entry here and a line in NetinfoHelpText.
    static const std::vector<std::pair<std::string, char>> LETTERS{
        {"NETWORK_LIMITED", 'l'}, {"UTREEXO_ARCHIVE", 'T'}, {"P2P_V2", '2'}, {"UTREEXO", 't'},
        {"UTREEXO_TMP?", 'y'},    {"REDUCED_DATA?", '4'},   {"BLAKE2B?", 'B'},
    };
    std::string letters;
    for (const UniValue& value : uv::GetValues(names)) {
        const std::string& name{uv::GetStr(value)};
        const auto it{std::find_if(LETTERS.begin(), LETTERS.end(), [&](const auto& l) { return l.first == name; })};
        // The order of the names is kept, and an empty name adds nothing. NETWORK, WITNESS,
        // NETWORK_LIMITED and P2P_V2 give "nwl2".
        if (it != LETTERS.end()) {
            letters += it->second;
        } else if (!name.empty()) {
            letters += AsciiLower(name[0]);
        }
    }
    return letters;
}

std::string FormatLocalServiceNames(const UniValue& names)
{
    std::vector<std::string> texts;
    for (const UniValue& value : uv::GetValues(names)) texts.push_back(uv::GetStr(value));
    std::string joined{Join(texts, ", ")};
    // NETWORK and NETWORK_LIMITED come out as "network, network limited". The loop can run over
    // the joined text because the separator holds neither an underscore nor a capital.
    for (char& c : joined) c = c == '_' ? ' ' : AsciiLower(c);
    return joined;
}

NetinfoRequestHandler::NetinfoRequestHandler() : m_help_text{NetinfoHelpText()} {}

// Parses the arguments into m_level and m_outbound_only, which TakePeer and HandleReply read
// later, so it has to run first. The method name is ignored, as the two calls are fixed. A bad
// argument throws a plain runtime_error, which CallRpcServer does not retry; a retry after a
// connection failure parses the same arguments to the same state.
UniValue NetinfoRequestHandler::BuildRequest(const std::string&, const std::vector<std::string>& args)
{
    if (!args.empty()) {
        uint8_t level{0};
        if (!ParseDecimalUInt8(args[0], &level)) {
            throw std::runtime_error(tinyformat::formatString(
                "invalid -netinfo level argument: %s\nFor more information, run: vessaro-cli -netinfo help", args[0]));
        }
        // A number above the maximum counts as the maximum, so 200 is accepted, while 256 does not
        // fit the type and is refused.
        m_level = std::min(level, NETINFO_MAX_LEVEL);
        if (args.size() > 1) {
            if (level == 0) {
                throw std::runtime_error(tinyformat::formatString(
                    "invalid -netinfo outonly argument: %s\nThe outonly argument is only valid for a level greater than "
                    "0 (the first argument). For more information, run: vessaro-cli -netinfo help",
                    args[1]));
            }
            if (args[1] != "o" && args[1] != "outonly") {
                throw std::runtime_error(tinyformat::formatString(
                    "invalid -netinfo outonly argument: %s\nFor more information, run: vessaro-cli -netinfo help", args[1]));
            }
            m_outbound_only = true;
        }
    }
    UniValue batch{UniValue::VARR};
    batch.push_back(MakeJSONRPCRequest("getpeerinfo", NullUniValue, UniValue{ID_PEERINFO}));
    batch.push_back(MakeJSONRPCRequest("getnetworkinfo", NullUniValue, UniValue{ID_NETWORKINFO}));
    return batch;
}

// Counts the peer first and then, if it is to be listed, copies its fields and widens the columns.
// The whole peer list must pass through here before PeerTable runs, because the column widths and
// m_asmap_seen are only final then.
void NetinfoRequestHandler::TakePeer(const UniValue& peer, int64_t now)
{
    const std::string& network{uv::GetStr(find_value(peer, "network"))};
    const auto net_it{std::find(NETINFO_NETWORKS.begin(), NETINFO_NETWORKS.end(), network)};
    // A peer on an unknown network is left out altogether, so it is missing from the totals too.
    if (net_it == NETINFO_NETWORKS.end()) return;
    const auto net_index{static_cast<size_t>(net_it - NETINFO_NETWORKS.begin())};
    const bool inbound{uv::GetBool(find_value(peer, "inbound"))};
    const UniValue& relay_value{find_value(peer, "relaytxes")};
    // A missing relaytxes counts as true, so that PeerTable does not mark the peer with "*".
    const bool relaytxes{relay_value.isNull() ? true : uv::GetBool(relay_value)};
    const std::string& connection_type{uv::GetStr(find_value(peer, "connection_type"))};

    // Row 0 is inbound, 1 outbound and 2 both; the extra last column sums over the networks. An
    // inbound peer at network index 1 raises [0][1], [0][size], [2][1] and [2][size], where size
    // is the number of networks. The array thus needs one column more than there are networks.
    const size_t direction{inbound ? 0U : 1U};
    ++m_peer_counts[direction][net_index];
    ++m_peer_counts[direction][NETINFO_NETWORKS.size()];
    ++m_peer_counts[2][net_index];
    ++m_peer_counts[2][NETINFO_NETWORKS.size()];
    if (connection_type == "block-relay-only") ++m_block_relay_count;
    if (connection_type == "manual") ++m_manual_count;
    // Placed after the counting: outonly and level 0 shorten the listing, not the peer counts. The
    // fields read below are needed for the listing alone.
    if ((inbound && m_outbound_only) || m_level == 0) return;

    NetinfoPeer p;
    p.id = static_cast<int>(uv::GetInt32(find_value(peer, "id")));
    const UniValue& mapped_as{find_value(peer, "mapped_as")};
    // 0 stands for no mapping: PeerTable leaves the cell blank, and drops the whole column when no
    // listed peer has a mapping.
    p.mapped_as = mapped_as.isNull() ? 0 : uv::GetInt32(mapped_as);
    p.version = uv::GetInt32(find_value(peer, "version"));
    p.addr_processed = IntOr(find_value(peer, "addr_processed"), 0);
    p.addr_rate_limited = IntOr(find_value(peer, "addr_rate_limited"), 0);
    const int64_t conntime{uv::GetInt64(find_value(peer, "conntime"))};
    p.last_block = uv::GetInt64(find_value(peer, "last_block"));
    p.lastrecv = uv::GetInt64(find_value(peer, "lastrecv"));
    p.lastsend = uv::GetInt64(find_value(peer, "lastsend"));
    p.last_transaction = uv::GetInt64(find_value(peer, "last_transaction"));
    // The fallback of -1 shows as a blank cell, and it sorts such a peer ahead of those with a
    // measured ping in its group.
    p.minping = RealOr(find_value(peer, "minping"), -1);
    p.pingtime = RealOr(find_value(peer, "pingtime"), -1);
    p.cpu_load = NetinfoCpuLoad(find_value(peer, "cpu_load"));
    p.addr = uv::GetStr(find_value(peer, "addr"));
    p.serv = FormatServiceLetters(find_value(peer, "servicesnames"));
    p.subver = uv::GetStr(find_value(peer, "subver"));
    const UniValue& transport{find_value(peer, "transport_protocol_type")};
    p.transport_protocol_type = transport.isNull() ? "v1" : uv::GetStr(transport);
    const UniValue& addr_relay{find_value(peer, "addr_relay_enabled")};
    p.addr_relay_enabled = addr_relay.isNull() ? false : uv::GetBool(addr_relay);
    p.bip152_hb_from = uv::GetBool(find_value(peer, "bip152_hb_from"));
    p.bip152_hb_to = uv::GetBool(find_value(peer, "bip152_hb_to"));
    p.connection_type = connection_type;
    p.net = std::string{NETINFO_NETWORK_SHORT_NAMES[net_index]};
    p.age = Since(now, conntime, 60);
    p.outbound = !inbound;
    p.relaytxes = relaytxes;

    // The extra character separates the address from the version, which follows it in the row
    // format without a space.
    m_width_address = std::max(m_width_address, p.addr.size() + 1);
    m_width_addrp = std::max(m_width_addrp, ToStringClassic(p.addr_processed).size());
    m_width_addrl = std::max(m_width_addrl, ToStringClassic(p.addr_rate_limited).size());
    m_width_age = std::max(m_width_age, p.age.size());
    m_width_id = std::max(m_width_id, ToStringClassic(p.id).size());
    m_width_serv = std::max(m_width_serv, p.serv.size());
    m_asmap_seen = m_asmap_seen || p.mapped_as != 0;
    m_listed_peers.push_back(std::move(p));
}

// Writes a header, one line per listed peer and a line of units. The three formats share their
// widths and must be changed together. The sort reorders m_listed_peers in place.
std::string NetinfoRequestHandler::PeerTable(int64_t now)
{
    std::sort(m_listed_peers.begin(), m_listed_peers.end(), [](const NetinfoPeer& a, const NetinfoPeer& b) {
        // Inbound peers come first, then outbound ones, each group by rising minimum ping.
        if (a.outbound != b.outbound) return !a.outbound;
        return a.minping < b.minping;
    });
    const bool show_address{m_level == 2 || m_level == 4};
    const bool show_version{m_level == 3 || m_level == 4};
    // Without addresses the width is 0, so the padded field prints nothing and the version, if
    // shown, moves up.
    const int width_address{show_address ? static_cast<int>(m_width_address) : 0};
    const auto w{[](size_t width) { return static_cast<int>(width); }};

    std::string text{tinyformat::formatString(
        "<->   type   net %*s  v  mping   ping send recv  txn  blk  hb %*s%*s cpu%*s ", w(m_width_serv), "serv",
        w(m_width_addrp), "addrp", w(m_width_addrl), "addrl", w(m_width_age), "age")};
    // These 7 characters match the width of 7 used for the number in each row; without the column,
    // both shrink to nothing.
    if (m_asmap_seen) text += " asmap ";
    text += tinyformat::formatString("%*s %-*s%s\n", w(m_width_id), "id", width_address, show_address ? "address" : "",
                                     show_version ? "version" : "");
    for (const NetinfoPeer& p : m_listed_peers) {
        const std::string& transport{p.transport_protocol_type};
        // "v1" gives 1 and "v2" gives 2; a text of another form, such as one for a transport still
        // being detected, gives a blank.
        const char v{transport.size() == 2 && transport[0] == 'v' ? transport[1] : ' '};
        // A recorded transaction shows its age even with relaying off; "*" appears only if there
        // is none and relaying is off. Blank means that relaying is on but nothing has been
        // recorded.
        std::string txn{p.last_transaction == 0 ? (p.relaytxes ? "" : "*") : Since(now, p.last_transaction, 60)};
        // Each direction has a fixed place, ours first, so a peer selected both ways shows ".*".
        std::string hb{std::string{p.bip152_hb_to ? "." : " "} + (p.bip152_hb_from ? "*" : " ")};
        // A count wins over the marker: 0 is blank with address relay on and "." with it off.
        std::string addrp{p.addr_processed != 0 ? ToStringClassic(p.addr_processed) : (p.addr_relay_enabled ? "" : ".")};
        std::string addrl{p.addr_rate_limited != 0 ? ToStringClassic(p.addr_rate_limited) : ""};
        std::string cpu{p.cpu_load > 0 ? StreamNumber(p.cpu_load) : ""};
        std::string asmap{m_asmap_seen && p.mapped_as != 0 ? ToStringClassic(p.mapped_as) : ""};
        std::string version{show_version ? ToStringClassic(p.version) + p.subver : ""};
        // Version 0 with an empty subversion is shown as blank. 70016 with "/Quintar:21.0.0/"
        // gives "70016/Quintar:21.0.0/".
        if (version == "0") version.clear();
        text += tinyformat::formatString(
            "%3s %6s %5s %*s %2s%7s%7s%5s%5s%5s%5s  %2s %*s%*s%4s%*s%*i %*s %-*s%s\n", p.outbound ? "out" : "in",
            ConnectionTypeLabel(p.connection_type), p.net, w(m_width_serv), p.serv, std::string(1, v),
            NetinfoPingText(p.minping), NetinfoPingText(p.pingtime), Since(now, p.lastsend, 1), Since(now, p.lastrecv, 1),
            txn, Since(now, p.last_block, 60), hb, w(m_width_addrp), addrp, w(m_width_addrl), addrl, cpu, w(m_width_age),
            p.age, m_asmap_seen ? 7 : 0, asmap, w(m_width_id), p.id, width_address, show_address ? p.addr : "", version);
    }
    // The escaped bytes are the per mille sign in UTF-8: three bytes but one column on screen, so
    // it is placed with literal spaces and not through a field width.
    text += tinyformat::formatString("                %*s         ms     ms  sec  sec  min  min                   "
                                     "\xE2\x80\xB0%*s\n\n",
                                     w(m_width_serv), "", w(m_width_age), "min");
    return text;
}

// Checks come before counting. An RPC error is returned unchanged as the reply, which also lets
// CallRpcServer spot a server in warm-up. Since no peer has been counted by then, the retry with
// this same handler starts from clean counts and an empty listing.
UniValue NetinfoRequestHandler::HandleReply(const UniValue& batch_in)
{
    std::vector<UniValue> batch{OrderBatchReplies(batch_in)};
    // Guarantees that both positions read below exist; an added entry is null. A longer batch
    // keeps its size.
    batch.resize(std::max<size_t>(batch.size(), 2));
    if (!find_value(batch[ID_PEERINFO], "error").isNull()) return batch[ID_PEERINFO];
    if (!find_value(batch[ID_NETWORKINFO], "error").isNull()) return batch[ID_NETWORKINFO];

    const UniValue& info{find_value(batch[ID_NETWORKINFO], "result")};
    // Tested before the peers are read, so an old server gets this message and not a failure on a
    // field that it does not send.
    if (uv::GetInt32(find_value(info, "version")) < NETINFO_MIN_SERVER_VERSION) {
        throw std::runtime_error("-netinfo requires vessarod server to be running v0.21.0 and up");
    }
    const int64_t now{NodeTimeSeconds()};
    for (const UniValue& peer : uv::GetValues(find_value(batch[ID_PEERINFO], "result"))) TakePeer(peer, now);

    std::string chain_suffix;
    switch (g_process_args.GetChainKind()) {
    case ChainKind::MAIN: break;
    case ChainKind::TESTNET: chain_suffix = " testnet"; break;
    case ChainKind::SIGNET: chain_suffix = " signet"; break;
    case ChainKind::REGTEST: chain_suffix = " regtest"; break;
    case ChainKind::TESTNET4: chain_suffix = " testnet4"; break;
    }
    // From level 1 on, the title line carries the letters that the serv column also uses; level 0
    // spells the names out below the counts instead.
    const UniValue& local_services{find_value(info, "localservicesnames")};
    const std::string services{m_level > 0 ? tinyformat::formatString(" - services %s",
                                                                      FormatServiceLetters(local_services))
                                           : std::string{}};
    std::string text{tinyformat::formatString("%s client %s%s - server %i%s%s\n\n", "Vessaro Tolvy Zund",
                                              FullVersionString(), chain_suffix,
                                              uv::GetInt32(find_value(info, "protocolversion")),
                                              uv::GetStr(find_value(info, "subversion")), services)};
    // No listed peer means no table, even at level 4, for instance when outonly is set and there
    // are only inbound peers.
    if (m_level > 0 && !m_listed_peers.empty()) text += PeerTable(now);

    // Peer counts: reachable networks in the server's order, then the two it never lists.
    text += "     ";
    // Holds the count index of each printed heading, so that the rows below use the same order.
    // Headings and numbers are both padded to 8 characters.
    std::vector<size_t> columns;
    for (const UniValue& network : uv::GetValues(find_value(info, "networks"))) {
        // A known network without a column still counts in the total: 8 ipv4 peers and 2 onion
        // peers, with onion not reachable, show as 8 with a total of 10.
        if (!uv::GetBool(find_value(network, "reachable"))) continue;
        const std::string& name{uv::GetStr(find_value(network, "name"))};
        const auto it{std::find(NETINFO_NETWORKS.begin(), NETINFO_NETWORKS.end(), name)};
        if (it == NETINFO_NETWORKS.end()) continue;
        text += tinyformat::formatString("%8s", name);
        columns.push_back(static_cast<size_t>(it - NETINFO_NETWORKS.begin()));
    }
    for (const size_t index : NETINFO_EXTRA_COUNT_NETWORKS) {
        if (m_peer_counts[2][index] == 0) continue;
        text += tinyformat::formatString("%8s", NETINFO_NETWORK_SHORT_NAMES[index]);
        columns.push_back(index);
    }
    text += "   total   block";
    if (m_manual_count) text += "  manual";
    const std::array<const char*, 3> rows{"in", "out", "total"};
    for (size_t row = 0; row < rows.size(); ++row) {
        text += tinyformat::formatString("\n%-5s", rows[row]);
        for (const size_t index : columns) text += tinyformat::formatString("%8i", m_peer_counts[row][index]);
        text += tinyformat::formatString("   %5i", m_peer_counts[row][NETINFO_NETWORKS.size()]);
        // Block-relay and manual connections are opened by the node itself, so their counts stand
        // in the "out" row alone.
        if (row == 1) {
            text += tinyformat::formatString("   %5i", m_block_relay_count);
            if (m_manual_count) text += tinyformat::formatString("   %5i", m_manual_count);
        }
    }
    if (m_level == 0) text += tinyformat::formatString("\n\nLocal services: %s", FormatLocalServiceNames(local_services));

    text += "\n\nLocal addresses";
    const std::vector<UniValue>& addresses{uv::GetValues(find_value(info, "localaddresses"))};
    if (addresses.empty()) {
        text += ": n/a\n";
    } else {
        // The longest address has to be known before the first line is written, hence two passes;
        // the extra character widens the gap before the port.
        size_t width{0};
        for (const UniValue& a : addresses) width = std::max(width, uv::GetStr(find_value(a, "address")).size() + 1);
        for (const UniValue& a : addresses) {
            text += tinyformat::formatString("\n%-*s    port %6i    score %6i", static_cast<int>(width),
                                             uv::GetStr(find_value(a, "address")), uv::GetInt32(find_value(a, "port")),
                                             uv::GetInt32(find_value(a, "score")));
        }
    }
    // The finished text is wrapped as a successful reply with a null error, so the caller can
    // treat it like the result of an ordinary command.
    return MakeJSONRPCReply(UniValue{text}, NullUniValue, UniValue{1}, JSONRPCProtocolVersion::V2_0);
}

// Mixes plain text, format strings where the highest level is filled in, and tables of indented
// lines; the order of the statements is the order of the output. The text describes what TakePeer,
// PeerTable and FormatServiceLetters do, so a change to a marker, column or letter there belongs
// here too.
std::string NetinfoHelpText()
{
    const int max{NETINFO_MAX_LEVEL};
    std::string text;
    text += "-netinfo (level [outonly]) | help\n\nReturns a network peer connections dashboard with information from "
            "the remote server.\nThis human-readable interface will change regularly and is not intended to be a "
            "stable API.\nUnder the hood, -netinfo fetches the data by calling getpeerinfo and getnetworkinfo.\n";
    text += tinyformat::formatString("An optional argument from 0 to %d can be passed for different peers listings; "
                                     "values above %d up to 255 are parsed as %d.\n",
                                     max, max, max);
    text += "If that argument is passed, an optional additional \"outonly\" argument may be passed to obtain the "
            "listing with outbound peers only.\nPass \"help\" or \"h\" to see this detailed help documentation.\nIf "
            "more than two arguments are passed, only the first two are read and parsed.\nSuggestion: use -netinfo "
            "with the Linux watch(1) command for a live dashboard; see example below.\n\nArguments:\n";
    text += tinyformat::formatString("1. level (integer 0-%d, optional)  Specify the info level of the peers dashboard "
                                     "(default 0):\n",
                                     max);
    // Appends each pair as that many spaces, the line and a line break. The text is captured by
    // reference, so each call extends it where it stands. The lines are not format strings, so a
    // percent sign in them would be printed as it is.
    const auto lines{[&](const std::vector<std::pair<int, std::string>>& table) {
        for (const auto& [spaces, line] : table) text += std::string(static_cast<size_t>(spaces), ' ') + line + "\n";
    }};
    // The levels are written out by hand, while the texts around them use the constant; a new
    // highest level needs a row here.
    lines({
        {34, "0 - Peer counts for each reachable network as well as for block relay peers"},
        {38, "and manual peers, and the list of local addresses and ports"},
        {34, "1 - Like 0 but preceded by a peers listing (without address and version columns)"},
        {34, "2 - Like 1 but with an address column"},
        {34, "3 - Like 1 but with a version column"},
        {34, "4 - Like 1 but with both address and version columns"},
        {0, "2. outonly (\"outonly\" or \"o\", optional) Return the peers listing with outbound peers only, i.e. to "
            "save screen space"},
        {40, "when a node has many inbound peers. Only valid if a level is passed."},
        {0, ""},
        {0, "help (\"help\" or \"h\", optional) Print this help documentation instead of the dashboard."},
        {0, ""},
        {0, "Result:"},
        {0, ""},
    });
    text += tinyformat::formatString("* The peers listing in levels 1-%d displays all of the peers sorted by direction "
                                     "and minimum ping time:\n\n",
                                     max);
    lines({
        {2, "Column   Description"},
        {2, "------   -----------"},
        {2, "<->      Direction"},
        {11, "\"in\"  - inbound connections are those initiated by the peer"},
        {11, "\"out\" - outbound connections are those initiated by us"},
        {2, "type     Type of peer connection"},
        {11, "\"full\"   - full relay, the default"},
        {11, "\"block\"  - block relay; like full relay but does not relay transactions or addresses"},
        {11, "\"manual\" - peer we manually added using RPC addnode or the -addnode/-connect config options"},
        {11, "\"feeler\" - short-lived connection for testing addresses"},
        {11, "\"addr\"   - address fetch; short-lived connection for requesting addresses"},
        {2, "net      Network the peer connected through (\"ipv4\", \"ipv6\", \"onion\", \"i2p\", \"cjdns\", or \"npr\" "
            "(not publicly routable))"},
        {2, "serv     Services offered by the peer"},
        {11, "\"n\" - NETWORK: peer can serve the full block chain"},
        {11, "\"b\" - BLOOM: peer can handle bloom-filtered connections (see BIP 111)"},
        {11, "\"w\" - WITNESS: peer can be asked for blocks and transactions with witness data (SegWit)"},
        {11, "\"c\" - COMPACT_FILTERS: peer can handle basic block filter requests (see BIPs 157 and 158)"},
        {11, "\"l\" - NETWORK_LIMITED: peer limited to serving only the last 288 blocks (~2 days)"},
        {11, "\"2\" - P2P_V2: peer supports version 2 P2P transport protocol, as defined in BIP 324"},
        {11, "\"t\" - UTREEXO peer can handle Utreexo proof requests for blocks it serves"},
        {11, "\"T\" - UTREEXO_ARCHIVE peer can handle Utreexo proof requests for all  historical blocks"},
        {11, "\"y\" - UTREEXO_TMP? peer can handle Utreexo proof requests"},
        {11, "\"r\" - REPLACE_BY_FEE? peer supports replacement of transactions without BIP 125 signalling"},
        {11, "\"4\" - REDUCED_DATA? peer enforces the ReducedData SoftFork"},
        {11, "\"B\" - BLAKE2B? peer enforces the BLAKE2b hardfork rules"},
        {11, "\"m\" - MALICIOUS? peer openly seeks to aid in bypassing network policy/spam filters (OR to sabotage "
             "nodes that seek to)"},
        {11, "\"u\" - UNKNOWN: unrecognized bit flag"},
        {2, "v        Version of transport protocol used for the connection"},
        {2, "mping    Minimum observed ping time, in milliseconds (ms)"},
        {2, "ping     Last observed ping time, in milliseconds (ms)"},
        {2, "send     Time since last message sent to the peer, in seconds"},
        {2, "recv     Time since last message received from the peer, in seconds"},
        {2, "txn      Time since last novel transaction received from the peer and accepted into our mempool, in "
            "minutes"},
        {11, "\"*\" - we do not relay transactions to this peer (getpeerinfo \"relaytxes\" is false)"},
        {2, "blk      Time since last novel block passing initial validity checks received from the peer, in minutes"},
        {2, "hb       High-bandwidth BIP152 compact block relay"},
        {11, "\".\" (to)   - we selected the peer as a high-bandwidth peer"},
        {11, "\"*\" (from) - the peer selected us as a high-bandwidth peer"},
        {2, "addrp    Total number of addresses processed, excluding those dropped due to rate limiting"},
        {11, "\".\" - we do not relay addresses to this peer (getpeerinfo \"addr_relay_enabled\" is false)"},
        {2, "addrl    Total number of addresses dropped due to rate limiting"},
        {2, "cpu      CPU time processing messages to/from peer, per milles (\xE2\x80\xB0) of age, rounded to nearest "
            "integer, if non-zero"},
        {2, "age      Duration of connection to the peer, in minutes"},
        {2, "asmap    Mapped AS (Autonomous System) number at the end of the BGP route to the peer, used for "
            "diversifying"},
        {11, "peer selection (only displayed if the -asmap config option is set)"},
        {2, "id       Peer index, in increasing order of peer connections since node startup"},
        {2, "address  IP address and port of the peer"},
        {2, "version  Peer version and subversion concatenated, e.g. \"70016/Quintar:21.0.0/\""},
        {0, ""},
        {0, "* The peer counts table displays the number of peers for each reachable network as well as"},
        {2, "the number of block relay peers and manual peers."},
        {0, ""},
        {0, "* The local addresses table lists each local address broadcast by the node, the port, and the score."},
        {0, ""},
        {0, "Examples:"},
        {0, ""},
        {0, "Peer counts table of reachable networks and list of local addresses"},
        {0, "> vessaro-cli -netinfo"},
        {0, ""},
        {0, "The same, preceded by a peers listing without address and version columns"},
        {0, "> vessaro-cli -netinfo 1"},
        {0, ""},
        {0, "Full dashboard"},
    });
    // Kept out of the table above because the level has to be filled in.
    text += tinyformat::formatString("> vessaro-cli -netinfo %d\n\n", max);
    text += "Full dashboard, but with outbound peers only\n";
    text += tinyformat::formatString("> vessaro-cli -netinfo %d outonly\n\n", max);
    text += "Full live dashboard, adjust --interval or --no-title as needed (Linux)\n";
    text += tinyformat::formatString("> watch --interval 1 --no-title vessaro-cli -netinfo %d\n\n", max);
    text += "See this help\n> vessaro-cli -netinfo help\n";
    return text;
}
