// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <net_permissions.h>

#include <common/messages.h>
#include <netbase.h>
#include <tinyformat.h>

#include <string_view>
#include <utility>

// Turns the text of -whitebind and -whitelist values into permission bits plus an address or
// subnet, and turns permission bits back into names. Both option parsers first give the whole
// value to ParsePermissionFlags, which splits the list before the first at sign and applies it
// word by word; the parser then reads the rest, from the returned offset, as its address or
// subnet. Results are gathered in locals and stored only after the last check. Help texts,
// accepted words and printed names are three separate tables, to be kept in step by hand.
const std::vector<std::string> NetPermissionDocs{
    "bloomfilter (allow requesting BIP37 filtered blocks and transactions)",
    "blockfilters (serve compact block filters to peers per BIP157)",
    "noban (do not ban for misbehavior; implies download)",
    "forcerelay (relay transactions that are already in the mempool; implies relay)",
    "relay (relay even in -blocksonly mode, and unlimited transaction announcements)",
    "mempool (allow requesting BIP35 mempool contents)",
    "download (allow getheaders during IBD, no disconnect after maxuploadtarget limit)",
    "addr (responses to GETADDR avoid hitting the cache and contain random records with the most up-to-date info)",
    "forceinbound (when connections are full, attempt to evict a random unprotected inbound peer to open a slot; implies noban)",
};

namespace {

/** Applies one word of a permission list. False with `error` set for a word that is not allowed. */
bool ApplyPermissionWord(std::string_view word, NetPermissionFlags& flags, ConnectionDirection& direction,
                         bool direction_allowed, bilingual_str& error)
{
    // Several spellings share one value: "bloom" equals "bloomfilter", and the three filter names
    // all give BlockFiltersExplicit, which is BlockFilters plus a second bit. "all" carries only
    // BlockFilters, so filters named by word can be told apart from filters that came with "all".
    static constexpr std::pair<std::string_view, NetPermissionFlags> WORDS[] = {
        {"bloomfilter", NetPermissionFlags::BloomFilter},
        {"bloom", NetPermissionFlags::BloomFilter},
        {"noban", NetPermissionFlags::NoBan},
        {"forcerelay", NetPermissionFlags::ForceRelay},
        {"mempool", NetPermissionFlags::Mempool},
        {"download", NetPermissionFlags::Download},
        {"blockfilters", NetPermissionFlags::BlockFiltersExplicit},
        {"cfilters", NetPermissionFlags::BlockFiltersExplicit},
        {"compactfilters", NetPermissionFlags::BlockFiltersExplicit},
        {"relay", NetPermissionFlags::Relay},
        {"addr", NetPermissionFlags::Addr},
        {"forceinbound", NetPermissionFlags::ForceInbound},
        {"all", NetPermissionFlags::All},
    };
    // Words match whole and case-sensitively, so "NoBan" falls through to the error at the end.
    // Bits add up over the list and repeats change nothing: "noban,relay" gives bits 4 and 6 from
    // the first word and bit 3 from the second.
    for (const auto& [name, value] : WORDS) {
        if (word == name) {
            flags |= value;
            return true;
        }
    }
    if (word == "in") {
        direction |= ConnectionDirection::In;
        return true;
    }
    if (word == "out") {
        // A listening address sees only incoming connections, so an outbound direction would have
        // no meaning there.
        if (!direction_allowed) {
            error = tinyformat::formatBilingual("whitebind may only be used for incoming connections (\"out\" was passed)");
            return false;
        }
        direction |= ConnectionDirection::Out;
        return true;
    }
    error = tinyformat::formatBilingual("Invalid P2P permission: '%s'", std::string{word});
    return false;
}

} // namespace

std::vector<std::string> NetPermissionNames(NetPermissionFlags flags)
{
    // BlockFiltersExplicit needs no row, because it includes the BlockFilters bit and shows as
    // "blockfilters". HasFlag wants every bit of a row: flags with ForceRelay print both
    // "forcerelay" and "relay", while Relay alone prints just "relay".
    static constexpr std::pair<NetPermissionFlags, const char*> NAMES[] = {
        {NetPermissionFlags::BlockFilters, "blockfilters"},
        {NetPermissionFlags::BloomFilter, "bloomfilter"},
        {NetPermissionFlags::NoBan, "noban"},
        {NetPermissionFlags::ForceRelay, "forcerelay"},
        {NetPermissionFlags::Relay, "relay"},
        {NetPermissionFlags::Mempool, "mempool"},
        {NetPermissionFlags::Download, "download"},
        {NetPermissionFlags::Addr, "addr"},
    };
    std::vector<std::string> names;
    for (const auto& [flag, name] : NAMES) {
        if (HasFlag(flags, flag)) names.emplace_back(name);
    }
    return names;
}

bool ParsePermissionFlags(const std::string& str, NetPermissionFlags& output, ConnectionDirection* output_connection_direction,
                          size_t& readen, bilingual_str& error)
{
    const size_t at = str.find('@');
    if (at == std::string::npos) {
        output = NetPermissionFlags::Implicit;
        if (output_connection_direction) *output_connection_direction = ConnectionDirection::In;
        readen = 0;
        error.clear();
        return true;
    }

    NetPermissionFlags flags = NetPermissionFlags::None;
    ConnectionDirection direction = ConnectionDirection::None;
    const std::string_view list = std::string_view{str}.substr(0, at);
    size_t pos = 0;
    // The bound is inclusive so that an empty tail gets its own pass. For "noban," (size 6) the
    // passes start at 0 and 6, the second finds an empty word, and pos becomes 7 and ends the
    // loop. A substr starting exactly at size() is allowed and yields an empty view.
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string_view::npos) comma = list.size();
        const std::string_view word = list.substr(pos, comma - pos);
        // Empty words (",," or a trailing ",") are skipped.
        if (!word.empty() && !ApplyPermissionWord(word, flags, direction, output_connection_direction != nullptr, error)) {
            return false;
        }
        pos = comma + 1;
    }

    // No direction word means inbound, even when the list is empty. A direction without any
    // permission, as in "in,out@...", is refused, since the entry would grant nothing.
    if (direction == ConnectionDirection::None) {
        direction = ConnectionDirection::In;
    } else if (flags == NetPermissionFlags::None) {
        error = tinyformat::formatBilingual("Only direction was set, no permissions: '%s'", str);
        return false;
    }

    output = flags;
    if (output_connection_direction) *output_connection_direction = direction;
    readen = at + 1;
    error.clear();
    return true;
}

bool ParseWhitebindOption(const std::string& str, WhitebindEntry& entry, bilingual_str& error)
{
    // Both start without a value. ParsePermissionFlags writes them on each path that returns true,
    // and a false return leaves before they are read.
    NetPermissionFlags flags;
    size_t offset;
    if (!ParsePermissionFlags(str, flags, nullptr, offset, error)) return false;

    const std::string address = str.substr(offset);
    // Numeric addresses and special names only: a -whitebind value never triggers a name lookup.
    const std::optional<CService> service = ResolveService(address, /*default_port=*/0, /*allow_lookup=*/false);
    if (!service) {
        error = CannotResolveMessage("whitebind", address);
        return false;
    }
    // The default port passed above is 0, so a missing port and a written ":0" both end here.
    if (service->GetPortNumber() == 0) {
        error = tinyformat::formatBilingual("Need to specify a port with -whitebind: '%s'", address);
        return false;
    }

    entry.flags = flags;
    entry.service = *service;
    error.clear();
    return true;
}

bool ParseWhitelistOption(const std::string& str, WhitelistEntry& entry, ConnectionDirection& direction, bilingual_str& error)
{
    NetPermissionFlags flags;
    ConnectionDirection parsed_direction;
    size_t offset;
    if (!ParsePermissionFlags(str, flags, &parsed_direction, offset, error)) return false;

    const std::string net = str.substr(offset);
    const CSubNet subnet = ParseSubnet(net);
    // A failed parse shows as an invalid subnet, not as an empty optional, so this test has to
    // come before the subnet is stored.
    if (!subnet.IsValidSubnet()) {
        error = tinyformat::formatBilingual("Invalid netmask specified in -whitelist: '%s'", net);
        return false;
    }

    entry.flags = flags;
    entry.subnet = subnet;
    // Written together with the entry, so a failed call leaves the caller's direction untouched
    // too.
    direction = parsed_direction;
    error.clear();
    return true;
}
