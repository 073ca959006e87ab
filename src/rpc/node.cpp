// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/register.h>

#include <chainparams.h>
#include <clientversion.h>
#include <common/args.h>
#include <httpserver.h>
#include <index/base.h>
#include <index/blockfilterindex.h>
#include <index/coinstatsindex.h>
#include <index/txindex.h>
#include <node/user_agent.h>
#include <interfaces/echo.h>
#include <interfaces/init.h>
#include <logging.h>
#include <interfaces/chain.h>
#include <node/context.h>
#include <rpc/server.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <scheduler.h>
#include <support/lockedpool.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/fs.h>
#include <util/time.h>
#include <validation.h>
#include <validationinterface.h>

#include <univalue.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

RPCHelpMan setmocktime()
{
    return RPCHelpMan{
        "setmocktime",
        "\nSet the local time to given timestamp (-regtest only)\n",
        {
            {"timestamp", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED,
             UNIX_EPOCH_TIME_TEXT + "\nPass 0 to go back to using the system time."},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{""},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            if (!CurrentChainParams().IsMockableChain()) {
                throw std::runtime_error("setmocktime is for regression testing (-regtest mode) only");
            }
            // Code that reads the clock under cs_main sees one time from start to end of its work.
            LOCK(cs_main);
            const int64_t time{uv::GetInt64(request.params[0])};
            if (time < 0 || time > MAX_MOCK_TIME) {
                throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString("Mocktime must be in the range [0, %s], not %s.",
                                                                               MAX_MOCK_TIME, time));
            }
            SetMockTime(time);
            for (const auto& client : EnsureAnyNodeContext(request.context).chain_clients) {
                if (client) client->setMockClock(time);
            }
            return UniValue::VNULL;
        },
    };
}

RPCHelpMan mockscheduler()
{
    return RPCHelpMan{
        "mockscheduler",
        "\nBump the scheduler into the future (-regtest only)\n",
        {
            {"delta_time", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED,
             "Number of seconds to forward the scheduler into the future."},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{""},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            if (!CurrentChainParams().IsMockableChain()) {
                throw std::runtime_error("mockscheduler is for regression testing (-regtest mode) only");
            }
            const int64_t delta_seconds{uv::GetInt64(request.params[0])};
            if (delta_seconds <= 0 || delta_seconds > 3600) {
                throw std::runtime_error("delta_time must be between 1 and 3600 seconds (1 hr)");
            }
            node::NodeContext& node_context{EnsureAnyNodeContext(request.context)};
            CHECK_NONFATAL(node_context.scheduler)->AdvanceMockTime(std::chrono::seconds{delta_seconds});
            CHECK_NONFATAL(node_context.validation_signals)->SyncWithValidationInterfaceQueue();
            for (const auto& client : node_context.chain_clients) {
                if (client) client->schedulerMockForward(std::chrono::seconds{delta_seconds});
            }
            return UniValue::VNULL;
        },
    };
}

RPCHelpMan getmemoryinfo()
{
    return RPCHelpMan{
        "getmemoryinfo",
        "Returns an object containing information about memory usage.\n",
        {
            {"mode", RPCArg::Type::STR, RPCArg::Default{"stats"},
             "determines what kind of information is returned.\n"
             "  - \"stats\" returns general statistics about memory usage in the daemon.\n"
             "  - \"mallocinfo\" returns an XML string describing low-level heap state (only available if compiled "
             "with glibc)."},
        },
        {
            RPCResult{"mode \"stats\"", RPCResult::Type::OBJ, "", "",
                      {
                          {RPCResult::Type::OBJ, "locked", "Information about locked memory manager",
                           {
                               {RPCResult::Type::NUM, "used", "Number of bytes used"},
                               {RPCResult::Type::NUM, "free", "Number of bytes available in current arenas"},
                               {RPCResult::Type::NUM, "total", "Total number of bytes managed"},
                               {RPCResult::Type::NUM, "locked",
                                "Amount of bytes that succeeded locking. If this number is smaller than total, locking "
                                "pages failed at some point and key data could be swapped to disk."},
                               {RPCResult::Type::NUM, "chunks_used", "Number allocated chunks"},
                               {RPCResult::Type::NUM, "chunks_free", "Number unused chunks"},
                           }},
                      }},
            RPCResult{"mode \"mallocinfo\"", RPCResult::Type::STR, "", "\"<malloc version=\"1\">...\""},
        },
        RPCHelpExamples{CliHelpExample("getmemoryinfo", "") + RpcHelpExample("getmemoryinfo", "")},
        [](const RPCHelpMan& self, const JSONRPCRequest&) -> UniValue {
            const std::string mode{self.Arg<std::string>("mode")};
            if (mode == "stats") {
                const LockedPool::Stats stats{GlobalLockedPool().GetStats()};
                UniValue locked(UniValue::VOBJ);
                locked.pushKV("used", uint64_t{stats.used});
                locked.pushKV("free", uint64_t{stats.free});
                locked.pushKV("total", uint64_t{stats.total});
                locked.pushKV("locked", uint64_t{stats.locked});
                locked.pushKV("chunks_used", uint64_t{stats.chunks_used});
                locked.pushKV("chunks_free", uint64_t{stats.chunks_free});
                UniValue obj(UniValue::VOBJ);
                obj.pushKV("locked", std::move(locked));
                return obj;
            }
            if (mode == "mallocinfo") throw MakeJSONRPCError(BAD_PARAMETER, "mallocinfo mode not available");
            throw MakeJSONRPCError(BAD_PARAMETER, "unknown mode " + mode);
        },
    };
}

void ApplyLogCategoryList(const UniValue& categories, bool enable)
{
    for (const UniValue& item : uv::GetValues(categories)) {
        const std::string& category{uv::GetStr(item)};
        const bool known{enable ? GlobalLogger().EnableCategory(category) : GlobalLogger().DisableCategory(category)};
        if (!known) throw MakeJSONRPCError(BAD_PARAMETER, "unknown logging category " + category);
    }
}

/** The HTTP library writes its own debug lines only while the "libevent" category is on. */
void SyncLibeventDebugLogging(uint64_t previous_mask)
{
    const uint64_t mask{GlobalLogger().GetCategoryMask()};
    if ((mask ^ previous_mask) & VXLog::LogFlags::LIBEVENT) {
        ToggleLibeventDebugLogging(GlobalLogger().IsCategoryEnabled(VXLog::LogFlags::LIBEVENT));
    }
}

RPCHelpMan logging()
{
    return RPCHelpMan{
        "logging",
        "Gets and sets the logging configuration.\n"
        "When called without an argument, returns the list of categories with status that are currently being debug "
        "logged or not.\n"
        "When called with arguments, adds or removes categories from debug logging and return the lists above.\n"
        "The arguments are evaluated in order \"include\", \"exclude\".\n"
        "If an item is both included and excluded, it will thus end up being excluded.\n"
        "The valid logging categories are: " +
            GlobalLogger().CategoryNamesText() +
            "\n"
            "In addition, the following are available as category names with special meanings:\n"
            "  - \"all\",  \"1\" : represent all logging categories.\n",
        {
            {"include", RPCArg::Type::ARR, RPCArg::Presence::OMITTED, "The categories to add to debug logging",
             {
                 {"include_category", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "the valid logging category"},
             }},
            {"exclude", RPCArg::Type::ARR, RPCArg::Presence::OMITTED, "The categories to remove from debug logging",
             {
                 {"exclude_category", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "the valid logging category"},
             }},
        },
        RPCResult{RPCResult::Type::OBJ_DYNAMIC, "", "keys are the logging categories, and values indicates its status",
                  {
                      {RPCResult::Type::BOOL, "category", "if being debug logged or not. false:inactive, true:active"},
                  }},
        RPCHelpExamples{CliHelpExample("logging", "\"[\\\"all\\\"]\" \"[\\\"http\\\"]\"") +
                        RpcHelpExample("logging", "[\"all\"], [\"libevent\"]")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const uint64_t original_mask{GlobalLogger().GetCategoryMask()};
            try {
                if (request.params[0].isArray()) ApplyLogCategoryList(request.params[0], /*enable=*/true);
                if (request.params[1].isArray()) ApplyLogCategoryList(request.params[1], /*enable=*/false);
            } catch (...) {
                // Categories named before the failure stay changed; the HTTP library must follow them.
                SyncLibeventDebugLogging(original_mask);
                throw;
            }
            SyncLibeventDebugLogging(original_mask);
            UniValue result(UniValue::VOBJ);
            for (const VXLog::LogCategoryState& category : GlobalLogger().CategoryList()) {
                result.pushKV(category.name, category.enabled);
            }
            return result;
        },
    };
}

RPCHelpMan getgeneralinfo()
{
    return RPCHelpMan{
        "getgeneralinfo",
        "Returns data about the vessaro daemon.\n",
        {},
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "clientversion", "Client version"},
                      {RPCResult::Type::STR, "useragent", "Client name"},
                      {RPCResult::Type::STR, "datadir", "Data directory path"},
                      {RPCResult::Type::STR, "blocksdir", "Blocks directory path"},
                      {RPCResult::Type::NUM, "startuptime", "Startup time"},
                  }},
        RPCHelpExamples{CliHelpExample("getgeneralinfo", "") + RpcHelpExample("getgeneralinfo", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const ArgsManager& args{EnsureAnyNodeArgs(request.context)};
            const auto node_now{NodeClock::now().time_since_epoch()};
            const auto startup{std::chrono::duration_cast<std::chrono::nanoseconds>(node_now) - GetUptime()};
            UniValue obj(UniValue::VOBJ);
            obj.pushKV("clientversion", FullVersionString());
            obj.pushKV("useragent", node::GetNodeUserAgent());
            obj.pushKV("datadir", PathToUtf8String(args.GetDataDirectory(/*net_specific=*/true)));
            obj.pushKV("blocksdir", PathToUtf8String(args.GetBlocksDirectory()));
            obj.pushKV("startuptime", int64_t{std::chrono::duration_cast<std::chrono::seconds>(startup).count()});
            return obj;
        },
    };
}

/** The status of one index as a one-member object, or an empty object when a filter names another index. */
UniValue MakeIndexStatusObject(const IndexSyncSummary& summary, const std::string& index_name)
{
    UniValue ret{UniValue::VOBJ};
    if (!index_name.empty() && index_name != summary.name) return ret;
    UniValue entry{UniValue::VOBJ};
    entry.pushKV("synced", summary.synced);
    entry.pushKV("best_block_height", summary.best_block_height);
    ret.pushKV(summary.name, std::move(entry));
    return ret;
}

RPCHelpMan getindexinfo()
{
    return RPCHelpMan{
        "getindexinfo",
        "\nReturns the status of one or all available indices currently running in the node.\n",
        {
            {"index_name", RPCArg::Type::STR, RPCArg::Presence::OMITTED,
             "Filter results for an index with a specific name."},
        },
        RPCResult{RPCResult::Type::OBJ_DYNAMIC, "", "",
                  {
                      {RPCResult::Type::OBJ, "name", "The name of the index",
                       {
                           {RPCResult::Type::BOOL, "synced", "Whether the index is synced or not"},
                           {RPCResult::Type::NUM, "best_block_height", "The block height to which the index is synced"},
                       }},
                  }},
        RPCHelpExamples{CliHelpExample("getindexinfo", "") + RpcHelpExample("getindexinfo", "") +
                        CliHelpExample("getindexinfo", "txindex") + RpcHelpExample("getindexinfo", "\"txindex\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::string index_name{request.params[0].isNull() ? "" : uv::GetStr(request.params[0])};
            UniValue result{UniValue::VOBJ};
            const auto add{[&](const BaseIndex& index) {
                result.pushKVs(MakeIndexStatusObject(index.GetSyncSummary(), index_name));
            }};
            if (g_transaction_index) add(*g_transaction_index);
            if (g_coin_statistics_index) add(*g_coin_statistics_index);
            VisitBlockFilterIndexes([&](const BlockFilterIndex& index) { add(index); });
            return result;
        },
    };
}

RPCHelpMan echo(const std::string& name)
{
    std::vector<RPCArg> args;
    for (int i{0}; i < 10; ++i) {
        args.emplace_back("arg" + std::to_string(i), RPCArg::Type::STR, RPCArg::Presence::OMITTED, "",
                          RPCArgDisplayOptions{.no_type_check = true});
    }
    return RPCHelpMan{
        name,
        "\nSimply echo back the input arguments. This command is for testing.\n"
        "\nIt will return an internal bug report when arg9='trigger_internal_bug' is passed.\n"
        "\nThe difference between echo and echojson is that echojson has argument conversion enabled in the "
        "client-side table in vessaro-cli and the GUI. There is no server-side difference.",
        std::move(args),
        RPCResult{RPCResult::Type::ANY, "", "Returns whatever was passed in"},
        RPCHelpExamples{""},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            if (request.params[9].isStr()) {
                CHECK_NONFATAL(request.params[9].get_str() != "trigger_internal_bug");
            }
            return request.params;
        },
    };
}

RPCHelpMan echo() { return echo("echo"); }
RPCHelpMan echojson() { return echo("echojson"); }

RPCHelpMan echoipc()
{
    return RPCHelpMan{
        "echoipc",
        "\nEcho back the input argument, passing it through a spawned process in a multiprocess build.\n"
        "This command is for testing.\n",
        {
            {"arg", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The string to echo"},
        },
        RPCResult{RPCResult::Type::STR, "echo", "The echoed string."},
        RPCHelpExamples{CliHelpExample("echo", "\"Hello world\"") + RpcHelpExample("echo", "\"Hello world\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            // Not a multiprocess build: the echo object always lives in this process.
            std::unique_ptr<interfaces::Echo> echo_object{node.init ? node.init->makeEcho() : nullptr};
            if (!echo_object) echo_object = interfaces::MakeEcho();
            return echo_object->echo(uv::GetStr(request.params[0]));
        },
    };
}

RPCHelpMan format()
{
    return RPCHelpMan{
        "format",
        "\nFormat data we have about an RPC command in the format specified\n",
        {
            {"command", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "Command to query"},
            {"output", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "Output format. Accepted values: args_cli"},
        },
        RPCResult{RPCResult::Type::STR, "data", "Formated data about command"},
        RPCHelpExamples{""},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::string command{uv::GetStr(request.params[0])};
            // The copy keeps the method name "format": that tells help mode to read the format from it.
            JSONRPCRequest help_request{request};
            help_request.mode = JSONRPCRequest::DESCRIBE_HELP;
            try {
                g_rpc_command_table.RunMethod(command, help_request);
            } catch (const UniValue& error) {
                return find_value(error, "message");
            }
            return UniValue::VNULL;
        },
    };
}

} // namespace

void RegisterNodeRPCs(CRPCCommandTable& table)
{
    static const CRPCCommand commands[]{
        {"control", &getmemoryinfo},
        {"control", &getgeneralinfo},
        {"control", &logging},
        {"util", &getindexinfo},
        {"hidden", &setmocktime},
        {"hidden", &mockscheduler},
        {"hidden", &format},
        {"hidden", &echo},
        {"hidden", &echojson},
        {"hidden", &echoipc},
    };
    for (const CRPCCommand& c : commands) table.appendCommand(c.name, &c);
}
