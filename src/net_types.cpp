// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <net_types.h>

#include <logging.h>
#include <netbase.h>

#include <univalue.h>

#include <string>

// Converts the ban list between its in-memory map and a JSON array. Writing turns each record into
// an object and then adds the subnet's text; reading walks the array in order, skips entries it
// cannot use and leaves the rest to the record constructor. Both directions share the version and
// address key constants, so the names stay in step.
static const char* BANMAN_JSON_VERSION_KEY{"version"};

BanRecord::BanRecord(const UniValue& json)
    : version{json[BANMAN_JSON_VERSION_KEY].get_int()},
      ban_created{json["ban_created"].get_int64()},
      banned_until{json["banned_until"].get_int64()}
{
}

UniValue BanRecord::ToJson() const
{
    UniValue json(UniValue::VOBJ);
    json.pushKV(BANMAN_JSON_VERSION_KEY, version);
    json.pushKV("ban_created", ban_created);
    json.pushKV("banned_until", banned_until);
    return json;
}

static const char* BANMAN_JSON_ADDR_KEY{"address"};

UniValue BanMapToJsonValue(const banmap_t& bans)
{
    UniValue bans_json(UniValue::VARR);
    for (const auto& [subnet, ban_entry] : bans) {
        UniValue j = ban_entry.ToJson();
        j.pushKV(BANMAN_JSON_ADDR_KEY, subnet.ToSubnetString());
        bans_json.push_back(j);
    }
    return bans_json;
}

void BanMapFromJson(const UniValue& bans_json, banmap_t& bans)
{
    // Anything but an array is a type error like any other in the list.
    bans_json.get_array();
    for (size_t i = 0; i < bans_json.size(); ++i) {
        const UniValue& ban_entry_json = bans_json[i];
        const int version{ban_entry_json[BANMAN_JSON_VERSION_KEY].get_int()};
        // Tested before the address and times are read, so an entry of another version may lack
        // them without causing a throw.
        if (version != BanRecord::CURRENT_VERSION) {
            LogInfo("Dropping entry with unknown version (%s) from ban list\n", version);
            continue;
        }
        const std::string& subnet_str = ban_entry_json[BANMAN_JSON_ADDR_KEY].get_str();
        const CSubNet subnet{ParseSubnet(subnet_str)};
        if (!subnet.IsValidSubnet()) {
            LogInfo("Dropping entry with unparseable address or subnet (%s) from ban list\n", subnet_str);
            continue;
        }
        // The record is built before the map is touched, so a bad time throws without altering an
        // existing ban of this subnet.
        bans.insert_or_assign(subnet, BanRecord{ban_entry_json});
    }
}
