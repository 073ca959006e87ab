// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/server.h>

#include <common/args.h>
#include <config/vessaro-config.h>
#include <interfaces/wallet_loader.h>
#include <logging.h>
#include <node/context.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/string.h>
#include <util/time.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace {

std::atomic<bool> g_rpc_running{false};
// Wakes waits inside commands (stop's wait) when the server is interrupted.
std::mutex g_rpc_interrupt_mutex;
std::condition_variable g_rpc_interrupt_cv;

GlobalMutex g_rpc_warmup_mutex;
bool fRPCInWarmup GUARDED_BY(g_rpc_warmup_mutex){true};
std::string g_rpc_warmup_status GUARDED_BY(g_rpc_warmup_mutex){"RPC server started"};

RPCTimerInterface* g_rpc_timer_interface{nullptr};
GlobalMutex g_rpc_timers_mutex;
std::map<std::string, std::unique_ptr<RPCTimerBase>> g_rpc_timers GUARDED_BY(g_rpc_timers_mutex);

struct ActiveRPCCommand {
    std::string method;
    std::chrono::steady_clock::time_point start;
};
GlobalMutex g_active_rpc_commands_mutex;
std::list<ActiveRPCCommand> g_active_rpc_commands GUARDED_BY(g_active_rpc_commands_mutex);

/** Keeps one call in the running-call list for its lifetime. */
class RPCActiveCommandScope
{
public:
    explicit RPCActiveCommandScope(const std::string& method)
    {
        LOCK(g_active_rpc_commands_mutex);
        m_it = g_active_rpc_commands.insert(g_active_rpc_commands.end(), {method, std::chrono::steady_clock::now()});
    }
    ~RPCActiveCommandScope()
    {
        LOCK(g_active_rpc_commands_mutex);
        g_active_rpc_commands.erase(m_it);
    }
    RPCActiveCommandScope(const RPCActiveCommandScope&) = delete;
    RPCActiveCommandScope& operator=(const RPCActiveCommandScope&) = delete;

private:
    std::list<ActiveRPCCommand>::iterator m_it;
};

const std::string& StopText()
{
    static const std::string text{std::string{CLIENT_NAME} + " stopping"};
    return text;
}

RPCHelpMan help()
{
    return RPCHelpMan{
        "help",
        "\nList all commands, or get help for a specified command.\n",
        {
            {"command", RPCArg::Type::STR, RPCArg::DefaultText{"all commands"}, "The command to get help on"},
        },
        {
            RPCResult{RPCResult::Type::STR, "", "The help text"},
            RPCResult{RPCResult::Type::ANY, "", ""},
        },
        RPCHelpExamples{""},
        [](const RPCHelpMan&, const JSONRPCRequest& jsonRequest) -> UniValue {
            std::string cmd;
            if (jsonRequest.params.size() > 0) cmd = uv::GetStr(jsonRequest.params[0]);
            if (cmd == "dump_all_command_conversions") {
                // Used by the command-line client's conversion table checks; not documented.
                return g_rpc_command_table.DescribeAllArguments(jsonRequest);
            }
            return g_rpc_command_table.HelpText(cmd, jsonRequest);
        },
    };
}

RPCHelpMan stop()
{
    return RPCHelpMan{
        "stop",
        "\nRequest a graceful shutdown of " + std::string{CLIENT_NAME} + ".",
        {
            {"wait", RPCArg::Type::NUM, RPCArg::Presence::OMITTED, "how long to wait in ms", RPCArgDisplayOptions{.hidden_from_help = true}},
        },
        RPCResult{RPCResult::Type::STR, "", "A string with the content '" + StopText() + "'"},
        RPCHelpExamples{""},
        [](const RPCHelpMan&, const JSONRPCRequest& jsonRequest) -> UniValue {
            CHECK_NONFATAL(EnsureAnyNodeContext(jsonRequest.context).shutdown_request);
            CHECK_NONFATAL((CHECK_NONFATAL(EnsureAnyNodeContext(jsonRequest.context).shutdown_request))());
            if (jsonRequest.params[0].isNum()) {
                const int64_t wait_ms{uv::GetInt32(jsonRequest.params[0])};
                if (wait_ms > 0) {
                    // The reply is delayed, but never beyond the start of the shutdown sequence.
                    std::unique_lock lock{g_rpc_interrupt_mutex};
                    g_rpc_interrupt_cv.wait_for(lock, std::chrono::milliseconds{wait_ms}, [] { return !g_rpc_running.load(); });
                }
            }
            return StopText();
        },
    };
}

RPCHelpMan uptime()
{
    return RPCHelpMan{
        "uptime",
        "\nReturns the total uptime of the server.\n",
        {},
        RPCResult{RPCResult::Type::NUM, "", "The number of seconds that the server has been running"},
        RPCHelpExamples{CliHelpExample("uptime", "") + RpcHelpExample("uptime", "")},
        [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
            return uv::Integer(static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(GetUptime()).count()));
        },
    };
}

RPCHelpMan getrpcinfo()
{
    return RPCHelpMan{
        "getrpcinfo",
        "\nReturns details of the RPC server.\n",
        {},
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::ARR, "active_commands", "All active commands",
                       {
                           {RPCResult::Type::OBJ, "", "Information about an active command",
                            {
                                {RPCResult::Type::STR, "method", "The name of the RPC command"},
                                {RPCResult::Type::NUM, "duration", "The running time in microseconds"},
                            }},
                       }},
                      {RPCResult::Type::STR, "logpath", "The complete file path to the debug log"},
                  }},
        RPCHelpExamples{CliHelpExample("getrpcinfo", "") + RpcHelpExample("getrpcinfo", "")},
        [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
            LOCK(g_active_rpc_commands_mutex);
            UniValue active_commands(UniValue::VARR);
            for (const ActiveRPCCommand& info : g_active_rpc_commands) {
                UniValue entry(UniValue::VOBJ);
                entry.pushKV("method", info.method);
                entry.pushKV("duration", static_cast<int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                                  std::chrono::steady_clock::now() - info.start)
                                                                  .count()));
                active_commands.push_back(entry);
            }
            UniValue result(UniValue::VOBJ);
            result.pushKV("active_commands", active_commands);
            result.pushKV("logpath", PathToUtf8String(GlobalLogger().m_file_path));
            return result;
        },
    };
}

/** The node's wallet loader when the call comes from a node that has wallets; null otherwise. */
interfaces::WalletLoader* LoaderWithWallets(const JSONRPCRequest& request)
{
    auto* const* node = std::any_cast<node::NodeContext*>(&request.context);
    if (!node || !*node) return nullptr;
    interfaces::WalletLoader* loader{(*node)->wallet_loader};
    return loader && loader->walletContext() ? loader : nullptr;
}

RPCHelpMan getrpcwhitelist()
{
    return RPCHelpMan{
        "getrpcwhitelist",
        "\nReturns whitelisted RPCs for the current user.\n",
        {},
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::OBJ_DYNAMIC, "methods", "List of RPCs that the user is allowed to call",
                       {
                           {RPCResult::Type::NONE, "rpc", "Key is name of RPC method, value is null"},
                       }},
                      {RPCResult::Type::OBJ_DYNAMIC, "wallets", "List of wallets that the user is allowed to access",
                       {
                           {RPCResult::Type::NONE, "wallet_name", "Key is name of wallet, value is null"},
                       }},
                  }},
        RPCHelpExamples{CliHelpExample("getrpcwhitelist", "") + RpcHelpExample("getrpcwhitelist", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            UniValue methods(UniValue::VOBJ);
            if (request.allowed_methods) {
                for (const std::string& name : *request.allowed_methods) methods.pushKV(name, NullUniValue);
            } else {
                for (const std::string& name : g_rpc_command_table.ListCommandNames()) methods.pushKV(name, NullUniValue);
            }
            UniValue wallets(UniValue::VOBJ);
            std::string wallet;
            if (GetWalletRestriction(request, wallet)) {
                if (wallet != "-") wallets.pushKV(wallet, NullUniValue);
            } else if (interfaces::WalletLoader* loader{LoaderWithWallets(request)}) {
                // An unrestricted caller may use every loaded wallet.
                for (const std::string& name : loader->listLoadedWalletNames()) wallets.pushKV(name, NullUniValue);
            }
            UniValue result(UniValue::VOBJ);
            result.pushKV("methods", methods);
            result.pushKV("wallets", wallets);
            return result;
        },
    };
}

const CRPCCommand vRPCCommands[]{
    {"control", &getrpcinfo},
    {"control", &getrpcwhitelist},
    {"control", &help},
    {"control", &stop},
    {"control", &uptime},
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Server state

void StartRPC()
{
    LogDebug(VXLog::LogFlags::RPC, "Starting RPC\n");
    g_rpc_running = true;
}

void InterruptRPC()
{
    static std::once_flag g_rpc_interrupt_flag;
    std::call_once(g_rpc_interrupt_flag, [] {
        LogDebug(VXLog::LogFlags::RPC, "Interrupting RPC\n");
        {
            std::lock_guard lock{g_rpc_interrupt_mutex};
            g_rpc_running = false;
        }
        g_rpc_interrupt_cv.notify_all();
    });
}

void StopRPC()
{
    static std::once_flag g_rpc_stop_flag;
    assert(!g_rpc_running);
    std::call_once(g_rpc_stop_flag, [] {
        LogDebug(VXLog::LogFlags::RPC, "Stopping RPC\n");
        WITH_LOCK(g_rpc_timers_mutex, g_rpc_timers.clear());
        DeleteAuthCookie();
        LogDebug(VXLog::LogFlags::RPC, "RPC stopped.\n");
    });
}

bool IsRPCRunning() { return g_rpc_running; }

void RPCInterruptionPoint()
{
    if (!IsRPCRunning()) throw MakeJSONRPCError(NOT_CONNECTED, "Shutting down");
}

void SetRPCWarmupStatus(const std::string& status)
{
    LOCK(g_rpc_warmup_mutex);
    g_rpc_warmup_status = status;
}

bool IsRPCInWarmup(std::string* status_out)
{
    LOCK(g_rpc_warmup_mutex);
    if (status_out) *status_out = g_rpc_warmup_status;
    return fRPCInWarmup;
}

void FinishRPCWarmup()
{
    LOCK(g_rpc_warmup_mutex);
    assert(fRPCInWarmup);
    fRPCInWarmup = false;
}

bool IsRPCDeprecationEnabled(const std::string& method)
{
    const std::vector<std::string> enabled{g_process_args.GetAllValues("-deprecatedrpc")};
    return std::find(enabled.begin(), enabled.end(), method) != enabled.end();
}

void SetRPCTimerInterface(RPCTimerInterface* iface) { g_rpc_timer_interface = iface; }

void SetRPCTimerInterfaceIfUnset(RPCTimerInterface* iface)
{
    if (!g_rpc_timer_interface) g_rpc_timer_interface = iface;
}

void ClearRPCTimerInterface(RPCTimerInterface* iface)
{
    if (g_rpc_timer_interface == iface) g_rpc_timer_interface = nullptr;
}

void RPCRunLater(const std::string& name, std::function<void()> func, int64_t seconds)
{
    if (!g_rpc_timer_interface) throw MakeJSONRPCError(INTERNAL_ERROR, "No timer handler registered for RPC");
    LOCK(g_rpc_timers_mutex);
    g_rpc_timers.erase(name);
    LogDebug(VXLog::LogFlags::RPC, "queue run of timer %s in %i seconds (using %s)\n", name, seconds,
             g_rpc_timer_interface->BackendName());
    g_rpc_timers.emplace(name, std::unique_ptr<RPCTimerBase>(g_rpc_timer_interface->CreateTimer(func, seconds * 1000)));
}

RPCTimers ExchangeRPCTimers(RPCTimers timers)
{
    LOCK(g_rpc_timers_mutex);
    std::swap(timers.iface, g_rpc_timer_interface);
    std::swap(timers.pending, g_rpc_timers);
    return timers;
}

// ---------------------------------------------------------------------------------------------
// The command table

namespace {

/**
 * The definitions of one command, each built once and then kept: building one (description,
 * arguments, result documentation) costs more than many a call. A definition serves one call at
 * a time, since it points at the running request while its handler runs, so concurrent calls
 * each take one of their own; no more are built than calls have run at once.
 */
class RPCHelpManPool
{
public:
    explicit RPCHelpManPool(RPCHelpMan (*fn)()) : RPCHelpManPool{fn, std::make_unique<RPCHelpMan>(fn())} {}

    const std::string& Name() const { return m_name; }
    const std::vector<std::pair<std::string, bool>>& ArgNames() const { return m_arg_names; }

    UniValue Run(const JSONRPCRequest& request) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        struct Lease {
            RPCHelpManPool& pool;
            std::unique_ptr<RPCHelpMan> man;
            ~Lease() { pool.Give(std::move(man)); }
        } lease{*this, Take()};
        return lease.man->HandleRequest(request);
    }

private:
    /** The definition built at registration gives the name and argument names, then serves the first call. */
    RPCHelpManPool(RPCHelpMan (*fn)(), std::unique_ptr<RPCHelpMan> first)
        : m_fn{fn}, m_name{first->m_name}, m_arg_names{first->ListArgNames()}
    {
        m_free.push_back(std::move(first));
    }

    std::unique_ptr<RPCHelpMan> Take() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        {
            LOCK(m_mutex);
            if (!m_free.empty()) {
                std::unique_ptr<RPCHelpMan> man{std::move(m_free.back())};
                m_free.pop_back();
                return man;
            }
        }
        return std::make_unique<RPCHelpMan>(m_fn());
    }

    void Give(std::unique_ptr<RPCHelpMan> man) noexcept EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        LOCK(m_mutex);
        try {
            m_free.push_back(std::move(man));
        } catch (const std::bad_alloc&) {
            // Out of memory: the definition is dropped and built again when next needed.
        }
    }

    RPCHelpMan (*const m_fn)();
    const std::string m_name;
    const std::vector<std::pair<std::string, bool>> m_arg_names;
    Mutex m_mutex;
    std::vector<std::unique_ptr<RPCHelpMan>> m_free GUARDED_BY(m_mutex);
};

CRPCCommand PooledCommand(std::string category, RPCHelpMan (*fn)())
{
    auto pool{std::make_shared<RPCHelpManPool>(fn)};
    std::string name{pool->Name()};
    std::vector<std::pair<std::string, bool>> arg_names{pool->ArgNames()};
    return CRPCCommand{std::move(category), std::move(name),
                       [pool](const JSONRPCRequest& request, UniValue& result, bool) {
                           result = pool->Run(request);
                           return true;
                       },
                       std::move(arg_names), reinterpret_cast<intptr_t>(fn)};
}

} // namespace

CRPCCommand::CRPCCommand(std::string category, RPCHelpMan (*fn)())
    : CRPCCommand{PooledCommand(std::move(category), fn)}
{
}

CRPCCommandTable g_rpc_command_table;

CRPCCommandTable::CRPCCommandTable()
{
    for (const CRPCCommand& c : vRPCCommands) appendCommand(c.name, &c);
}

void CRPCCommandTable::appendCommand(const std::string& name, const CRPCCommand* pcmd)
{
    CHECK_NONFATAL(!IsRPCRunning());
    mapCommands[name].push_back(pcmd);
}

bool CRPCCommandTable::EraseCommand(const std::string& name, const CRPCCommand* pcmd)
{
    const auto it = mapCommands.find(name);
    if (it == mapCommands.end()) return false;
    const auto new_end = std::remove(it->second.begin(), it->second.end(), pcmd);
    if (new_end == it->second.end()) return false;
    it->second.erase(new_end, it->second.end());
    return true;
}

std::vector<std::string> CRPCCommandTable::ListCommandNames() const
{
    std::vector<std::string> names;
    names.reserve(mapCommands.size());
    for (const auto& [name, commands] : mapCommands) names.push_back(name);
    return names;
}

std::string CRPCCommandTable::HelpText(const std::string& cmd, const JSONRPCRequest& helpreq) const
{
    std::vector<std::pair<std::string, const CRPCCommand*>> commands;
    for (const auto& [name, entries] : mapCommands) {
        // A name whose entries were all erased has nothing to describe.
        if (entries.empty()) continue;
        commands.emplace_back(entries.front()->category + name, entries.front());
    }
    std::sort(commands.begin(), commands.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    JSONRPCRequest jreq{helpreq};
    jreq.mode = JSONRPCRequest::DESCRIBE_HELP;
    jreq.params = UniValue{};

    std::string strRet;
    std::string category;
    std::set<intptr_t> seen;
    for (const auto& [key, pcmd] : commands) {
        const std::string& name = pcmd->name;
        if ((name != cmd && !cmd.empty()) || (cmd.empty() && pcmd->category == "hidden")) continue;
        jreq.method = name;
        try {
            UniValue unused_result;
            if (seen.insert(pcmd->unique_id).second) pcmd->actor(jreq, unused_result, /*last_handler=*/true);
        } catch (const std::exception& e) {
            std::string strHelp{e.what()};
            if (cmd.empty()) {
                if (const size_t pos = strHelp.find('\n'); pos != std::string::npos) strHelp = strHelp.substr(0, pos);
                if (category != pcmd->category) {
                    if (!category.empty()) strRet += "\n";
                    category = pcmd->category;
                    strRet += "== " + CapitalizeFirst(category) + " ==\n";
                }
            }
            strRet += strHelp + "\n";
        }
    }
    if (strRet.empty()) strRet = tinyformat::formatString("help: unknown command: %s\n", cmd);
    strRet.pop_back();
    return strRet;
}

UniValue CRPCCommandTable::DescribeAllArguments(const JSONRPCRequest& request) const
{
    JSONRPCRequest jreq{request};
    jreq.mode = JSONRPCRequest::DESCRIBE_ARGS;
    UniValue ret(UniValue::VARR);
    for (const auto& [name, entries] : mapCommands) {
        UniValue result;
        for (size_t i{0}; i < entries.size(); ++i) {
            if (ExecuteCommandEntry(*entries[i], jreq, result, /*last_handler=*/i + 1 == entries.size())) {
                for (const UniValue& row : result.getValues()) ret.push_back(row);
                break;
            }
        }
    }
    return ret;
}

UniValue CRPCCommandTable::RunMethod(const std::string& name, const JSONRPCRequest& request) const
{
    return Run(name, request, /*give_up=*/false);
}

UniValue CRPCCommandTable::RunMethod(const std::string& name, JSONRPCRequest&& request) const
{
    return Run(name, request, /*give_up=*/true);
}

namespace {
bool ExecuteEntry(const CRPCCommand& command, const JSONRPCRequest& request, bool give_up, UniValue& result, bool last_handler);
JSONRPCRequest TransformNamed(const JSONRPCRequest& in, bool give_up, const std::vector<std::pair<std::string, bool>>& arg_names);
} // namespace

UniValue CRPCCommandTable::Run(const std::string& name, const JSONRPCRequest& request, bool give_up) const
{
    {
        LOCK(g_rpc_warmup_mutex);
        if (fRPCInWarmup) throw MakeJSONRPCError(WARMING_UP, g_rpc_warmup_status);
    }
    const auto it = mapCommands.find(name);
    if (it != mapCommands.end()) {
        UniValue result;
        const auto& entries = it->second;
        for (size_t i{0}; i < entries.size(); ++i) {
            const bool last{i + 1 == entries.size()};
            // An entry that passes the call on needs the request as it came: only the last may take it over.
            if (ExecuteEntry(*entries[i], request, give_up && last, result, /*last_handler=*/last)) return result;
        }
    }
    throw MakeJSONRPCError(METHOD_NOT_FOUND, "Method not found");
}

bool ExecuteCommandEntry(const CRPCCommand& command, const JSONRPCRequest& request, UniValue& result, bool last_handler)
{
    return ExecuteEntry(command, request, /*give_up=*/false, result, last_handler);
}

bool ExecuteCommandEntry(const CRPCCommand& command, JSONRPCRequest&& request, UniValue& result, bool last_handler)
{
    return ExecuteEntry(command, request, /*give_up=*/true, result, last_handler);
}

JSONRPCRequest TransformNamedArguments(const JSONRPCRequest& in, const std::vector<std::pair<std::string, bool>>& arg_names)
{
    return TransformNamed(in, /*give_up=*/false, arg_names);
}

JSONRPCRequest TransformNamedArguments(JSONRPCRequest&& in, const std::vector<std::pair<std::string, bool>>& arg_names)
{
    return TransformNamed(in, /*give_up=*/true, arg_names);
}

namespace {

/**
 * A value of the request's parameters appended as the call's own: moved straight into its place
 * when the caller gave the request up (the library hands its members out only as const
 * references, but they are the request's own, and a request given up is not const), copied
 * otherwise. No value passes through a temporary, which would leave a short text behind.
 */
void AppendValue(UniValue& arr, const UniValue& value, bool give_up)
{
    if (give_up) return uv::PushBack(arr, std::move(const_cast<UniValue&>(value)));
    arr.push_back(value);
}

void AppendMember(UniValue& obj, const std::string& key, const UniValue& value, bool give_up)
{
    if (give_up) return uv::PushKVEnd(obj, key, std::move(const_cast<UniValue&>(value)));
    uv::PushKVEnd(obj, key, value);
}

bool ExecuteEntry(const CRPCCommand& command, const JSONRPCRequest& request, bool give_up, UniValue& result, bool last_handler)
{
    try {
        RPCActiveCommandScope record{request.method};
        if (request.params.isObject()) {
            JSONRPCRequest positional{TransformNamed(request, give_up, command.arg_names)};
            // The copies may hold a pass phrase: they are wiped however the call ends.
            const uv::TextsWipedOnExit wipe{positional.params};
            return command.actor(positional, result, last_handler);
        }
        return command.actor(request, result, last_handler);
    } catch (const uv::type_error& e) {
        throw MakeJSONRPCError(WRONG_TYPE, e.what());
    } catch (const UniValue&) {
        throw;
    } catch (const std::exception& e) {
        throw MakeJSONRPCError(GENERAL_FAILURE, e.what());
    }
}

/**
 * The members of a parameters object by name, each to be taken at most once. A list of the
 * members' positions sorted by name, searched by halving, rather than a tree of copied names: an
 * object of millions of members costs a word per member here, not a tree node and a name each.
 */
class NamedParams
{
public:
    static constexpr size_t NONE{SIZE_MAX};

    explicit NamedParams(const UniValue& params)
        : m_keys{params.getKeys()}, m_values{params.getValues()}, m_order(m_keys.size()), m_taken(m_keys.size())
    {
        std::iota(m_order.begin(), m_order.end(), size_t{0});
        // Equal names stay in their order, so the second of each run is that name's second use.
        std::sort(m_order.begin(), m_order.end(), [&](size_t a, size_t b) {
            const int c{m_keys[a].compare(m_keys[b])};
            return c < 0 || (c == 0 && a < b);
        });
        m_left = m_order.size();
    }

    /** The name used twice whose second use comes first in the object, if any. */
    const std::string* FirstRepeated() const
    {
        size_t first{NONE};
        for (size_t i{1}; i < m_order.size(); ++i) {
            if (m_keys[m_order[i]] == m_keys[m_order[i - 1]] && (i < 2 || m_keys[m_order[i - 2]] != m_keys[m_order[i]])) {
                first = std::min(first, m_order[i]);
            }
        }
        return first == NONE ? nullptr : &m_keys[first];
    }

    /** The place of the member not yet taken with this name, or NONE. */
    size_t Find(std::string_view name) const
    {
        const auto it{std::lower_bound(m_order.begin(), m_order.end(), name,
                                       [&](size_t i, std::string_view n) { return m_keys[i] < n; })};
        if (it == m_order.end() || m_keys[*it] != name) return NONE;
        const size_t place{static_cast<size_t>(it - m_order.begin())};
        return m_taken[place] ? NONE : place;
    }
    const std::string& Name(size_t place) const { return m_keys[m_order[place]]; }
    const UniValue& Value(size_t place) const { return m_values[m_order[place]]; }
    void Take(size_t place)
    {
        m_taken[place] = true;
        --m_left;
    }
    bool Empty() const { return m_left == 0; }
    /** The first name not taken, in the order of names. */
    const std::string& FirstLeft() const
    {
        size_t place{0};
        while (m_taken[place]) ++place;
        return Name(place);
    }

private:
    const std::vector<std::string>& m_keys;
    const std::vector<UniValue>& m_values;
    std::vector<size_t> m_order;
    std::vector<bool> m_taken;
    size_t m_left{0};
};

JSONRPCRequest TransformNamed(const JSONRPCRequest& in, bool give_up, const std::vector<std::pair<std::string, bool>>& arg_names)
{
    // Everything but the parameters, which can be most of a large request, is copied.
    JSONRPCRequest out{in.CopyWithoutParams()};
    out.params = UniValue(UniValue::VARR);
    // Room for every position at once: a list that grows leaves copies of short texts behind.
    out.params.reserve(arg_names.size());

    // A name given twice is refused before anything else.
    NamedParams args_in{in.params};
    if (const std::string* repeated{args_in.FirstRepeated()}) {
        throw MakeJSONRPCError(BAD_PARAMETER, "Parameter " + *repeated + " specified multiple times");
    }
    const UniValue* positional_args{nullptr};
    if (const size_t place{args_in.Find("args")}; place != NamedParams::NONE && args_in.Value(place).isArray()) {
        positional_args = &args_in.Value(place);
        args_in.Take(place);
    }

    size_t hole{0};
    size_t initial_hole_size{0};
    const std::string* initial_param{nullptr};
    UniValue options(UniValue::VOBJ);
    // The copies made here may hold a pass phrase: what is not handed out is wiped, on every path.
    struct Wipe {
        UniValue& options;
        UniValue& params;
        bool handed_out{false};
        ~Wipe()
        {
            uv::WipeTexts(options);
            if (!handed_out) uv::WipeTexts(params);
        }
    } wipe{options, out.params};
    for (const auto& [arg_pattern, named_only] : arg_names) {
        size_t found{NamedParams::NONE};
        for (const std::string& name : SplitToStrings(arg_pattern, '|')) {
            found = args_in.Find(name);
            if (found != NamedParams::NONE) break;
        }

        if (named_only) {
            if (options.empty()) {
                // Null marks that the positional list itself supplies the options object.
                if (options.isNull()) continue;
                if (positional_args && hole < positional_args->size()) {
                    options.setNull();
                    continue;
                }
            }
            if (found == NamedParams::NONE) continue;
            if (options.exists(args_in.Name(found))) {
                throw MakeJSONRPCError(BAD_PARAMETER, "Parameter " + args_in.Name(found) + " specified multiple times");
            }
            AppendMember(options, args_in.Name(found), args_in.Value(found), give_up);
            args_in.Take(found);
            continue;
        }

        if (options.empty() && found == NamedParams::NONE) {
            ++hole;
            if (out.params.empty()) initial_hole_size = hole;
            continue;
        }
        for (; hole > 0; --hole) out.params.push_back(NullUniValue);
        if (!initial_param) initial_param = &arg_pattern;
        if (found != NamedParams::NONE) {
            if (!options.empty()) {
                throw MakeJSONRPCError(BAD_PARAMETER, "Parameter " + args_in.Name(found) + " conflicts with parameter " +
                                                          options.getKeys().front());
            }
            AppendValue(out.params, args_in.Value(found), give_up);
            args_in.Take(found);
        }
        if (!options.empty()) {
            uv::PushBack(out.params, std::move(options));
            options = UniValue(UniValue::VOBJ);
        }
    }

    if (positional_args) {
        if (initial_param && positional_args->size() > initial_hole_size) {
            throw MakeJSONRPCError(BAD_PARAMETER, "Parameter " + *initial_param +
                                                      " specified twice both as positional and named argument");
        }
        UniValue new_params;
        if (give_up) {
            new_params = std::move(const_cast<UniValue&>(*positional_args));
        } else {
            new_params = *positional_args;
        }
        new_params.reserve(std::max(new_params.size(), out.params.size()));
        for (size_t i{new_params.size()}; i < out.params.size(); ++i) {
            uv::PushBack(new_params, std::move(const_cast<UniValue&>(out.params[i])));
        }
        uv::WipeTexts(out.params);
        out.params = std::move(new_params);
    }

    if (!args_in.Empty()) {
        const std::string& name{args_in.FirstLeft()};
        if (options.isNull()) throw MakeJSONRPCError(BAD_PARAMETER, "Cannot specify both 'options' and named parameter " + name);
        throw MakeJSONRPCError(BAD_PARAMETER, "Unknown named parameter " + name);
    }
    wipe.handed_out = true;
    return out;
}

} // namespace

namespace {
UniValue ExecuteRequest(const JSONRPCRequest& request, bool give_up, bool catch_errors)
{
    const auto run{[&] {
        return give_up ? g_rpc_command_table.RunMethod(std::string{request.method}, std::move(const_cast<JSONRPCRequest&>(request)))
                       : g_rpc_command_table.RunRequest(request);
    }};
    UniValue result;
    if (catch_errors) {
        try {
            result = run();
        } catch (UniValue& e) {
            return MakeJSONRPCReply(NullUniValue, std::move(e), request.id, request.json_version);
        } catch (const std::exception& e) {
            return MakeJSONRPCReply(NullUniValue, MakeJSONRPCError(GENERAL_FAILURE, e.what()), request.id,
                                    request.json_version);
        }
    } else {
        result = run();
    }
    return MakeJSONRPCReply(std::move(result), NullUniValue, request.id, request.json_version);
}
} // namespace

UniValue ExecuteJSONRPCRequest(const JSONRPCRequest& request, bool catch_errors)
{
    return ExecuteRequest(request, /*give_up=*/false, catch_errors);
}

UniValue ExecuteJSONRPCRequest(JSONRPCRequest&& request, bool catch_errors)
{
    return ExecuteRequest(request, /*give_up=*/true, catch_errors);
}
