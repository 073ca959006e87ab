// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rest.h>

#include <blockfilter.h>
#include <chain.h>
#include <common/messages.h>
#include <config/vessaro-config.h>
#include <core_write.h>
#include <undo.h>
#include <crypto/hex_base.h>
#include <httpserver.h>
#include <index/blockfilterindex.h>
#include <index/txindex.h>
#include <kernel/chainparams.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <policy/fees.h>
#include <primitives/block.h>
#include <rpc/blockchain.h>
#include <rpc/blockchain_deployments.h>
#include <rpc/mempool.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <serialize.h>
#include <streams.h>
#include <sync.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <validation.h>

#include <univalue.h>

#include <array>
#include <exception>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace {

// Shared cap of the header and the filter-header requests, checked in ParseHeaderRunArgs before a
// run is collected. It also bounds the vector reserved in WalkActiveChain and the number of steps
// taken there under cs_main, so raising it lengthens the time that lock is held.
constexpr unsigned int REST_MAX_HEADER_COUNT{2000};

// Read in both directions: ParseRESTFormat turns a suffix into a format, and
// AvailableRESTFormatsText lists the names for error replies. A format added here also needs a
// case in ReplyBytes, which otherwise falls through to its 404 reply.
const std::array<std::pair<RESTReplyFormat, const char*>, 4> rest_format_names{{
    {RESTReplyFormat::UNDEFINED, ""},
    {RESTReplyFormat::BINARY, "bin"},
    {RESTReplyFormat::HEX, "hex"},
    {RESTReplyFormat::JSON, "json"},
}};

// The return value is always false, so a handler can send the error and leave in one statement.
// Helpers that return a pointer or an optional call it for its effect and then return null or
// nothing.
bool RESTErrorReply(HTTPRequest* req, int status, const std::string& message)
{
    // The header goes in before WriteReply, which sends the status and the body together.
    req->AddReplyHeader("Content-Type", "text/plain");
    req->WriteReply(status, message + "\r\n");
    return false;
}

// Handlers call this before they touch the node, because chain state may not be loaded yet during
// warmup. On false the 503 reply has already been written, so the caller returns without replying
// again.
bool CheckRESTWarmup(HTTPRequest* req)
{
    std::string status;
    if (IsRPCInWarmup(&status)) return RESTErrorReply(req, 503, "Service temporarily unavailable: " + status);
    return true;
}

/** The report of a missing node component, in the layout REST clients are given: where the check
 *  failed first, then what is missing and where to report it. */
std::string RESTInternalBugReport(std::string_view missing, std::string_view file, int line, std::string_view func)
{
    // The order of the arguments follows the layout of the text: file, line and function first,
    // then the missing part and the report address.
    return tinyformat::formatString("%s:%d (%s)\nInternal bug detected: %s\nYou may report this issue here: %s\n", file,
                                    line, func, missing, CLIENT_BUGREPORT);
}

// The context holds a pointer to the node, not the node itself. The pointer form of any_cast
// yields null for an empty context or one of another type instead of throwing, so callers have a
// single null case to test. Nothing is replied here; that is left to the three callers, whose
// error replies differ.
node::NodeContext* NodeOf(const std::any& context)
{
    auto* const* node = std::any_cast<node::NodeContext*>(&context);
    return node ? *node : nullptr;
}

// For handlers that need several parts of the node or can do without some of them. A null result
// means the 500 reply is already written. The file, line and function macros expand in this
// function, so the report names this place and not the handler that called.
node::NodeContext* GetNodeContext(const std::any& context, HTTPRequest* req)
{
    node::NodeContext* node{NodeOf(context)};
    if (!node) {
        RESTErrorReply(req, 500, RESTInternalBugReport("Node context not found!", __FILE__, __LINE__, __func__));
    }
    return node;
}

// Replies 404 and not 500 when there is no pool, since a node may run without one. The pool stays
// owned by the node; the pointer is borrowed for the request.
CTxMemPool* GetRESTMempool(const std::any& context, HTTPRequest* req)
{
    node::NodeContext* node{NodeOf(context)};
    if (!node || !node->mempool) {
        RESTErrorReply(req, 404, "Mempool disabled or instance not found");
        return nullptr;
    }
    return node->mempool.get();
}

// A missing chainstate manager is reported as an internal error, unlike a missing pool. As with
// the other lookups, null means that the reply is done and the handler must just return false. The
// node keeps ownership of the object.
ChainstateManager* GetChainman(const std::any& context, HTTPRequest* req)
{
    node::NodeContext* node{NodeOf(context)};
    if (!node || !node->chainman) {
        RESTErrorReply(req, 500,
                       RESTInternalBugReport("Chainman disabled or instance not found!", __FILE__, __LINE__, __func__));
        return nullptr;
    }
    return node->chainman.get();
}

// The length and digit tests must come before SetHexLenient, whose result does not say whether the
// text was acceptable. A hash of 63 digits, or one with a format suffix still attached, gives
// nullopt here instead of some other hash value.
std::optional<uint256> ParseHexHash(std::string_view text)
{
    if (text.size() != 64 || !IsHexString(text)) return std::nullopt;
    uint256 hash;
    hash.SetHexLenient(text);
    return hash;
}

// Success reply for raw bytes, used for the binary format. The overload below does the same for
// text and JSON.
void ReplyWith(HTTPRequest* req, const char* content_type, std::span<const std::byte> body)
{
    req->AddReplyHeader("Content-Type", content_type);
    req->WriteReply(200, body);
}

// Status 200 is fixed in both overloads, so error paths go through RESTErrorReply instead.
void ReplyWith(HTTPRequest* req, const char* content_type, const std::string& body)
{
    req->AddReplyHeader("Content-Type", content_type);
    req->WriteReply(200, body);
}

// Used where more than one format is offered. Handlers limited to JSON send their own text,
// because the list built here names formats they do not serve.
bool FormatNotFound(HTTPRequest* req)
{
    return RESTErrorReply(req, 404, "output format not found (available: " + AvailableRESTFormatsText() + ")");
}

/** Replies with serialized bytes in the requested format; `json` is built only for JSON. */
template <typename MakeJSON>
bool ReplyBytes(HTTPRequest* req, RESTReplyFormat format, std::span<const std::byte> bytes, MakeJSON&& json)
{
    // The switch has no default, so a newly added format can be flagged by the compiler. An
    // undefined format leaves the switch and ends in the 404 below. Many handlers do not test the
    // format earlier, so for them this is where a request without a known suffix is turned down.
    switch (format) {
    case RESTReplyFormat::BINARY:
        ReplyWith(req, "application/octet-stream", bytes);
        return true;
    case RESTReplyFormat::HEX:
        ReplyWith(req, "text/plain", HexStrOf(bytes) + "\n");
        return true;
    case RESTReplyFormat::JSON:
        // The JSON is built while the arguments are evaluated, before ReplyWith adds a header. If
        // building it throws, nothing has been written yet and RunGuarded can still send a clean
        // 500 reply.
        ReplyWith(req, "application/json", json().write() + "\n");
        return true;
    case RESTReplyFormat::UNDEFINED:
        break;
    }
    return FormatNotFound(req);
}

// Wraps the RPC of the same purpose: an empty parameter array is enough, and the context is passed
// on so that the RPC can find the node. Errors thrown by the RPC are not caught here but turned
// into a 500 reply by RunGuarded.
bool HandleRESTChainInfo(const std::any& context, HTTPRequest* req, const std::string& subpath)
{
    if (!CheckRESTWarmup(req)) return false;
    std::string param;
    if (ParseRESTFormat(param, subpath) != RESTReplyFormat::JSON) {
        return RESTErrorReply(req, 404, "output format not found (available: json)");
    }
    JSONRPCRequest request;
    request.context = context;
    request.params = UniValue{UniValue::VARR};
    const UniValue info{getblockchaininfo().HandleRequest(request)};
    ReplyWith(req, "application/json", info.write() + "\n");
    return true;
}

// Serves two registered prefixes, with and without a trailing slash. For
// "/rest/deploymentinfo.json" the text before the suffix is empty, the parameter array stays empty
// and the choice of block is left to the RPC; otherwise the text must be the hash of a known
// block.
bool HandleRESTDeploymentInfo(const std::any& context, HTTPRequest* req, const std::string& subpath)
{
    if (!CheckRESTWarmup(req)) return false;
    std::string hash_text;
    if (ParseRESTFormat(hash_text, subpath) != RESTReplyFormat::JSON) {
        return RESTErrorReply(req, 404, "output format not found (available: json)");
    }
    JSONRPCRequest request;
    request.context = context;
    request.params = UniValue{UniValue::VARR};
    if (!hash_text.empty()) {
        // The hash is checked here although the RPC receives it as well: a malformed or unknown
        // hash thus gives 400, while an error thrown inside the RPC would come out of RunGuarded
        // as 500.
        const std::optional<uint256> hash{ParseHexHash(hash_text)};
        if (!hash) return RESTErrorReply(req, 400, "Invalid hash: " + hash_text);
        ChainstateManager* chainman{GetChainman(context, req)};
        if (!chainman) return false;
        bool known;
        {
            // The lock covers just the lookup and is released before the RPC runs. Only whether
            // the entry exists is kept, not the pointer.
            LOCK(cs_main);
            known = chainman->m_blockman.LookupBlockIndex(*hash) != nullptr;
        }
        if (!known) return RESTErrorReply(req, 400, "Block not found");
        request.params.push_back(hash_text);
    }
    const UniValue info{getdeploymentinfo().HandleRequest(request)};
    ReplyWith(req, "application/json", info.write() + "\n");
    return true;
}

// Maps a height on the active chain to a block hash. The height is parsed before the format is
// judged, so a request with both wrong is answered with 400 for the height.
bool HandleRESTBlockHashByHeight(const std::any& context, HTTPRequest* req, const std::string& subpath)
{
    if (!CheckRESTWarmup(req)) return false;
    std::string height_text;
    const RESTReplyFormat format{ParseRESTFormat(height_text, subpath)};
    int32_t height{0};
    // The sign has to be tested separately, since the parser accepts signed numbers: "-1" parses
    // and is then refused, while "0" is valid and names the first block. The rejected text is
    // filtered before it is echoed in the reply.
    if (!ParseSignedInt32(height_text, &height) || height < 0) {
        return RESTErrorReply(req, 400, "Invalid height: " + SanitizeToSafeChars(height_text));
    }
    ChainstateManager* chainman{GetChainman(context, req)};
    if (!chainman) return false;
    const CBlockIndex* pblockindex;
    {
        LOCK(cs_main);
        pblockindex = chainman->ActiveChain().At(height);
        // At() gives null above the tip, so a height one past the tip ends here with 404.
        if (!pblockindex) return RESTErrorReply(req, 404, "Block height out of range");
    }
    const uint256 hash{pblockindex->GetBlockHash()};
    // The text forms name the hash most significant byte first; the binary form keeps stored order.
    if (format == RESTReplyFormat::HEX) {
        ReplyWith(req, "text/plain", hash.GetHex() + "\n");
        return true;
    }
    // Binary and JSON go through the common path, as does an undefined format, which gets its 404
    // there. Hex was handled above because ReplyBytes would print the bytes in stored order, the
    // reverse of the usual text form of a hash.
    return ReplyBytes(req, format, std::as_bytes(std::span{hash.data(), hash.size()}), [&] {
        UniValue obj(UniValue::VOBJ);
        obj.pushKV("blockhash", hash.GetHex());
        return obj;
    });
}

/** The explanation after "Filter not found." when a filter index cannot supply a filter. */
std::string FilterMissingReason(bool block_connected, bool index_ready)
{
    // The order of the tests matters: a block that was not connected has no filter for an ordinary
    // reason, whatever the state of the index. Corruption is suspected only for a connected block
    // with an index that has caught up.
    if (!block_connected) return " Block was not connected to active chain.";
    if (index_ready) return " This error is unexpected and indicates index corruption.";
    return " Block filters are still in the process of being indexed.";
}

/** The running filter index of the named type; null after replying 400. */
BlockFilterIndex* FindRESTFilterIndex(HTTPRequest* req, const std::string& type_name)
{
    BlockFilterType filter_type;
    if (!BlockFilterTypeFromName(type_name, filter_type)) {
        RESTErrorReply(req, 400, "Unknown filtertype " + type_name);
        return nullptr;
    }
    BlockFilterIndex* index{FindBlockFilterIndex(filter_type)};
    // An index that is not running falls through to the same return, so the caller sees null after
    // a reply in both failure cases.
    if (!index) RESTErrorReply(req, 400, "Index is not enabled for filtertype " + type_name);
    return index;
}

/** The count and the hash of a run of headers: both from the path when it has one segment more
 *  than `short_size`, else the count from the query ("5" when absent); nothing after replying 400. */
std::optional<std::pair<uint64_t, uint256>> ParseHeaderRunArgs(HTTPRequest* req, const std::vector<std::string>& path,
                                                               size_t short_size, const std::string& usage)
{
    // With short_size 1, "<hash>" and "5/<hash>" are accepted; with short_size 2, "<type>/<hash>"
    // and "<type>/5/<hash>". The size test also guarantees that path.back() and path[short_size -
    // 1] exist below.
    if (path.size() != short_size && path.size() != short_size + 1) {
        RESTErrorReply(req, 400, usage);
        return std::nullopt;
    }
    std::string count_text;
    if (path.size() == short_size) {
        // Reading the query can throw on a malformed URI. Catching it here makes it a 400, a
        // client error; left to RunGuarded it would be a 500.
        try {
            count_text = req->QueryParameter("count").value_or("5");
        } catch (const std::exception& e) {
            RESTErrorReply(req, 400, e.what());
            return std::nullopt;
        }
    } else {
        // The count is the segment just before the hash: for "<type>/5/<hash>" with short_size 2
        // this is path[1].
        count_text = path[short_size - 1];
    }
    const std::optional<uint64_t> count{ParseIntegral<uint64_t>(count_text)};
    // Text that is not a number and a number outside the range share one reply. 1 and 2000 pass, 0
    // and 2001 do not, so callers can rely on a count of at least one.
    if (!count || *count < 1 || *count > REST_MAX_HEADER_COUNT) {
        RESTErrorReply(req, 400, tinyformat::formatString("Header count is invalid or out of acceptable range (1-%u): %s",
                                                          REST_MAX_HEADER_COUNT, count_text));
        return std::nullopt;
    }
    const std::optional<uint256> hash{ParseHexHash(path.back())};
    if (!hash) {
        RESTErrorReply(req, 400, "Invalid hash: " + path.back());
        return std::nullopt;
    }
    return std::make_pair(*count, *hash);
}

/** Up to `count` active-chain entries from the block with the hash upwards (none for a block off
 *  the active chain); `tip` gets the active tip. */
std::vector<const CBlockIndex*> WalkActiveChain(ChainstateManager& chainman, const uint256& hash, uint64_t count,
                                                const CBlockIndex*& tip)
{
    std::vector<const CBlockIndex*> blocks;
    // The count was limited by ParseHeaderRunArgs, so a request cannot make this reserve more than
    // 2000 pointers.
    blocks.reserve(count);
    LOCK(cs_main);
    const IndexedChain& active_chain{chainman.ActiveChain()};
    // Taken under the same lock as the walk, so the tip and the collected blocks describe one
    // state of the chain. It is set even when no block is collected.
    tip = active_chain.Tip();
    const CBlockIndex* pindex{chainman.m_blockman.LookupBlockIndex(hash)};
    // Contains() rejects a block on a stale branch, and a null entry ends the loop both for an
    // unknown hash and after the tip. With the tip at height 102, a start at 100 and a count of 5,
    // the result holds heights 100, 101 and 102.
    while (pindex != nullptr && active_chain.Contains(pindex)) {
        blocks.push_back(pindex);
        if (blocks.size() == count) break;
        pindex = active_chain.At(pindex->nHeight + 1);
    }
    return blocks;
}

// Returns consecutive headers, oldest first. An unknown hash or one off the active chain is not an
// error: the run is empty, and the reply is a 200 with an empty body or an empty JSON array.
bool HandleRESTHeaders(const std::any& context, HTTPRequest* req, const std::string& subpath)
{
    if (!CheckRESTWarmup(req)) return false;
    std::string param;
    const RESTReplyFormat format{ParseRESTFormat(param, subpath)};
    const auto args{ParseHeaderRunArgs(req, SplitToStrings(param, '/'), 1,
                                       "Invalid URI format. Expected /rest/headers/<hash>.<ext>?count=<count>")};
    if (!args) return false;
    ChainstateManager* chainman{GetChainman(context, req)};
    if (!chainman) return false;
    const CBlockIndex* tip;
    const std::vector<const CBlockIndex*> headers{WalkActiveChain(*chainman, args->second, args->first, tip)};

    DataStream ss;
    // The stream is a plain concatenation without a leading count, so a client finds the number of
    // headers from the length of the reply.
    for (const CBlockIndex* pindex : headers) {
        ss << pindex->GetBlockHeader();
    }
    return ReplyBytes(req, format, std::span<const std::byte>{ss}, [&] {
        UniValue array(UniValue::VARR);
        for (const CBlockIndex* pindex : headers) {
            // The tip is dereferenced only inside the loop, where at least one block was found on
            // the active chain and a tip must therefore exist.
            array.push_back(WriteBlockHeaderJSON(*tip, *pindex, chainman->GetConsensus().nPowLimit));
        }
        return array;
    });
}

// Same walk as HandleRESTHeaders, but it answers with the filter header of each block from the
// index. The reply is complete or an error: one missing filter header turns the whole request into
// a 404, since a shortened run would look like the end of the chain.
bool HandleRESTBlockFilterHeaders(const std::any& context, HTTPRequest* req, const std::string& subpath)
{
    if (!CheckRESTWarmup(req)) return false;
    std::string param;
    const RESTReplyFormat format{ParseRESTFormat(param, subpath)};
    const std::vector<std::string> path{SplitToStrings(param, '/')};
    const auto args{ParseHeaderRunArgs(
        req, path, 2, "Invalid URI format. Expected /rest/blockfilterheaders/<filtertype>/<blockhash>.<ext>?count=<count>")};
    if (!args) return false;
    // path[0] exists because ParseHeaderRunArgs accepted two or three segments. The hash and the
    // count are therefore checked before the filter type.
    BlockFilterIndex* index{FindRESTFilterIndex(req, path[0])};
    if (!index) return false;
    ChainstateManager* chainman{GetChainman(context, req)};
    if (!chainman) return false;
    const CBlockIndex* tip;
    const std::vector<const CBlockIndex*> blocks{WalkActiveChain(*chainman, args->second, args->first, tip)};

    // Called after WalkActiveChain has released cs_main, so waiting for the index does not hold up
    // other users of the lock. The result does not stop the request; it merely chooses the
    // explanation if a filter header turns out to be missing.
    const bool index_ready{index->BlockUntilSyncedToCurrentChain()};
    std::vector<uint256> filter_headers;
    filter_headers.reserve(blocks.size());
    for (const CBlockIndex* pindex : blocks) {
        uint256 filter_header;
        if (!index->GetFilterHeader(pindex, filter_header)) {
            // The blocks come from WalkActiveChain, which returns active-chain blocks only, so the
            // connected flag is fixed to true here.
            return RESTErrorReply(req, 404, "Filter not found." + FilterMissingReason(/*block_connected=*/true, index_ready));
        }
        filter_headers.push_back(filter_header);
    }
    DataStream ss;
    for (const uint256& filter_header : filter_headers) ss << filter_header;
    return ReplyBytes(req, format, std::span<const std::byte>{ss}, [&] {
        UniValue array(UniValue::VARR);
        for (const uint256& filter_header : filter_headers) array.push_back(filter_header.GetHex());
        return array;
    });
}

// Common body of the two block handlers, which differ in the verbosity of the JSON form. The block
// index is consulted under cs_main, the file is read after the lock is released, and binary and
// hex replies pass the stored bytes on without parsing them.
bool ServeRESTBlock(const std::any& context, HTTPRequest* req, const std::string& subpath, TxVerbosity verbosity)
{
    if (!CheckRESTWarmup(req)) return false;
    std::string hash_text;
    const RESTReplyFormat format{ParseRESTFormat(hash_text, subpath)};
    const std::optional<uint256> hash{ParseHexHash(hash_text)};
    if (!hash) return RESTErrorReply(req, 400, "Invalid hash: " + hash_text);
    ChainstateManager* chainman{GetChainman(context, req)};
    if (!chainman) return false;

    const CBlockIndex* tip;
    const CBlockIndex* pblockindex;
    FlatFilePos pos;
    {
        LOCK(cs_main);
        tip = chainman->ActiveChain().Tip();
        pblockindex = chainman->m_blockman.LookupBlockIndex(*hash);
        if (!pblockindex) return RESTErrorReply(req, 404, hash_text + " not found");
        // The index can know a block whose data is not on disk. The two replies tell a client
        // whether the data was here and has been removed or has not arrived yet.
        if (!(pblockindex->nStatus & BLOCK_HAVE_DATA)) {
            if (chainman->m_blockman.IsBlockDataPruned(*pblockindex)) {
                return RESTErrorReply(req, 404, hash_text + " not available (pruned data)");
            }
            return RESTErrorReply(req, 404, hash_text + " not available (not fully downloaded)");
        }
        // The position is copied while the lock is held, so the slow file read below needs no
        // access to the mutable index fields.
        pos = FlatFilePos{pblockindex->nFile, pblockindex->nDataPos};
    }
    std::vector<std::byte> bytes;
    // Covers a file that cannot be read at this position, for instance because the data went away
    // after the lock was released.
    if (!chainman->m_blockman.ReadRawBlock(bytes, pos)) return RESTErrorReply(req, 404, hash_text + " not found");
    // Parsing the block is left to the JSON callback, so requests for the raw forms do not pay for
    // it. A parse failure throws and reaches RunGuarded before a reply is written.
    return ReplyBytes(req, format, bytes, [&] {
        CBlock block;
        SpanReader{std::span<const unsigned char>{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}} >>
            TX_WITH_WITNESS(block);
        return WriteBlockJSON(chainman->m_blockman, block, *CHECK_NONFATAL(tip), *pblockindex, verbosity,
                              chainman->GetConsensus().nPowLimit);
    });
}

bool HandleRESTBlock(const std::any& context, HTTPRequest* req, const std::string& subpath)
{
    return ServeRESTBlock(context, req, subpath, TxVerbosity::SHOW_PREVOUTS);
}

bool HandleRESTBlockNoTxDetails(const std::any& context, HTTPRequest* req, const std::string& subpath)
{
    return ServeRESTBlock(context, req, subpath, TxVerbosity::SHOW_IDS);
}

// Lists, per transaction of a block, the outputs it spent. They come from the block's undo data,
// not the current UTXO set, where spent outputs no longer exist.
bool HandleRESTSpentTxOuts(const std::any& context, HTTPRequest* req, const std::string& subpath)
{
    if (!CheckRESTWarmup(req)) return false;
    std::string param;
    const RESTReplyFormat format{ParseRESTFormat(param, subpath)};
    const std::vector<std::string> path{SplitToStrings(param, '/')};
    if (path.size() != 1) return RESTErrorReply(req, 400, "Invalid URI format. Expected /rest/spenttxouts/<hash>.<ext>");
    const std::optional<uint256> hash{ParseHexHash(path[0])};
    if (!hash) return RESTErrorReply(req, 400, "Invalid hash: " + path[0]);
    ChainstateManager* chainman{GetChainman(context, req)};
    if (!chainman) return false;
    const CBlockIndex* pblockindex{WITH_LOCK(cs_main, return chainman->m_blockman.LookupBlockIndex(*hash))};
    if (!pblockindex) return RESTErrorReply(req, 404, path[0] + " not found");
    CBlockUndo undo;
    // The first block spends nothing and has no undo data, so the read is skipped at height 0. The
    // undo object then stays empty and the binary reply is just a count of 1 and an empty entry.
    if (pblockindex->nHeight > 0 && !chainman->m_blockman.ReadBlockUndo(undo, *pblockindex)) {
        return RESTErrorReply(req, 404, path[0] + " undo not available");
    }

    DataStream ss;
    // An empty entry stands for the coinbase, so that entry k belongs to transaction k.
    PutCompactSize(ss, undo.vtxundo.size() + 1);
    // For a block of three transactions the undo data has two entries: the stream starts with 3,
    // then this 0 for the coinbase, then a count and the spent outputs for each of the other two.
    PutCompactSize(ss, 0);
    for (const TxUndo& txundo : undo.vtxundo) {
        PutCompactSize(ss, txundo.vprevout.size());
        for (const Coin& coin : txundo.vprevout) ss << coin.out;
    }
    return ReplyBytes(req, format, std::span<const std::byte>{ss}, [&] {
        UniValue result(UniValue::VARR);
        // The JSON form opens with the same empty entry, so its positions agree with those of the
        // binary form.
        result.push_back(UniValue{UniValue::VARR});
        for (const TxUndo& txundo : undo.vtxundo) {
            UniValue spent(UniValue::VARR);
            for (const Coin& coin : txundo.vprevout) {
                UniValue out(UniValue::VOBJ);
                out.pushKV("value", AmountToJSONValue(coin.out.nValue));
                UniValue script(UniValue::VOBJ);
                OutputScriptToJSON(coin.out.scriptPubKey, script, /*include_hex=*/true, /*include_address=*/true);
                out.pushKV("scriptPubKey", std::move(script));
                spent.push_back(std::move(out));
            }
            result.push_back(std::move(spent));
        }
        return result;
    });
}

// Applies to the path and the raw body alike, since the check follows the parsing of both. It
// keeps the lookups under the locks short and the bitmap at no more than two bytes.
constexpr size_t REST_MAX_UTXO_OUTPOINTS{15};

/** One unspent output of a UTXO query's reply. */
struct RestCoin {
    //! The coin's height; outputs of pool transactions carry the pool's height mark.
    uint32_t nHeight;
    // Held by value, so the reply can be serialized after the locks on the chain and the pool are
    // gone.
    CTxOut out;
};

// Looks up a few outpoints in the UTXO set, optionally as changed by the pool. The outpoints come
// from the path or from a raw body, not both. Parsing and limits are settled first, then the
// lookup runs under the locks, and the reply is built from copies afterwards.
bool HandleRESTGetUtxos(const std::any& context, HTTPRequest* req, const std::string& subpath)
{
    if (!CheckRESTWarmup(req)) return false;
    std::string param;
    const RESTReplyFormat format{ParseRESTFormat(param, subpath)};
    std::vector<std::string> segments;
    // The registered prefix has no trailing slash, so the first character is the separator and is
    // dropped. A lone "/" or an empty text gives no segments, which is the usual shape of a
    // request that sends its outpoints in the body.
    if (param.size() > 1) segments = SplitToStrings(std::string_view{param}.substr(1), '/');
    const std::string body{req->TakeBody()};
    if (body.empty() && segments.empty()) return RESTErrorReply(req, 400, "Error: empty request");

    bool check_mempool{false};
    std::vector<COutPoint> outpoints;
    bool uri_inputs{false};
    if (!segments.empty()) {
        size_t first{0};
        // The marker counts only as the first segment; anywhere else it is parsed as an outpoint
        // and refused.
        if (segments[0] == "checkmempool") {
            check_mempool = true;
            first = 1;
        }
        for (size_t i = first; i < segments.size(); ++i) {
            const std::vector<std::string> parts{SplitToStrings(segments[i], '-')};
            // An outpoint is written "<txid>-<n>". The size is tested before either part is read,
            // so a segment without a dash or with two of them ends as a parse error and not as an
            // out-of-range access.
            const std::optional<uint256> txid{parts.size() == 2 ? ParseHexHash(parts[0]) : std::nullopt};
            const std::optional<uint32_t> n{parts.size() == 2 ? ParseIntegral<uint32_t>(parts[1]) : std::nullopt};
            if (!txid || !n) return RESTErrorReply(req, 400, "Parse error");
            outpoints.emplace_back(Txid::FromUint256(*txid), *n);
        }
        // Reached when "checkmempool" stands alone in the path. It names no output, and the path
        // form is refused even if a body was sent; a raw body carries its own pool flag.
        if (outpoints.empty()) return RESTErrorReply(req, 400, "Error: empty request");
        uri_inputs = true;
    }

    switch (format) {
    case RESTReplyFormat::HEX:
    case RESTReplyFormat::BINARY: {
        std::vector<unsigned char> raw;
        if (format == RESTReplyFormat::HEX) {
            raw = TryParseHexBytes(body).value_or(std::vector<unsigned char>{});
        } else {
            raw.assign(body.begin(), body.end());
        }
        // Without raw bytes the outpoints already taken from the path remain the query.
        if (raw.empty()) break;
        if (uri_inputs) return RESTErrorReply(req, 400, "Combination of URI scheme inputs and raw post data is not allowed");
        // On success the pool flag and the outpoints are both set from the body; the check above
        // ensures that no path input is overwritten.
        if (!ReadGetUtxosBody(raw, check_mempool, outpoints)) return RESTErrorReply(req, 400, "Parse error");
        break;
    }
    case RESTReplyFormat::JSON:
        // JSON requests take their outpoints from the path alone, and a body is not interpreted.
        if (!uri_inputs) return RESTErrorReply(req, 400, "Error: empty request");
        break;
    case RESTReplyFormat::UNDEFINED:
        return FormatNotFound(req);
    }

    if (outpoints.size() > REST_MAX_UTXO_OUTPOINTS) {
        return RESTErrorReply(req, 400, tinyformat::formatString("Error: max outpoints exceeded (max: %d, tried: %d)",
                                                                 REST_MAX_UTXO_OUTPOINTS, outpoints.size()));
    }
    // One bit per outpoint, rounded up to whole bytes: 8 outpoints need 1 byte, 9 need 2.
    std::vector<unsigned char> bitmap((outpoints.size() + 7) / 8);
    ChainstateManager* chainman{GetChainman(context, req)};
    if (!chainman) return false;

    std::vector<RestCoin> coins;
    std::string bitmap_text;
    int32_t height;
    uint256 tip_hash;
    // Runs for both views; a null pool means that chain state alone counts. Height and tip hash
    // are read within the same locked section as the coins, so the reply tells at which block its
    // answers hold.
    const auto lookup = [&](const CCoinsView& view, const CTxMemPool* mempool) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
        for (size_t i = 0; i < outpoints.size(); ++i) {
            std::optional<Coin> coin;
            // With a pool, an output that a pool transaction already spends is reported as
            // missing, even though it is still unspent in the chain state.
            if (!mempool || !mempool->IsOutpointSpent(outpoints[i])) coin = view.GetCoin(outpoints[i]);
            bitmap_text += coin ? '1' : '0';
            if (!coin) continue;
            // Bit i % 8 of byte i / 8, lowest bit first. If outpoints 0 and 2 of three are found,
            // the byte is 0x05 and the text "101". The list of coins has two entries then, so a
            // client needs the bitmap to tell which outpoint each belongs to.
            bitmap[i / 8] |= static_cast<unsigned char>(1 << (i % 8));
            coins.push_back({static_cast<uint32_t>(coin->nHeight), coin->out});
        }
        height = chainman->ActiveChain().Height();
        tip_hash = chainman->ActiveChain().Tip()->GetBlockHash();
    };
    if (check_mempool) {
        const CTxMemPool* mempool{GetRESTMempool(context, req)};
        if (!mempool) return false;
        // Both locks are held from building the view to the end of the lookup, so that chain and
        // pool cannot move apart between two outpoints.
        LOCK2(cs_main, mempool->cs);
        // Layers the pool over the chain's coins, which lets outputs created by unconfirmed
        // transactions be found too.
        CCoinsViewMemPool view{&chainman->GetActiveChainstate().CoinsTip(), *mempool};
        lookup(view, mempool);
    } else {
        LOCK(cs_main);
        lookup(chainman->GetActiveChainstate().CoinsTip(), nullptr);
    }

    DataStream ss;
    ss << height << tip_hash;
    PutCompactSize(ss, bitmap.size());
    ss.write(std::as_bytes(std::span{bitmap}));
    PutCompactSize(ss, coins.size());
    // Each record begins with a constant 32-bit zero ahead of the height. It is part of the layout
    // clients parse by position, so leaving it out would shift the fields after it. The JSON form
    // has no counterpart.
    for (const RestCoin& coin : coins) ss << uint32_t{0} << coin.nHeight << coin.out;
    return ReplyBytes(req, format, std::span<const std::byte>{ss}, [&] {
        UniValue result(UniValue::VOBJ);
        result.pushKV("chainHeight", height);
        result.pushKV("chaintipHash", tip_hash.GetHex());
        result.pushKV("bitmap", bitmap_text);
        UniValue utxos(UniValue::VARR);
        for (const RestCoin& coin : coins) {
            UniValue utxo(UniValue::VOBJ);
            utxo.pushKV("height", static_cast<uint64_t>(coin.nHeight));
            utxo.pushKV("value", AmountToJSONValue(coin.out.nValue));
            UniValue script(UniValue::VOBJ);
            OutputScriptToJSON(coin.out.scriptPubKey, script, /*include_hex=*/true, /*include_address=*/true);
            utxo.pushKV("scriptPubKey", std::move(script));
            utxos.push_back(std::move(utxo));
        }
        result.pushKV("utxos", std::move(utxos));
        return result;
    });
}

// Serves a transaction from the pool or, when the transaction index runs, from a block. Without
// the index a confirmed transaction is answered with 404.
bool HandleRESTTx(const std::any& context, HTTPRequest* req, const std::string& subpath)
{
    if (!CheckRESTWarmup(req)) return false;
    std::string hash_text;
    const RESTReplyFormat format{ParseRESTFormat(hash_text, subpath)};
    const std::optional<uint256> hash{ParseHexHash(hash_text)};
    if (!hash) return RESTErrorReply(req, 400, "Invalid hash: " + hash_text);
    // Lets the index catch up with the chain first; otherwise a transaction from a block connected
    // a moment ago could be reported as not found.
    if (g_transaction_index) g_transaction_index->BlockUntilSyncedToCurrentChain();
    node::NodeContext* node{GetNodeContext(context, req)};
    if (!node) return false;
    // The pool first: a transaction there is served without a block, even when the index knows it.
    const Txid txid{Txid::FromUint256(*hash)};
    uint256 block_hash;
    // The pool is optional here, unlike in the mempool handlers: without one the lookup goes
    // straight on to the index.
    CTransactionRef tx{node->mempool ? node->mempool->get(txid) : nullptr};
    if (!tx && g_transaction_index && !g_transaction_index->FindTx(txid, block_hash, tx)) tx = nullptr;
    if (!tx) return RESTErrorReply(req, 404, hash_text + " not found");
    DataStream ss;
    ss << TX_WITH_WITNESS(*tx);
    return ReplyBytes(req, format, std::span<const std::byte>{ss}, [&] {
        UniValue entry(UniValue::VOBJ);
        // FindTx fills in block_hash; for a transaction taken from the pool it keeps its initial
        // value.
        TxToUniv(*tx, block_hash, entry, /*include_hex=*/true);
        return entry;
    });
}

// Returns the filter of a single block. In contrast to the filter-header handler, the block need
// not be on the active chain, so its connection state is worked out to explain a missing filter.
bool HandleRESTBlockFilter(const std::any& context, HTTPRequest* req, const std::string& subpath)
{
    if (!CheckRESTWarmup(req)) return false;
    std::string param;
    const RESTReplyFormat format{ParseRESTFormat(param, subpath)};
    const std::vector<std::string> path{SplitToStrings(param, '/')};
    if (path.size() != 2) {
        return RESTErrorReply(req, 400, "Invalid URI format. Expected /rest/blockfilter/<filtertype>/<blockhash>");
    }
    const std::optional<uint256> hash{ParseHexHash(path[1])};
    if (!hash) return RESTErrorReply(req, 400, "Invalid hash: " + path[1]);
    BlockFilterIndex* index{FindRESTFilterIndex(req, path[0])};
    if (!index) return false;
    ChainstateManager* chainman{GetChainman(context, req)};
    if (!chainman) return false;

    const CBlockIndex* block_index;
    bool block_connected;
    {
        LOCK(cs_main);
        block_index = chainman->m_blockman.LookupBlockIndex(*hash);
        if (!block_index) return RESTErrorReply(req, 404, path[1] + " not found");
        // Judged from the status bits, not from membership of the active chain: the block must not
        // be marked failed, and its validity level must have reached script checks. The bits are
        // read under cs_main with the entry, and the result affects just the error text.
        block_connected = !(block_index->nStatus & BLOCK_FAILED_MASK) &&
                          (block_index->nStatus & BLOCK_VALID_MASK) >= BLOCK_VALID_SCRIPTS;
    }
    const bool index_ready{index->BlockUntilSyncedToCurrentChain()};
    BlockFilter filter;
    if (!index->GetFilter(block_index, filter)) {
        return RESTErrorReply(req, 404, "Filter not found." + FilterMissingReason(block_connected, index_ready));
    }
    DataStream ss;
    // The binary and hex forms carry the filter type, the block hash and the filter, while the
    // JSON form holds the encoded filter alone.
    ss << static_cast<uint8_t>(filter.GetFilterType()) << filter.GetBlockHash() << filter.GetEncodedFilter();
    return ReplyBytes(req, format, std::span<const std::byte>{ss}, [&] {
        UniValue result(UniValue::VOBJ);
        result.pushKV("filter", HexStrOf(filter.GetEncodedFilter()));
        return result;
    });
}

// Answers with an estimated fee rate for a confirmation target, raised to what the node's own pool
// would accept.
bool HandleRESTFee(const std::any& context, HTTPRequest* req, const std::string& subpath)
{
    if (!CheckRESTWarmup(req)) return false;
    node::NodeContext* node{GetNodeContext(context, req)};
    if (!node) return false;
    // Without an estimator nothing is sent: the request layer answers that no handler replied.
    if (!node->fee_estimator) return false;
    const CBlockPolicyEstimator& estimator{*node->fee_estimator};
    std::string param;
    if (ParseRESTFormat(param, subpath) != RESTReplyFormat::JSON) {
        return RESTErrorReply(req, 404, "output format not found (available: json)");
    }
    const std::vector<std::string> path{SplitToStrings(param, '/')};
    // The prefix has no trailing slash, so "/economical/6" splits into three parts, the first one
    // empty. This is why the mode is read from path[1] and the target from path[2].
    if (path.size() != 3) return RESTErrorReply(req, 400, "Path must be /rest/fee/<MODE>/<TARGET>.json");
    FeeEstimateMode mode;
    if (!ParseFeeEstimateMode(UppercaseAscii(path[1]), mode)) {
        return RESTErrorReply(req, 400, "<MODE> must be one of <unset|economical|conservative>");
    }
    const std::optional<uint32_t> target{ParseIntegral<uint32_t>(path[2])};
    if (!target) return RESTErrorReply(req, 400, tinyformat::formatString("Unable to parse confirmation target to int"));
    const unsigned int max_target{estimator.MaxTargetForHorizon(EstimatorHorizon::LONG)};
    // The upper bound comes from the estimator's longest horizon, so it is asked for at run time.
    // The check precedes the cast to int below.
    if (*target < 1 || *target > max_target) {
        return RESTErrorReply(req, 400, tinyformat::formatString("Invalid confirmation target, must be in between %u - %u",
                                                                 1u, max_target));
    }
    FeeEstimateDetails details;
    CFeeRate rate{estimator.EstimateSmartFee(static_cast<int>(*target), &details,
                                             /*conservative=*/mode == FeeEstimateMode::CONSERVATIVE)};
    // A zero rate means that the estimator has no answer. It must be caught before the floors are
    // applied, or the reply would present a pool minimum as an estimate.
    if (rate == CFeeRate{0}) return RESTErrorReply(req, 503, "Insufficient data or no feerate found");
    if (node->mempool) {
        // A rate below the pool's limits would not get a transaction accepted. With an estimate of
        // 1000, a rolling minimum of 3000 and a relay minimum of 1000, the reply says 3000.
        rate = std::max({rate, node->mempool->GetRollingMinFee(), node->mempool->m_opts.min_relay_fee_rate});
    }
    UniValue result(UniValue::VOBJ);
    result.pushKV("feerate", AmountToJSONValue(rate.GetFeePerK()));
    // This is the target the estimator reports for its answer, which can differ from the one
    // requested.
    result.pushKV("blocks", details.returnedTarget);
    ReplyWith(req, "application/json", result.write() + "\n");
    return true;
}

/** The fee-rate floors (quintar per virtual byte) of the REST mempool histogram. */
constexpr std::array<int64_t, 45> DEFAULT_HISTOGRAM_FEE_FLOORS{
    1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 17, 20, 25, 30, 40, 50, 60, 70, 80, 100, 120, 140, 170, 200, 250, 300,
    400, 500, 600, 700, 800, 1000, 1200, 1400, 1700, 2000, 2500, 3000, 4000, 5000, 6000, 7000, 8000, 10000};

/** Reads a query parameter that must be "true" or "false"; nothing after replying 400. */
std::optional<bool> ReadBoolQuery(HTTPRequest* req, const std::string& key, const char* fallback)
{
    std::string value;
    try {
        // The fallback is a text that passes through the same comparison as a supplied value. An
        // exception from a malformed query becomes a 400 here instead of the 500 RunGuarded would
        // send.
        value = req->QueryParameter(key).value_or(fallback);
    } catch (const std::exception& e) {
        RESTErrorReply(req, 400, e.what());
        return std::nullopt;
    }
    if (value == "true") return true;
    if (value == "false") return false;
    RESTErrorReply(req, 400, "The \"" + key + "\" query parameter must be either \"true\" or \"false\".");
    return std::nullopt;
}

// Three views of the pool behind one prefix, picked by the text before the suffix. The checks run
// in a fixed order: an unknown view gives 400, a missing pool 404, and then a format other than
// JSON 404.
bool HandleRESTMempool(const std::any& context, HTTPRequest* req, const std::string& subpath)
{
    if (!CheckRESTWarmup(req)) return false;
    std::string kind;
    const RESTReplyFormat format{ParseRESTFormat(kind, subpath)};
    if (kind != "contents" && kind != "info" && kind != "info/with_fee_histogram") {
        return RESTErrorReply(req, 400, "Invalid URI format. Expected /rest/mempool/<info|info/with_fee_histogram|contents>.json");
    }
    const CTxMemPool* mempool{GetRESTMempool(context, req)};
    if (!mempool) return false;
    if (format != RESTReplyFormat::JSON) return RESTErrorReply(req, 404, "output format not found (available: json)");
    UniValue result;
    if (kind == "contents") {
        const std::optional<bool> verbose{ReadBoolQuery(req, "verbose", "true")};
        // Tests whether a value was parsed, not whether it is true: an optional holding false
        // passes. The value itself is read with * below.
        if (!verbose) return false;
        const std::optional<bool> with_sequence{ReadBoolQuery(req, "mempool_sequence", "false")};
        if (!with_sequence) return false;
        // Since "verbose" defaults to true, "?mempool_sequence=true" on its own is refused as
        // well; the client has to add "verbose=false".
        if (*verbose && *with_sequence) {
            return RESTErrorReply(req, 400, "Verbose results cannot contain mempool sequence values. (hint: set \"verbose=false\")");
        }
        ChainstateManager* chainman{GetChainman(context, req)};
        if (!chainman) return false;
        result = MempoolContentsToJSON(*chainman, *mempool, *verbose, *with_sequence);
    } else if (kind == "info/with_fee_histogram") {
        result = MempoolSummaryToJSON(*mempool, std::vector<int64_t>(DEFAULT_HISTOGRAM_FEE_FLOORS.begin(),
                                                                     DEFAULT_HISTOGRAM_FEE_FLOORS.end()));
    } else {
        // No fee floors means no histogram in the summary.
        result = MempoolSummaryToJSON(*mempool, std::nullopt);
    }
    ReplyWith(req, "application/json", result.write() + "\n");
    return true;
}

// Works like HandleRESTMempool for the pool's transaction listing, where "contents" asks for the
// verbose form and "info" for the short one.
bool HandleRESTMempoolTransactions(const std::any& context, HTTPRequest* req, const std::string& subpath)
{
    if (!CheckRESTWarmup(req)) return false;
    std::string kind;
    const RESTReplyFormat format{ParseRESTFormat(kind, subpath)};
    if (kind != "contents" && kind != "info") {
        return RESTErrorReply(req, 400, "Invalid URI format. Expected /rest/mempool/transactions/<info|contents>.json");
    }
    const CTxMemPool* mempool{GetRESTMempool(context, req)};
    if (!mempool) return false;
    if (format != RESTReplyFormat::JSON) return RESTErrorReply(req, 404, "output format not found (available: json)");
    std::string start_text;
    try {
        // The starting sequence defaults to 0. Text that is not an unsigned 64-bit number, such as
        // "-1", is refused below with 400.
        start_text = req->QueryParameter("sequence_start").value_or("0");
    } catch (const std::exception& e) {
        return RESTErrorReply(req, 400, e.what());
    }
    const std::optional<uint64_t> start{ParseIntegral<uint64_t>(start_text)};
    if (!start) return RESTErrorReply(req, 400, "Parse error");
    const UniValue result{MempoolTransactionsToJSON(*mempool, /*verbose=*/kind == "contents", *start)};
    ReplyWith(req, "application/json", result.write() + "\n");
    return true;
}

using RESTHandler = bool (*)(const std::any& context, HTTPRequest* req, const std::string& subpath);

// One row of the routing table. The handler is a plain function pointer, so what a request needs
// reaches it through the context argument.
struct RESTPrefixEntry {
    const char* prefix;
    RESTHandler handler;
};

// StartREST and StopREST both walk this table, so a row added here is registered and removed
// without further changes. Where one prefix begins with another, the longer one comes first, as
// with "/rest/block/notxdetails/" and "/rest/block/"; keep that order, or a lookup taking the
// first match would send the request to the wrong handler.
const RESTPrefixEntry rest_uri_prefixes[]{
    {"/rest/tx/", HandleRESTTx},
    {"/rest/block/notxdetails/", HandleRESTBlockNoTxDetails},
    {"/rest/block/", HandleRESTBlock},
    {"/rest/blockfilter/", HandleRESTBlockFilter},
    {"/rest/blockfilterheaders/", HandleRESTBlockFilterHeaders},
    {"/rest/chaininfo", HandleRESTChainInfo},
    {"/rest/mempool/transactions/", HandleRESTMempoolTransactions},
    {"/rest/mempool/", HandleRESTMempool},
    {"/rest/headers/", HandleRESTHeaders},
    {"/rest/getutxos", HandleRESTGetUtxos},
    {"/rest/spenttxouts/", HandleRESTSpentTxOuts},
    {"/rest/deploymentinfo/", HandleRESTDeploymentInfo},
    {"/rest/deploymentinfo", HandleRESTDeploymentInfo},
    {"/rest/blockhashbyheight/", HandleRESTBlockHashByHeight},
    {"/rest/fee", HandleRESTFee},
};

/** Nothing may leave a handler: the worker thread would not survive it. */
bool RunGuarded(RESTHandler handler, const std::any& context, HTTPRequest* req, const std::string& subpath)
{
    // UniValue is not derived from std::exception, so errors thrown as JSON objects by RPC code
    // need their own clause. Their "message" text becomes the reply; without a string there, the
    // whole object is written out.
    try {
        return handler(context, req, subpath);
    } catch (const UniValue& error) {
        const UniValue& message{find_value(error, "message")};
        return RESTErrorReply(req, 500, message.isStr() ? message.get_str() : error.write());
    } catch (const std::exception& e) {
        return RESTErrorReply(req, 500, e.what());
    }
}

} // namespace

// Decodes a flag byte followed by a serialized vector of outpoints; a nonzero flag turns the pool
// check on. The reader throws when the data ends early, which becomes a false result. The outputs
// may already be partly changed by then, so a caller must not use them after a failure.
bool ReadGetUtxosBody(std::span<const unsigned char> body, bool& check_mempool, std::vector<COutPoint>& outpoints)
{
    try {
        SpanReader reader{body};
        uint8_t flag;
        reader >> flag;
        check_mempool = flag != 0;
        reader >> outpoints;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Splits "abc.hex?count=5" into the parameter "abc" and the hex format. With an unknown suffix, as
// in "abc.txt", the parameter keeps it, so a handler that parses a hash first answers 400. A valid
// hash without a suffix gets as far as the format check and its 404.
RESTReplyFormat ParseRESTFormat(std::string& param, const std::string& subpath)
{
    const size_t query{subpath.rfind('?')};
    // Without a query, rfind gives npos and substr keeps the whole text. The query has to go
    // first, since a dot inside it would otherwise be taken for the start of the suffix.
    param = subpath.substr(0, query);
    const size_t dot{param.rfind('.')};
    if (dot == std::string::npos) return RESTReplyFormat::UNDEFINED;
    const std::string suffix{param.substr(dot + 1)};
    for (const auto& [format, name] : rest_format_names) {
        if (suffix == name) {
            param.erase(dot);
            return format;
        }
    }
    return RESTReplyFormat::UNDEFINED;
}

// Builds the list from the same table the parser uses, so the error text cannot drift from the
// accepted suffixes. Entries with an empty name are skipped.
std::string AvailableRESTFormatsText()
{
    std::string formats;
    for (const auto& [format, name] : rest_format_names) {
        if (std::string_view{name}.empty()) continue;
        formats += std::string{"."} + name + ", ";
    }
    // Cuts the separator left after the last name. The size test keeps the subtraction from
    // wrapping around when no name was listed.
    if (formats.size() >= 2) formats.resize(formats.size() - 2);
    return formats;
}

// Makes the handlers reachable. The closures outlive this call, so they capture the context and
// the table row by copy. The copied context still holds just a pointer, so the node must exist for
// as long as the handlers are registered.
void StartREST(const std::any& context)
{
    for (const RESTPrefixEntry& entry : rest_uri_prefixes) {
        RegisterHTTPHandler(entry.prefix, false, [context, entry](HTTPRequest* req, const std::string& subpath) {
            return RunGuarded(entry.handler, context, req, subpath);
        });
    }
}

// Does nothing: the handlers stay registered until StopREST removes them.
void InterruptREST() {}

void StopREST()
{
    // The prefix and the flag must equal those passed in StartREST, because together they identify
    // the registration.
    for (const RESTPrefixEntry& entry : rest_uri_prefixes) UnregisterHTTPHandler(entry.prefix, false);
}
