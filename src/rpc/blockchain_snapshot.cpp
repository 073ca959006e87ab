// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/blockchain_snapshot.h>

#include <chain.h>
#include <coins.h>
#include <common/args.h>
#include <connman.h>
#include <crypto/hex_base.h>
#include <logging.h>
#include <logging/timer.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <node/utxo_snapshot.h>
#include <protocol.h>
#include <rpc/blockchain.h>
#include <rpc/blockchain_overrides.h>
#include <rpc/blockchain_utxo.h>
#include <rpc/protocol.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <serialize.h>
#include <streams.h>
#include <sync.h>
#include <tinyformat.h>
#include <txdb.h>
#include <util/check.h>
#include <util/fs_helpers.h>
#include <util/syserror.h>
#include <validation.h>

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <span>
#include <system_error>

using kernel::CCoinsStats;

// Writes the set of unspent outputs at the tip or at an earlier block to a file, as compact binary
// or as text columns, and loads such a binary file as a second chainstate. A dump parses its
// arguments, moves the chain back if needed, takes statistics and a cursor under cs_main, writes
// from the cursor without that lock, then renames the file and restores the chain. RollbackGuard
// covers the restore on error paths. The column table here gives the default text layout, the help
// entries and the lookup for requested names.
const std::vector<SnapshotColumn>& SnapshotColumns()
{
    // The order of the entries is the column order when a client asks for all of them. Amounts are
    // plain integers and coinbase is 1 or 0, so no field contains the default comma.
    static const std::vector<SnapshotColumn> columns{
        {"txid", [](const COutPoint& k, const Coin&) { return k.hash.GetHex(); }},
        {"vout", [](const COutPoint& k, const Coin&) { return tinyformat::formatString("%d", k.n); }},
        {"value", [](const COutPoint&, const Coin& c) { return tinyformat::formatString("%d", c.out.nValue); }},
        {"coinbase", [](const COutPoint&, const Coin& c) { return std::string{c.fCoinBase ? "1" : "0"}; }},
        {"height", [](const COutPoint&, const Coin& c) { return tinyformat::formatString("%d", static_cast<uint32_t>(c.nHeight)); }},
        {"scriptPubKey", [](const COutPoint&, const Coin& c) { return HexStrOf(c.out.scriptPubKey); }},
    };
    return columns;
}

// Runs under cs_main throughout, so that the statistics, the cursor and the base block describe
// the same state of the chain. WriteUTXOSnapshot relies on this: it compares the number of coins
// it reads from the cursor with the count in the statistics.
UTXOSnapshotSource PrepareUTXOSnapshot(Chainstate& chainstate, const std::function<void()>& interruption_point)
{
    AssertLockHeld(cs_main);
    // The statistics and the cursor read the database, not the cache above it; without the flush,
    // coins still held in memory would be missing from both.
    chainstate.ForceFlushStateToDisk();
    const std::optional<CCoinsStats> maybe_stats{GetUTXOStats(&chainstate.CoinsDB(), chainstate.m_blockman,
                                                              kernel::CoinStatsHashType::SERIALIZED_HASH,
                                                              interruption_point)};
    if (!maybe_stats) throw MakeJSONRPCError(INTERNAL_ERROR, "Unable to read UTXO set");
    UTXOSnapshotSource source;
    source.cursor = chainstate.CoinsDB().Cursor();
    source.stats = *maybe_stats;
    source.base = CHECK_NONFATAL(chainstate.m_blockman.LookupBlockIndex(maybe_stats->hashBlock));
    return source;
}

namespace {

//! The writer gathers this much before handing it to the file: one call instead of one per field.
constexpr size_t WRITE_BUFFER_BYTES{1 << 20};

// Adds the bare characters. Streaming a std::string with << would put its length in front, which
// has no place in a text file.
void WriteText(DataStream& out, const std::string& text)
{
    out.write(std::as_bytes(std::span{text.data(), text.size()}));
}

// Layout of one transaction: txid, number of coins, then output index and coin for each. Naming
// the txid once saves 64 bytes on a transaction with three unspent outputs (32 instead of 96). The
// coins passed in must all belong to that txid.
void WriteCoinGroup(DataStream& out, const Txid& txid, const std::vector<std::pair<uint32_t, Coin>>& coins)
{
    out << txid;
    PutCompactSize(out, coins.size());
    for (const auto& [n, coin] : coins) {
        PutCompactSize(out, n);
        out << coin;
    }
}

// Holds back less than 1'048'576 bytes unless forced, so the last call for a file has to force, or
// the tail would be lost. The buffer can exceed that mark, since the test comes after the append.
void FlushBuffer(DataStream& buffer, AutoFile& file, bool force)
{
    if (buffer.size() < WRITE_BUFFER_BYTES && !force) return;
    file.write(std::span{buffer});
    buffer.clear();
}

} // namespace

// Consumes the cursor from its current position and takes over the file, which is closed when the
// function returns normally. Renaming is left to the caller; equal values of path and temppath
// tell that the output is a pipe.
UniValue WriteUTXOSnapshot(const MessageStartBytes& network, CCoinsViewCursor& cursor, const CCoinsStats& stats,
                           const CBlockIndex& base, AutoFile&& file, const fs::path& path, const fs::path& temppath,
                           const std::function<void()>& interruption_point, const SnapshotWriteOptions& options)
{
    VXLog::Timer<std::chrono::seconds> timer(
        "WriteUTXOSnapshot",
        tinyformat::formatString("writing UTXO snapshot at height %s (%s) to file %s (via %s)", base.nHeight,
                                 base.GetBlockHash().GetHex(), PathToUtf8String(path), PathToUtf8String(temppath)),
        VXLog::LogFlags::ALL, /*repeat_activity=*/true);

    DataStream buffer;
    if (options.text) {
        if (options.show_header) {
            std::string names;
            for (const SnapshotColumn& column : options.columns) {
                if (!names.empty()) names += options.separator;
                names += column.name;
            }
            WriteText(buffer, "#(blockhash " + base.GetBlockHash().GetHex() + " ) " + names + "\n");
        }
    } else {
        // Goes straight to the file while the buffer is still empty, so the metadata precedes the
        // coins. The count is promised here before a single coin has been written.
        node::SnapshotMetadata{network, base.GetBlockHash(), stats.coins_count}.Serialize(file);
    }

    uint64_t written_coins_count{0};
    std::optional<Txid> last_txid;
    std::vector<std::pair<uint32_t, Coin>> group;
    std::string line;
    // Advancing in the loop header lets both continue statements below move on to the next coin.
    for (uint64_t position{0}; cursor.IsValid(); ++position, cursor.Advance()) {
        if (position % 5000 == 0) interruption_point();
        COutPoint key;
        Coin coin;
        // An entry that can't be read isn't counted, so the shortfall shows in the comparison with
        // the statistics after the loop.
        if (!cursor.ReadKey(key) || !cursor.ReadValue(coin)) continue;
        if (options.text) {
            line.clear();
            for (size_t i{0}; i < options.columns.size(); ++i) {
                if (i > 0) line += options.separator;
                line += options.columns[i].value(key, coin);
            }
            line += '\n';
            WriteText(buffer, line);
            FlushBuffer(buffer, file, /*force=*/false);
            ++written_coins_count;
            continue;
        }
        // Relies on the cursor delivering the outputs of a transaction next to each other. For
        // A:0, A:1, B:0 the first two collect in the group, B:0 causes A to be written with two
        // coins, and B itself is written after the loop.
        if (last_txid && key.hash != *last_txid) {
            WriteCoinGroup(buffer, *last_txid, group);
            FlushBuffer(buffer, file, /*force=*/false);
            written_coins_count += group.size();
            group.clear();
        }
        last_txid = key.hash;
        group.emplace_back(key.n, std::move(coin));
    }
    // The last transaction has no successor to trigger its output. For text and for an empty set
    // the group is empty and last_txid is unset, so it must not be dereferenced.
    if (!group.empty()) {
        WriteCoinGroup(buffer, *last_txid, group);
        written_coins_count += group.size();
    }
    FlushBuffer(buffer, file, /*force=*/true);
    // Raises before the rename in dumptxoutset, so a file whose content disagrees with the
    // statistics doesn't get its final name.
    CHECK_NONFATAL(written_coins_count == stats.coins_count, "written_coins_count == maybe_stats->coins_count");

    // The finished file reaches the disk before it takes its final name (a pipe has nothing to sync).
    if (path != temppath && !file.Commit()) {
        throw std::ios_base::failure(tinyformat::formatString("Error flushing %s: %s", PathToUtf8String(temppath),
                                                              SystemErrorText(errno)));
    }
    // Closed by hand because data still buffered by the C library may fail to be written at this
    // point, and a destructor couldn't report that to the caller.
    if (file.fclose() != 0) {
        throw std::ios_base::failure(tinyformat::formatString("Error closing %s: %s", PathToUtf8String(temppath),
                                                              SystemErrorText(errno)));
    }

    UniValue result(UniValue::VOBJ);
    result.pushKV("coins_written", written_coins_count);
    result.pushKV("base_hash", base.GetBlockHash().GetHex());
    result.pushKV("base_height", base.nHeight);
    result.pushKV("path", PathToUtf8String(path));
    result.pushKV("txoutset_hash", stats.utxo_set_hash.GetHex());
    result.pushKV("nchaintx", base.m_chain_tx_count);
    return result;
}

namespace {

// Taken before cs_main and held through the whole dump, including the rollback and the restore.
Mutex g_dump_mutex;

/** Undoes a temporary rollback: reconsiders the set-aside block and switches the network back on. */
class RollbackGuard
{
public:
    RollbackGuard(ChainstateManager& chainman, CConnman& connman) : m_chainman{chainman}, m_connman{connman} {}
    ~RollbackGuard()
    {
        // Reached on an error path only; the error being raised is the one the caller gets.
        try {
            // After a successful Restore both marks are cleared and this does nothing. An
            // exception leaving a destructor would end the process, hence the handlers.
            Restore();
        } catch (const UniValue& error) {
            // JSON-RPC errors are thrown as UniValue, which isn't a std::exception and needs a
            // handler of its own.
            LogWarning("dumptxoutset could not restore the chain: %s\n", error.write());
        } catch (const std::exception& e) {
            LogWarning("dumptxoutset could not restore the chain: %s\n", e.what());
        }
    }
    RollbackGuard(const RollbackGuard&) = delete;
    RollbackGuard& operator=(const RollbackGuard&) = delete;

    // Can be called again, as each step clears its mark before it acts. If reconsidering throws in
    // a direct call, the destructor skips that step and still switches the network on. The chain
    // comes first, so peers return after the set-aside block has been reconsidered.
    void Restore()
    {
        if (m_invalidated) {
            const uint256 hash{*m_invalidated};
            m_invalidated.reset();
            ReconsiderBlockByHash(m_chainman, hash);
        }
        if (m_reenable_network) {
            m_reenable_network = false;
            m_connman.SetNetworkActive(true);
        }
    }

    // Hash of the block set aside, or empty while there is nothing to reconsider. Filled before
    // the invalidation starts, so that one failing halfway is undone as well.
    std::optional<uint256> m_invalidated;
    // Set once this dump itself has switched the network off; a node that was offline before stays
    // offline.
    bool m_reenable_network{false};

private:
    ChainstateManager& m_chainman;
    CConnman& m_connman;
};

// Derived from the column table, so a new column shows up in the help without further changes.
std::vector<RPCArg> FormatColumnsDoc()
{
    std::vector<RPCArg> items;
    for (const SnapshotColumn& column : SnapshotColumns()) {
        items.emplace_back(column.name, RPCArg::Type::STR, RPCArg::Presence::OMITTED, "Info to write for a given UTXO");
    }
    return items;
}

// Keeps the order and the repetitions of the request: ["vout","txid","vout"] yields three columns.
// Names must match exactly, and one unknown name rejects the whole request.
std::vector<SnapshotColumn> ResolveColumns(const UniValue& format)
{
    const std::vector<SnapshotColumn>& all{SnapshotColumns()};
    const std::vector<UniValue>& names{uv::GetValues(uv::GetArray(format))};
    // An empty list asks for text with all columns; leaving the format out asks for binary and
    // doesn't get here.
    if (names.empty()) return all;
    std::vector<SnapshotColumn> chosen;
    for (const UniValue& name_value : names) {
        const std::string& name{uv::GetStr(name_value)};
        const auto it{std::find_if(all.begin(), all.end(), [&](const SnapshotColumn& c) { return c.name == name; })};
        if (it == all.end()) throw MakeJSONRPCError(BAD_PARAMETER, "unable to find item '" + name + "'");
        chosen.push_back(*it);
    }
    return chosen;
}

// False also when the path doesn't exist or can't be examined. stat follows symbolic links, so a
// link to a pipe counts as a pipe.
bool IsNamedPipe(const fs::path& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

} // namespace

// Sorts out two ways of calling: type and named options, or positional format, header switch and
// separator. It touches neither the output file nor the state of the chain, so dumptxoutset can
// reject bad arguments before it has anything to undo.
DumpTxOutSetRequest ParseDumpTxOutSetRequest(const RPCHelpMan& self, const JSONRPCRequest& request,
                                              ChainstateManager& chainman, const CBlockIndex* tip)
{
    // Anything but an object in this place, such as a bare true, is replaced by an empty object,
    // so the option lookups below yield null.
    const UniValue options{request.params[2].isObject() ? request.params[2] : UniValue{UniValue::VOBJ}};
    const UniValue& format_option{find_value(options, "format")};
    std::string snapshot_type;
    const UniValue* format{nullptr};
    // A list in second place is the format itself; as that position then names no type, the
    // current tip is dumped.
    if (format_option.isNull() && request.params[1].isArray()) {
        snapshot_type = "latest";
        format = &request.params[1];
    } else {
        // An omitted type leaves an empty string, which is accepted below when a rollback option
        // is given and refused otherwise.
        snapshot_type = request.params[1].isNull() ? "" : uv::GetStr(request.params[1]);
        if (!format_option.isNull()) format = &format_option;
    }
    // Presence decides, not content: an empty list still selects text.
    const bool text{format != nullptr};

    bool show_header{true};
    // The named option wins over a bare boolean in third place, and that boolean is accepted for
    // text dumps alone. In a binary dump a bare false falls through to the type check and is
    // refused because it isn't an object.
    if (const UniValue& opt{find_value(options, "show_header")}; !opt.isNull()) {
        show_header = uv::GetBool(opt);
    } else if (text && request.params[2].isBool()) {
        show_header = request.params[2].get_bool();
    } else if (!request.params[2].isNull()) {
        uv::CheckType(request.params[2], UniValue::VOBJ);
    }

    std::string separator{","};
    // Giving the separator both by name and by position is ambiguous and answered with the help
    // text, as is a positional one in a binary dump.
    if (const UniValue& opt{find_value(options, "separator")}; !opt.isNull()) {
        if (!request.params[3].isNull()) throw std::runtime_error{self.FormatHelpText()};
        separator = uv::GetStr(opt);
    } else if (text && request.params[3].isStr()) {
        separator = request.params[3].get_str();
    } else if (!request.params[3].isNull()) {
        throw std::runtime_error{self.FormatHelpText()};
    }

    const CBlockIndex* target;
    // The block named here sets the target, and the type may be empty or rollback. A positional
    // format has set the type to latest, so combining it with this option is refused.
    if (options.exists("rollback")) {
        if (!snapshot_type.empty() && snapshot_type != "rollback") {
            throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString(
                                                      "Invalid snapshot type \"%s\" specified with rollback option",
                                                      snapshot_type));
        }
        target = ParseHashOrHeight(find_value(options, "rollback"), chainman);
    } else if (snapshot_type == "rollback") {
        // Without a named block the highest listed height is chosen: from 100, 300 and 200 it
        // would be 300. The size check protects max_element, whose result can't be dereferenced
        // for an empty list.
        const std::vector<int32_t> snapshot_heights{chainman.GetParams().SnapshotHeights()};
        CHECK_NONFATAL(snapshot_heights.size() > 0);
        target = ParseHashOrHeight(*std::max_element(snapshot_heights.begin(), snapshot_heights.end()), chainman);
    } else if (snapshot_type == "latest") {
        target = tip;
    } else {
        throw MakeJSONRPCError(BAD_PARAMETER,
                               tinyformat::formatString("Invalid snapshot type \"%s\" specified. Please specify "
                                                        "\"rollback\" or \"latest\"",
                                                        snapshot_type));
    }

    DumpTxOutSetRequest dump;
    dump.target = target;
    dump.options.text = text;
    dump.options.show_header = show_header;
    dump.options.separator = separator;
    if (text) dump.options.columns = ResolveColumns(*format);
    return dump;
}

// Arguments and the output file are settled before the network and the chain are touched; from
// then on the guard holds what has to be undone. A regular file gets its final name after its
// content is complete, so whoever finds it under that name finds a finished dump.
RPCHelpMan dumptxoutset()
{
    return RPCHelpMan{
        "dumptxoutset",
        "Write the current UTXO set to a file. This can be used to generate a snapshot for use with loadtxoutset if the "
        "chain parameters support its height.\n\n"
        "Unless the \"latest\" type is requested, the node will roll back to the requested height and network activity "
        "will be suspended during this process. Because of this it is discouraged to interact with the node in any other "
        "way during the execution of this call to avoid inconsistent results and race conditions, particularly RPCs that "
        "interact with blockstorage.\n\n"
        "This call may take several minutes. Make sure to use no RPC timeout (vessaro-cli -rpcclienttimeout=0)",
        {
            {"path", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "Path to the output file. If relative, will be prefixed by datadir."},
            {"type|format", {RPCArg::Type::STR, RPCArg::Type::ARR}, RPCArg::Default{""},
             "The type of snapshot to create. Can be \"latest\" to create a snapshot of the current UTXO set or \"rollback\" "
             "to temporarily roll back the state of the node to a historical block before creating the snapshot of a "
             "historical UTXO set. This parameter can be omitted if a separate \"rollback\" named parameter is specified "
             "indicating the height or hash of a specific historical block. If \"rollback\" is specified and separate "
             "\"rollback\" named parameter is not specified, this will roll back to the latest valid snapshot block that "
             "can currently be loaded with loadtxoutset.",
             {}},
            {"options|show_header", {RPCArg::Type::OBJ_NAMED_PARAMS, RPCArg::Type::BOOL}, RPCArg::Presence::OMITTED, "",
             {
                 {"format", RPCArg::Type::ARR, RPCArg::DefaultText{"compact serialized format"},
                  "If no argument is provided, a compact binary serialized format is used; otherwise only requested items "
                  "available. Selected items are written in the given order.",
                  FormatColumnsDoc(), RPCArgDisplayOptions{.oneline_description = "format", .also_positional = true}},
                 {"rollback", RPCArg::Type::NUM, RPCArg::Presence::OMITTED,
                  "Height or hash of the block to roll back to before creating the snapshot. Note: The further this number "
                  "is from the tip, the longer this process will take. Consider setting a higher -rpcclienttimeout value "
                  "in this case.",
                  RPCArgDisplayOptions{.no_type_check = true, .type_text = {"", "string or numeric"}}},
                 {"show_header", RPCArg::Type::BOOL, RPCArg::Default{true}, "Whether to include the header line in non-serialized format",
                  RPCArgDisplayOptions{.also_positional = true}},
                 {"separator", RPCArg::Type::STR, RPCArg::Default{","}, "Field separator to use in non-serialized format",
                  RPCArgDisplayOptions{.also_positional = true}},
             }},
            {"separator", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "", RPCArgDisplayOptions{.hidden_from_help = true}},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::NUM, "coins_written", "the number of coins written in the snapshot"},
                      {RPCResult::Type::STR_HEX, "base_hash", "the hash of the base of the snapshot"},
                      {RPCResult::Type::NUM, "base_height", "the height of the base of the snapshot"},
                      {RPCResult::Type::STR, "path", "the absolute path that the snapshot was written to"},
                      {RPCResult::Type::STR_HEX, "txoutset_hash", "the hash of the UTXO set contents"},
                      {RPCResult::Type::NUM, "nchaintx", "the number of transactions in the chain up to and including the base block"},
                  }},
        RPCHelpExamples{CliHelpExample("-rpcclienttimeout=0 -named dumptxoutset",
                                       "utxo.dat type=latest format='[\"txid\", \"vout\"]' show_header=false separator=':'") +
                        CliHelpExample("-rpcclienttimeout=0 -named dumptxoutset", "utxo.dat type=latest format='[]'") +
                        CliHelpExample("-rpcclienttimeout=0 dumptxoutset", "utxo.dat rollback") +
                        CliHelpExample("-rpcclienttimeout=0 -named dumptxoutset", "utxo.dat rollback=853456") +
                        CliHelpExample("-rpcclienttimeout=0 dumptxoutset", "utxo.dat latest")},
        [](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            EnsureNotWalletRestricted(request);
            // One dump at a time: two would write the same temporary file, and a rollback of one would
            // move the chain under the other.
            LOCK(g_dump_mutex);
            node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            ChainstateManager& chainman{EnsureNodeChainman(node)};
            const CBlockIndex* tip{WITH_LOCK(::cs_main, return chainman.ActiveChain().Tip())};

            const DumpTxOutSetRequest dump{ParseDumpTxOutSetRequest(self, request, chainman, tip)};
            const CBlockIndex* target{dump.target};
            const SnapshotWriteOptions& write_options{dump.options};
            const bool text{write_options.text};

            const ArgsManager& args{EnsureAnyNodeArgs(request.context)};
            const fs::path base_dir{args.GetDataDirectory(/*net_specific=*/true)};
            const std::string& path_arg{uv::GetStr(request.params[0])};
            const fs::path path{JoinAbsolutePath(base_dir, PathFromUtf8String(path_arg))};
            const bool is_pipe{IsNamedPipe(path)};
            // For utxo.dat the data goes to utxo.dat.incomplete first. A pipe is written under its
            // own name, as its reader is attached to that.
            const fs::path temppath{is_pipe ? path : JoinAbsolutePath(base_dir, PathFromUtf8String(path_arg + ".incomplete"))};
            // Checked here because the later rename would silently replace an existing file. A
            // pipe has to exist beforehand and is exempt.
            if (!is_pipe && fs::exists(path)) {
                throw MakeJSONRPCError(BAD_PARAMETER, PathToUtf8String(path) +
                                                          " already exists. If you are sure this is what you want, "
                                                          "move it out of the way first");
            }
            // Truncates what an earlier broken-off dump left under the temporary name. Opening a
            // pipe waits for a reader, which happens while this call hasn't yet touched the
            // network or the chain.
            AutoFile afile{fsbridge::fopen(temppath, text ? "w" : "wb")};
            if (afile.IsNull()) {
                throw MakeJSONRPCError(BAD_PARAMETER, "Couldn't open file " + PathToUtf8String(temppath) + " for writing.");
            }

            CConnman& connman{EnsureNodeConnman(node)};
            RollbackGuard rollback{chainman, connman};
            if (target != tip) {
                {
                    LOCK(::cs_main);
                    // Only a block of the active chain has a successor there to set aside.
                    if (!chainman.ActiveChain().Contains(target)) {
                        throw MakeJSONRPCError(BAD_PARAMETER, "Block is not in main chain");
                    }
                    // Going back needs the stored data of the blocks above the target. If the
                    // first block still held is 500, a target of 500 passes and 499 is refused.
                    if (chainman.m_blockman.IsPruneMode()) {
                        const CBlockIndex& first{chainman.m_blockman.GetFirstBlock(*chainman.ActiveChain().Tip(), BLOCK_HAVE_MASK)};
                        if (first.nHeight > target->nHeight) {
                            throw MakeJSONRPCError(GENERAL_FAILURE, "Could not roll back to requested height since necessary "
                                                                    "block data is already pruned.");
                        }
                    }
                }
                if (connman.GetNetworkActive()) {
                    connman.SetNetworkActive(false);
                    // Asked again because the switch may not have taken effect; the rollback isn't
                    // started while the network still counts as active.
                    if (connman.GetNetworkActive()) {
                        throw MakeJSONRPCError(GENERAL_FAILURE, "Network activity could not be suspended.");
                    }
                    rollback.m_reenable_network = true;
                }
                // Read with the network quiet, so that no block arriving meanwhile changes which one it is.
                const CBlockIndex* successor{WITH_LOCK(::cs_main, return chainman.ActiveChain().Contains(target)
                                                                             ? chainman.ActiveChain().At(target->nHeight + 1)
                                                                             : nullptr)};
                // For a target at height 800, block 801 is marked as failed; the blocks built on
                // it drop out with it and the tip can fall back to 800. Without a successor
                // nothing is set aside and the tip check below decides. The call needs cs_main
                // free, as its declaration demands.
                if (successor) {
                    rollback.m_invalidated = successor->GetBlockHash();
                    InvalidateBlockByHash(chainman, successor->GetBlockHash());
                }
            }

            UTXOSnapshotSource source;
            {
                LOCK(::cs_main);
                Chainstate& chainstate{chainman.GetActiveChainstate()};
                // Invalidating activates the best remaining chain, which may be a competing branch
                // that doesn't end at the target. The check also catches a tip that moved on after
                // a dump of the latest state was requested.
                if (chainstate.m_chain.Tip() != target) {
                    LogWarning("dumptxoutset failed to roll back to requested height, reverting to tip.\n");
                    throw MakeJSONRPCError(GENERAL_FAILURE, "Could not roll back to requested height.");
                }
                source = PrepareUTXOSnapshot(chainstate, node.rpc_interruption_point);
            }
            // Runs without cs_main, so the rest of the node isn't held up for as long as the
            // writing takes.
            UniValue result{WriteUTXOSnapshot(chainman.GetParams().MessageStart(), *source.cursor, source.stats, *source.base,
                                              std::move(afile), path, temppath, node.rpc_interruption_point, write_options)};
            // A cache resize waits for the cursor, and the restore below takes the main lock (on an
            // error path the source, declared after the guard, is destroyed before it restores).
            source.cursor.reset();
            if (!is_pipe) {
                fs::rename(temppath, path);
                // The new name survives a crash only once the directory itself reached the disk.
                (void)DirectoryCommit(path.parent_path());
            }
            // Called here and not left to the destructor, which would merely log a failure instead
            // of returning it to the client.
            rollback.Restore();
            return result;
        },
    };
}

// Reads the metadata, then lets ActivateSnapshot go on from the same stream with the coins, as
// WriteUTXOSnapshot lays them out in binary mode. The offered services change after the activation
// has succeeded, so a rejected file leaves them alone.
RPCHelpMan loadtxoutset()
{
    return RPCHelpMan{
        "loadtxoutset",
        "Load the serialized UTXO set from a file.\n"
        "Once this snapshot is loaded, its contents will be deserialized into a second chainstate data structure, which "
        "is then used to sync to the network's tip. Meanwhile, the original chainstate will complete the initial block "
        "download process in the background, eventually validating up to the block that the snapshot is based upon.\n\n"
        "The result is a usable vessarod instance that is current with the network tip in a matter of minutes rather "
        "than hours. UTXO snapshot are typically obtained from third-party sources (HTTP, torrent, etc.) which is "
        "reasonable since their contents are always checked by hash.\n\n"
        "You can find more information on this process in the `assumeutxo` design document.",
        {
            {"path", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "path to the snapshot file. If relative, will be prefixed by datadir."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::NUM, "coins_loaded", "the number of coins loaded from the snapshot"},
                      {RPCResult::Type::STR_HEX, "tip_hash", "the hash of the base of the snapshot"},
                      {RPCResult::Type::NUM, "base_height", "the height of the base of the snapshot"},
                      {RPCResult::Type::STR, "path", "the absolute path that the snapshot was loaded from"},
                  }},
        RPCHelpExamples{CliHelpExample("-rpcclienttimeout=0 loadtxoutset", "utxo.dat")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            EnsureNotWalletRestricted(request);
            node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            ChainstateManager& chainman{EnsureNodeChainman(node)};
            const fs::path path{
                ResolveConfigPath(EnsureNodeArgs(node), PathFromUtf8String(uv::GetStr(request.params[0])), /*net_specific=*/true)};
            AutoFile afile{fsbridge::fopen(path, "rb")};
            if (afile.IsNull()) {
                throw MakeJSONRPCError(BAD_PARAMETER, "Couldn't open file " + PathToUtf8String(path) + " for reading.");
            }
            node::SnapshotMetadata metadata{chainman.GetParams().MessageStart()};
            // Stream failures become a decoding error for the client; exceptions of other types
            // pass through unchanged.
            try {
                afile >> metadata;
            } catch (const std::ios_base::failure& e) {
                throw MakeJSONRPCError(DECODE_FAILED, tinyformat::formatString("Unable to parse metadata: %s", e.what()));
            }
            const util::Result<CBlockIndex*> activation_result{chainman.ActivateSnapshot(afile, metadata, /*in_memory=*/false)};
            if (!activation_result) {
                throw MakeJSONRPCError(INTERNAL_ERROR,
                                       tinyformat::formatString("Unable to load UTXO snapshot: %s. (%s)",
                                                                util::ErrorString(activation_result).original,
                                                                PathToUtf8String(path)));
            }
            // The node lacks the older blocks until the background sync has fetched them, so it
            // stops offering the full chain and offers recent blocks instead. The null test allows
            // for a node running without a connection manager.
            if (node.connman) {
                node.connman->RemoveOfferedServices(NODE_NETWORK);
                node.connman->AddOfferedServices(NODE_NETWORK_LIMITED);
            }
            const CBlockIndex& snapshot_index{*CHECK_NONFATAL(*activation_result)};
            UniValue result(UniValue::VOBJ);
            // Taken from the metadata, so it is the number of coins the file declares.
            result.pushKV("coins_loaded", metadata.m_coins_count);
            result.pushKV("tip_hash", snapshot_index.GetBlockHash().GetHex());
            result.pushKV("base_height", snapshot_index.nHeight);
            result.pushKV("path", PathToUtf8String(path));
            return result;
        },
    };
}
