// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rest.h>

#include <chain.h>
#include <core_write.h>
#include <undo.h>
#include <crypto/hex_base.h>
#include <httpserver.h>
#include <kernel/chainparams.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <primitives/block.h>
#include <rpc/blockchain.h>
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

constexpr unsigned int REST_MAX_HEADER_COUNT{2000};

const std::array<std::pair<RESTReplyFormat, const char*>, 4> rest_format_names{{
    {RESTReplyFormat::UNDEFINED, ""},
    {RESTReplyFormat::BINARY, "bin"},
    {RESTReplyFormat::HEX, "hex"},
    {RESTReplyFormat::JSON, "json"},
}};

bool RESTErrorReply(HTTPRequest* req, int status, const std::string& message)
{
    req->AddReplyHeader("Content-Type", "text/plain");
    req->WriteReply(status, message + "\r\n");
    return false;
}

bool CheckRESTWarmup(HTTPRequest* req)
{
    std::string status;
    if (IsRPCInWarmup(&status)) return RESTErrorReply(req, 503, "Service temporarily unavailable: " + status);
    return true;
}

node::NodeContext* NodeOf(const std::any& context)
{
    auto* const* node = std::any_cast<node::NodeContext*>(&context);
    return node ? *node : nullptr;
}

ChainstateManager* GetChainman(const std::any& context, HTTPRequest* req)
{
    node::NodeContext* node{NodeOf(context)};
    if (!node || !node->chainman) {
        RESTErrorReply(req, 500,
                       FormatInternalBugReport("Chainman disabled or instance not found!", __FILE__, __LINE__, __func__));
        return nullptr;
    }
    return node->chainman.get();
}

std::optional<uint256> ParseHexHash(std::string_view text)
{
    if (text.size() != 64 || !IsHexString(text)) return std::nullopt;
    uint256 hash;
    hash.SetHexLenient(text);
    return hash;
}

void ReplyWith(HTTPRequest* req, const char* content_type, std::span<const std::byte> body)
{
    req->AddReplyHeader("Content-Type", content_type);
    req->WriteReply(200, body);
}

void ReplyWith(HTTPRequest* req, const char* content_type, const std::string& body)
{
    req->AddReplyHeader("Content-Type", content_type);
    req->WriteReply(200, body);
}

bool FormatNotFound(HTTPRequest* req)
{
    return RESTErrorReply(req, 404, "output format not found (available: " + AvailableRESTFormatsText() + ")");
}

/** Replies with serialized bytes in the requested format; `json` is built only for JSON. */
template <typename MakeJSON>
bool ReplyBytes(HTTPRequest* req, RESTReplyFormat format, std::span<const std::byte> bytes, MakeJSON&& json)
{
    switch (format) {
    case RESTReplyFormat::BINARY:
        ReplyWith(req, "application/octet-stream", bytes);
        return true;
    case RESTReplyFormat::HEX:
        ReplyWith(req, "text/plain", HexStrOf(bytes) + "\n");
        return true;
    case RESTReplyFormat::JSON:
        ReplyWith(req, "application/json", json().write() + "\n");
        return true;
    case RESTReplyFormat::UNDEFINED:
        break;
    }
    return FormatNotFound(req);
}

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

bool HandleRESTBlockHashByHeight(const std::any& context, HTTPRequest* req, const std::string& subpath)
{
    if (!CheckRESTWarmup(req)) return false;
    std::string height_text;
    const RESTReplyFormat format{ParseRESTFormat(height_text, subpath)};
    int32_t height{0};
    if (!ParseSignedInt32(height_text, &height) || height < 0) {
        return RESTErrorReply(req, 400, "Invalid height: " + SanitizeToSafeChars(height_text));
    }
    ChainstateManager* chainman{GetChainman(context, req)};
    if (!chainman) return false;
    const CBlockIndex* pblockindex;
    {
        LOCK(cs_main);
        pblockindex = chainman->ActiveChain().At(height);
        if (!pblockindex) return RESTErrorReply(req, 404, "Block height out of range");
    }
    const uint256 hash{pblockindex->GetBlockHash()};
    // The text forms name the hash most significant byte first; the binary form keeps stored order.
    if (format == RESTReplyFormat::HEX) {
        ReplyWith(req, "text/plain", hash.GetHex() + "\n");
        return true;
    }
    return ReplyBytes(req, format, std::as_bytes(std::span{hash.data(), hash.size()}), [&] {
        UniValue obj(UniValue::VOBJ);
        obj.pushKV("blockhash", hash.GetHex());
        return obj;
    });
}

bool HandleRESTHeaders(const std::any& context, HTTPRequest* req, const std::string& subpath)
{
    if (!CheckRESTWarmup(req)) return false;
    std::string param;
    const RESTReplyFormat format{ParseRESTFormat(param, subpath)};
    const std::vector<std::string> path{SplitToStrings(param, '/')};
    std::string count_text;
    std::string hash_text;
    if (path.size() == 1) {
        hash_text = path[0];
        try {
            count_text = req->QueryParameter("count").value_or("5");
        } catch (const std::exception& e) {
            return RESTErrorReply(req, 400, e.what());
        }
    } else if (path.size() == 2) {
        count_text = path[0];
        hash_text = path[1];
    } else {
        return RESTErrorReply(req, 400, "Invalid URI format. Expected /rest/headers/<hash>.<ext>?count=<count>");
    }
    const std::optional<uint64_t> count{ParseIntegral<uint64_t>(count_text)};
    if (!count || *count < 1 || *count > REST_MAX_HEADER_COUNT) {
        return RESTErrorReply(req, 400, tinyformat::formatString("Header count is invalid or out of acceptable range (1-%u): %s",
                                                                 REST_MAX_HEADER_COUNT, count_text));
    }
    const std::optional<uint256> hash{ParseHexHash(hash_text)};
    if (!hash) return RESTErrorReply(req, 400, "Invalid hash: " + hash_text);
    ChainstateManager* chainman{GetChainman(context, req)};
    if (!chainman) return false;

    std::vector<const CBlockIndex*> headers;
    headers.reserve(*count);
    const CBlockIndex* tip;
    {
        LOCK(cs_main);
        const IndexedChain& active_chain{chainman->ActiveChain()};
        tip = active_chain.Tip();
        const CBlockIndex* pindex{chainman->m_blockman.LookupBlockIndex(*hash)};
        while (pindex != nullptr && active_chain.Contains(pindex)) {
            headers.push_back(pindex);
            if (headers.size() == *count) break;
            pindex = active_chain.At(pindex->nHeight + 1);
        }
    }

    DataStream ss;
    for (const CBlockIndex* pindex : headers) {
        CBlockHeader header;
        header.HeaderFields() = pindex->HeaderFields();
        header.hashPrevBlock = pindex->pprev ? pindex->pprev->GetBlockHash() : uint256{};
        header.height = pindex->is_v2 ? static_cast<uint32_t>(pindex->nHeight) : 0;
        ss << header;
    }
    return ReplyBytes(req, format, std::span<const std::byte>{ss}, [&] {
        UniValue array(UniValue::VARR);
        for (const CBlockIndex* pindex : headers) {
            array.push_back(WriteBlockHeaderJSON(*tip, *pindex, chainman->GetConsensus().nPowLimit));
        }
        return array;
    });
}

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
        if (!(pblockindex->nStatus & BLOCK_HAVE_DATA)) {
            if (chainman->m_blockman.IsBlockDataPruned(*pblockindex)) {
                return RESTErrorReply(req, 404, hash_text + " not available (pruned data)");
            }
            return RESTErrorReply(req, 404, hash_text + " not available (not fully downloaded)");
        }
        pos = FlatFilePos{pblockindex->nFile, pblockindex->nDataPos};
    }
    std::vector<std::byte> bytes;
    if (!chainman->m_blockman.ReadRawBlock(bytes, pos)) return RESTErrorReply(req, 404, hash_text + " not found");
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
    if (pblockindex->nHeight > 0 && !chainman->m_blockman.ReadBlockUndo(undo, *pblockindex)) {
        return RESTErrorReply(req, 404, path[0] + " undo not available");
    }

    DataStream ss;
    // An empty entry stands for the coinbase, so that entry k belongs to transaction k.
    PutCompactSize(ss, undo.vtxundo.size() + 1);
    PutCompactSize(ss, 0);
    for (const TxUndo& txundo : undo.vtxundo) {
        PutCompactSize(ss, txundo.vprevout.size());
        for (const Coin& coin : txundo.vprevout) ss << coin.out;
    }
    return ReplyBytes(req, format, std::span<const std::byte>{ss}, [&] {
        UniValue result(UniValue::VARR);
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

constexpr size_t REST_MAX_UTXO_OUTPOINTS{15};

bool HandleRESTGetUtxos(const std::any& context, HTTPRequest* req, const std::string& subpath)
{
    if (!CheckRESTWarmup(req)) return false;
    std::string param;
    const RESTReplyFormat format{ParseRESTFormat(param, subpath)};
    std::vector<std::string> segments;
    if (param.size() > 1) segments = SplitToStrings(std::string_view{param}.substr(1), '/');
    const std::string body{req->TakeBody()};
    if (body.empty() && segments.empty()) return RESTErrorReply(req, 400, "Error: empty request");

    bool check_mempool{false};
    std::vector<COutPoint> outpoints;
    bool uri_inputs{false};
    if (!segments.empty()) {
        size_t first{0};
        if (segments[0] == "checkmempool") {
            check_mempool = true;
            first = 1;
        }
        for (size_t i = first; i < segments.size(); ++i) {
            const std::vector<std::string> parts{SplitToStrings(segments[i], '-')};
            const std::optional<uint256> txid{parts.size() == 2 ? ParseHexHash(parts[0]) : std::nullopt};
            const std::optional<uint32_t> n{parts.size() == 2 ? ParseIntegral<uint32_t>(parts[1]) : std::nullopt};
            if (!txid || !n) return RESTErrorReply(req, 400, "Parse error");
            outpoints.emplace_back(Txid::FromUint256(*txid), *n);
        }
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
        if (raw.empty()) break;
        if (uri_inputs) return RESTErrorReply(req, 400, "Combination of URI scheme inputs and raw post data is not allowed");
        if (!ReadGetUtxosBody(raw, check_mempool, outpoints)) return RESTErrorReply(req, 400, "Parse error");
        break;
    }
    case RESTReplyFormat::JSON:
        if (!uri_inputs) return RESTErrorReply(req, 400, "Error: empty request");
        break;
    case RESTReplyFormat::UNDEFINED:
        return FormatNotFound(req);
    }

    if (outpoints.size() > REST_MAX_UTXO_OUTPOINTS) {
        return RESTErrorReply(req, 400, tinyformat::formatString("Error: max outpoints exceeded (max: %d, tried: %d)",
                                                                 REST_MAX_UTXO_OUTPOINTS, outpoints.size()));
    }
    std::vector<unsigned char> bitmap((outpoints.size() + 7) / 8);
    ChainstateManager* chainman{GetChainman(context, req)};
    if (!chainman) return false;

    std::vector<std::pair<uint32_t, CTxOut>> coins;
    std::string bitmap_text;
    int32_t height;
    uint256 tip_hash;
    const auto lookup = [&](const CCoinsView& view, const CTxMemPool* mempool) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
        for (size_t i = 0; i < outpoints.size(); ++i) {
            std::optional<Coin> coin;
            if (!mempool || !mempool->IsOutpointSpent(outpoints[i])) coin = view.GetCoin(outpoints[i]);
            bitmap_text += coin ? '1' : '0';
            if (!coin) continue;
            bitmap[i / 8] |= static_cast<unsigned char>(1 << (i % 8));
            coins.emplace_back(static_cast<uint32_t>(coin->nHeight), coin->out);
        }
        height = chainman->ActiveChain().Height();
        tip_hash = chainman->ActiveChain().Tip()->GetBlockHash();
    };
    if (check_mempool) {
        node::NodeContext* node{NodeOf(context)};
        const CTxMemPool* mempool{node ? node->mempool.get() : nullptr};
        if (!mempool) return RESTErrorReply(req, 404, "Mempool disabled or instance not found");
        LOCK2(cs_main, mempool->cs);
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
    for (const auto& [coin_height, out] : coins) ss << uint32_t{0} << coin_height << out;
    return ReplyBytes(req, format, std::span<const std::byte>{ss}, [&] {
        UniValue result(UniValue::VOBJ);
        result.pushKV("chainHeight", height);
        result.pushKV("chaintipHash", tip_hash.GetHex());
        result.pushKV("bitmap", bitmap_text);
        UniValue utxos(UniValue::VARR);
        for (const auto& [coin_height, out] : coins) {
            UniValue utxo(UniValue::VOBJ);
            utxo.pushKV("height", static_cast<uint64_t>(coin_height));
            utxo.pushKV("value", AmountToJSONValue(out.nValue));
            UniValue script(UniValue::VOBJ);
            OutputScriptToJSON(out.scriptPubKey, script, /*include_hex=*/true, /*include_address=*/true);
            utxo.pushKV("scriptPubKey", std::move(script));
            utxos.push_back(std::move(utxo));
        }
        result.pushKV("utxos", std::move(utxos));
        return result;
    });
}

using RESTHandler = bool (*)(const std::any& context, HTTPRequest* req, const std::string& subpath);

struct RESTPrefixEntry {
    const char* prefix;
    RESTHandler handler;
};

const RESTPrefixEntry rest_uri_prefixes[]{
    {"/rest/block/notxdetails/", HandleRESTBlockNoTxDetails},
    {"/rest/block/", HandleRESTBlock},
    {"/rest/chaininfo", HandleRESTChainInfo},
    {"/rest/headers/", HandleRESTHeaders},
    {"/rest/getutxos", HandleRESTGetUtxos},
    {"/rest/spenttxouts/", HandleRESTSpentTxOuts},
    {"/rest/blockhashbyheight/", HandleRESTBlockHashByHeight},
};

/** Nothing may leave a handler: the worker thread would not survive it. */
bool RunGuarded(RESTHandler handler, const std::any& context, HTTPRequest* req, const std::string& subpath)
{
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

RESTReplyFormat ParseRESTFormat(std::string& param, const std::string& subpath)
{
    const size_t query{subpath.rfind('?')};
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

std::string AvailableRESTFormatsText()
{
    std::string formats;
    for (const auto& [format, name] : rest_format_names) {
        if (std::string_view{name}.empty()) continue;
        formats += std::string{"."} + name + ", ";
    }
    if (formats.size() >= 2) formats.resize(formats.size() - 2);
    return formats;
}

void StartREST(const std::any& context)
{
    for (const RESTPrefixEntry& entry : rest_uri_prefixes) {
        RegisterHTTPHandler(entry.prefix, false, [context, entry](HTTPRequest* req, const std::string& subpath) {
            return RunGuarded(entry.handler, context, req, subpath);
        });
    }
}

void InterruptREST() {}

void StopREST()
{
    for (const RESTPrefixEntry& entry : rest_uri_prefixes) UnregisterHTTPHandler(entry.prefix, false);
}
