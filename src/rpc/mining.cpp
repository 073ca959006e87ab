// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/mining.h>

#include <addresstype.h>
#include <arith_uint256.h>
#include <chain.h>
#include <core_read.h>
#include <crypto/hex_base.h>
#include <consensus/merkle.h>
#include <consensus/validation.h>
#include <interfaces/mining.h>
#include <kernel/chainparams.h>
#include <key_io.h>
#include <node/context.h>
#include <node/miner.h>
#include <node/warnings.h>
#include <policy/policy.h>
#include <pow.h>
#include <rpc/block_submit.h>
#include <rpc/block_template.h>
#include <rpc/blockchain.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <serialize.h>
#include <streams.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <util/chaintype.h>
#include <util/check.h>
#include <util/signalinterrupt.h>
#include <util/strencodings.h>
#include <validation.h>

#include <algorithm>
#include <limits>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Descriptors and the generation loop

bool getScriptFromDescriptor(const std::string& descriptor, CScript& script, std::string& error)
{
    FlatSigningProvider key_provider;
    const auto descs{ParseDescriptor(descriptor, key_provider, error, /*require_checksum=*/false)};
    if (descs.empty()) return false;
    if (descs.size() > 1) throw MakeJSONRPCError(BAD_PARAMETER, "Multipath descriptor not accepted");
    const auto& desc{descs.at(0)};
    if (desc->IsRange()) {
        throw MakeJSONRPCError(BAD_PARAMETER, "Ranged descriptor not accepted. Maybe pass through deriveaddresses first?");
    }
    FlatSigningProvider provider;
    std::vector<CScript> scripts;
    if (!desc->ExpandScripts(0, key_provider, scripts, provider)) {
        throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Cannot derive script without private keys");
    }
    CHECK_NONFATAL(scripts.size() > 0 && scripts.size() <= 4);
    if (scripts.size() == 1) {
        script = scripts.at(0);
    } else if (scripts.size() == 4) {
        // combo() of a compressed key: P2PK, P2PKH, P2WPKH, P2SH-P2WPKH; take the P2WPKH one.
        script = scripts.at(2);
    } else {
        // combo() of an uncompressed key: P2PK, P2PKH; take the P2PKH one.
        script = scripts.at(1);
    }
    return true;
}

bool MineOneBlock(ChainstateManager& chainman, CBlock&& block, uint64_t& max_tries, std::shared_ptr<const CBlock>& block_out,
                  bool process_new_block)
{
    block_out.reset();
    block.hashMerkleRoot = BlockTxMerkleRoot(block);
    if (max_tries == 0) return false;

    const Consensus::Params& consensus{chainman.GetConsensus()};
    const util::SignalInterrupt& interrupt{chainman.m_interrupt};
    // The proof-of-work test of each attempt with the target decoded once: nBits does not change.
    const std::optional<arith_uint256> target{DeriveTarget(block.nBits, consensus.nPowLimit)};
    while (block.nNonce < std::numeric_limits<uint32_t>::max()) {
        if (target && ToArith256(block.GetHash()) <= *target) break;
        if (interrupt.IsTriggered()) break;
        ++block.nNonce;
        if (--max_tries == 0) return false;
    }
    if (interrupt.IsTriggered()) return false;
    if (block.nNonce == std::numeric_limits<uint32_t>::max()) return true;

    block_out = std::make_shared<const CBlock>(std::move(block));
    if (!process_new_block) return true;
    if (!chainman.ProcessNewBlock(block_out, /*force_processing=*/true, /*min_pow_checked=*/true, /*new_block=*/nullptr)) {
        throw MakeJSONRPCError(INTERNAL_ERROR, "ProcessNewBlock, block not accepted");
    }
    return true;
}

UniValue generateBlocks(ChainstateManager& chainman, interfaces::Mining& miner, const CScript& coinbase_script,
                        int nGenerate, uint64_t nMaxTries)
{
    UniValue blockHashes(UniValue::VARR);
    while (nGenerate > 0 && !chainman.m_interrupt.IsTriggered()) {
        node::BlockAssembler::Options options;
        options.coinbase_output_script = coinbase_script;
        std::unique_ptr<interfaces::BlockTemplate> block_template{miner.createNewBlock(options)};
        CHECK_NONFATAL(block_template);

        std::shared_ptr<const CBlock> block_out;
        if (!MineOneBlock(chainman, CBlock{block_template->getBlock()}, nMaxTries, block_out, /*process_new_block=*/true)) {
            break;
        }
        if (block_out) {
            --nGenerate;
            blockHashes.push_back(block_out->GetHash().GetHex());
        }
    }
    return blockHashes;
}

// ---------------------------------------------------------------------------------------------
// Commands

namespace {

const RPCResult GENERATED_HASHES_RESULT{
    RPCResult::Type::ARR, "", "hashes of blocks generated", {{RPCResult::Type::STR_HEX, "", "blockhash"}}};

RPCHelpMan getnetworkhashps()
{
    return RPCHelpMan{
        "getnetworkhashps",
        "\nReturns the estimated network hashes per second based on the last n blocks.\n"
        "Pass in [blocks] to override # of blocks, -1 specifies since last difficulty change.\n"
        "Pass in [height] to estimate the network speed at the time when a certain block was found.\n",
        {
            {"nblocks", RPCArg::Type::NUM, RPCArg::Default{120},
             "The number of previous blocks to calculate estimate from, or -1 for blocks since last difficulty change."},
            {"height", RPCArg::Type::NUM, RPCArg::Default{-1}, "To estimate at the time of the given height."},
        },
        RPCResult{RPCResult::Type::NUM, "", "Hashes per second estimated"},
        RPCHelpExamples{CliHelpExample("getnetworkhashps", "") + RpcHelpExample("getnetworkhashps", "")},
        [](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            LOCK(cs_main);
            const int height{self.Arg<int>("height")};
            int nblocks{self.Arg<int>("nblocks")};
            if (nblocks < -1 || nblocks == 0) {
                throw MakeJSONRPCError(BAD_PARAMETER, "Invalid nblocks. Must be a positive number or -1.");
            }
            const IndexedChain& active{chainman.ActiveChain()};
            if (height < -1 || height > active.Height()) {
                throw MakeJSONRPCError(BAD_PARAMETER, "Block does not exist at specified height");
            }
            const CBlockIndex* pb{height == -1 ? active.Tip() : active.At(height)};
            if (!pb || pb->nHeight == 0) return 0;
            const Consensus::Params& consensus{chainman.GetConsensus()};
            if (nblocks == -1) nblocks = static_cast<int>(pb->nHeight % (consensus.nTargetTimespan / consensus.nTargetSpacing)) + 1;
            nblocks = std::min(nblocks, pb->nHeight);

            const CBlockIndex* pb0{pb};
            int64_t min_time{pb0->nTime};
            int64_t max_time{min_time};
            for (int i = 0; i < nblocks && pb0->pprev; ++i) {
                pb0 = pb0->pprev;
                const int64_t time{pb0->nTime};
                min_time = std::min(time, min_time);
                max_time = std::max(time, max_time);
            }
            if (min_time == max_time) return 0;
            const arith_uint256 work{pb->nChainWork - pb0->nChainWork};
            return work.ToDouble() / static_cast<double>(max_time - min_time);
        },
    };
}

RPCHelpMan getmininginfo()
{
    return RPCHelpMan{
        "getmininginfo",
        "\nReturns a json object containing mining-related information.",
        {},
        RPCResult{
            RPCResult::Type::OBJ, "", "",
            {
                {RPCResult::Type::NUM, "blocks", "The current block"},
                {RPCResult::Type::NUM, "currentblocksize", /*optional=*/true,
                 "The block size (including reserved weight for block header, txs count and coinbase tx) of the last "
                 "assembled block (only present if a block was ever assembled, and blockmaxsize is configured)"},
                {RPCResult::Type::NUM, "currentblockweight", /*optional=*/true,
                 "The block weight (including reserved weight for block header, txs count and coinbase tx) of the "
                 "last assembled block (only present if a block was ever assembled)"},
                {RPCResult::Type::NUM, "currentblocktx", /*optional=*/true,
                 "The number of block transactions (excluding coinbase) of the last assembled block (only present if "
                 "a block was ever assembled)"},
                {RPCResult::Type::STR_HEX, "bits", "The current nBits, compact representation of the block difficulty target"},
                {RPCResult::Type::NUM, "difficulty", "The current difficulty"},
                {RPCResult::Type::STR_HEX, "target", "The current target"},
                {RPCResult::Type::NUM, "networkhashps", "The network hashes per second"},
                {RPCResult::Type::NUM, "pooledtx", "The size of the mempool"},
                {RPCResult::Type::STR, "chain", "current network name (main, test, testnet4, signet, regtest)"},
                {RPCResult::Type::STR_HEX, "signet_challenge", /*optional=*/true,
                 "The block challenge (aka. block script), in hexadecimal (only present if the current network is a signet)"},
                {RPCResult::Type::OBJ, "next", "The next block",
                 {
                     {RPCResult::Type::NUM, "height", "The next height"},
                     {RPCResult::Type::STR_HEX, "bits", "The next target nBits"},
                     {RPCResult::Type::NUM, "difficulty", "The next difficulty"},
                     {RPCResult::Type::STR_HEX, "target", "The next target"},
                 }},
                WarningsResultDoc(),
            }},
        RPCHelpExamples{CliHelpExample("getmininginfo", "") + RpcHelpExample("getmininginfo", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            const CTxMemPool& mempool{EnsureNodeMempool(node)};
            ChainstateManager& chainman{EnsureNodeChainman(node)};
            LOCK(cs_main);
            const IndexedChain& active_chain{chainman.ActiveChain()};
            CBlockIndex& tip{*CHECK_NONFATAL(active_chain.Tip())};
            const Consensus::Params& consensus{chainman.GetConsensus()};

            UniValue obj(UniValue::VOBJ);
            obj.pushKV("blocks", active_chain.Height());
            const node::LastBlockStats& stats{node::g_last_block_stats};
            if (stats.size) obj.pushKV("currentblocksize", *stats.size);
            if (stats.weight) obj.pushKV("currentblockweight", *stats.weight);
            if (stats.num_txs) obj.pushKV("currentblocktx", *stats.num_txs);
            obj.pushKV("bits", tinyformat::formatString("%08x", tip.nBits));
            obj.pushKV("difficulty", GetDifficulty(tip));
            obj.pushKV("target", GetTarget(tip, consensus.nPowLimit).GetHex());
            obj.pushKV("networkhashps", getnetworkhashps().HandleRequest(request));
            obj.pushKV("pooledtx", static_cast<uint64_t>(mempool.size()));
            const CChainParams& params{chainman.GetParams()};
            obj.pushKV("chain", ChainKindToName(params.GetChainKind()));

            CBlockIndex next;
            BuildNextEmptyBlockIndex(tip, consensus, next);
            UniValue next_obj(UniValue::VOBJ);
            next_obj.pushKV("height", next.nHeight);
            next_obj.pushKV("bits", tinyformat::formatString("%08x", next.nBits));
            next_obj.pushKV("difficulty", GetDifficulty(next));
            next_obj.pushKV("target", GetTarget(next, consensus.nPowLimit).GetHex());
            obj.pushKV("next", std::move(next_obj));

            if (params.GetChainKind() == ChainKind::SIGNET) {
                obj.pushKV("signet_challenge", HexStrOf(consensus.signet_challenge));
            }
            obj.pushKV("warnings", GetWarningsForRpc(*CHECK_NONFATAL(node.warnings), IsRPCDeprecationEnabled("warnings")));
            return obj;
        },
    };
}

RPCHelpMan generatetodescriptor()
{
    return RPCHelpMan{
        "generatetodescriptor",
        "Mine to a specified descriptor and return the block hashes.",
        {
            {"num_blocks", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "How many blocks are generated."},
            {"descriptor", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The descriptor to send the newly generated vessaro to."},
            {"maxtries", RPCArg::Type::NUM, RPCArg::Default{static_cast<uint64_t>(DEFAULT_GENERATE_MAX_TRIES)}, "How many iterations to try."},
        },
        GENERATED_HASHES_RESULT,
        RPCHelpExamples{"\nGenerate 11 blocks to mydesc\n" + CliHelpExample("generatetodescriptor", "11 \"mydesc\"")},
        [](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const int num_blocks{self.Arg<int>("num_blocks")};
            const uint64_t max_tries{self.Arg<uint64_t>("maxtries")};
            const std::string descriptor{self.Arg<std::string>("descriptor")};
            CheckDescriptorTextLength(descriptor);
            CScript coinbase_script;
            std::string error;
            if (!getScriptFromDescriptor(descriptor, coinbase_script, error)) {
                throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, error);
            }
            const node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            interfaces::Mining& miner{EnsureNodeMining(node)};
            ChainstateManager& chainman{EnsureNodeChainman(node)};
            return generateBlocks(chainman, miner, coinbase_script, num_blocks, max_tries);
        },
    };
}

RPCHelpMan generate()
{
    return RPCHelpMan{
        "generate",
        "has been replaced by the -generate cli option. Refer to -help for more information.",
        {},
        {},
        RPCHelpExamples{""},
        [](const RPCHelpMan& self, const JSONRPCRequest&) -> UniValue {
            throw MakeJSONRPCError(METHOD_NOT_FOUND, self.FormatHelpText());
        },
    };
}

RPCHelpMan generatetoaddress()
{
    return RPCHelpMan{
        "generatetoaddress",
        "Mine to a specified address and return the block hashes.",
        {
            {"nblocks", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "How many blocks are generated."},
            {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The address to send the newly generated vessaro to."},
            {"maxtries", RPCArg::Type::NUM, RPCArg::Default{static_cast<uint64_t>(DEFAULT_GENERATE_MAX_TRIES)}, "How many iterations to try."},
        },
        GENERATED_HASHES_RESULT,
        RPCHelpExamples{"\nGenerate 11 blocks to myaddress\n" + CliHelpExample("generatetoaddress", "11 \"myaddress\"") +
                        "If you are using the Vessaro Tolvy Zund wallet, you can get a new address to send the newly "
                        "generated vessaro to with:\n" +
                        CliHelpExample("getnewaddress", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const int num_blocks{uv::GetInt32(request.params[0])};
            const uint64_t max_tries{request.params[2].isNull()
                                         ? DEFAULT_GENERATE_MAX_TRIES
                                         : static_cast<uint64_t>(static_cast<int64_t>(uv::GetInt32(request.params[2])))};
            const OutputDestination destination{DecodeAddress(uv::GetStr(request.params[1]))};
            if (!IsValidDestination(destination)) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Error: Invalid address");
            const node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            interfaces::Mining& miner{EnsureNodeMining(node)};
            ChainstateManager& chainman{EnsureNodeChainman(node)};
            return generateBlocks(chainman, miner, DestinationToScript(destination), num_blocks, max_tries);
        },
    };
}

RPCHelpMan generateblock()
{
    return RPCHelpMan{
        "generateblock",
        "Mine a set of ordered transactions to a specified address or descriptor and return the block hash.",
        {
            {"output", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The address or descriptor to send the newly generated vessaro to."},
            {"transactions", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED,
             "An array of hex strings which are either txids or raw transactions.\n"
             "Txids must reference transactions currently in the mempool.\n"
             "All transactions must be valid and in valid order, otherwise the block will be rejected.",
             {{"rawtx/txid", RPCArg::Type::STR_HEX, RPCArg::Presence::OMITTED, ""}}},
            {"submit", RPCArg::Type::BOOL, RPCArg::Default{true},
             "Whether to submit the block before the RPC call returns or to return it as hex."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR_HEX, "hash", "hash of generated block"},
                      {RPCResult::Type::STR_HEX, "hex", /*optional=*/true, "hex of generated block, only present when submit=false"},
                  }},
        RPCHelpExamples{"\nGenerate a block to myaddress, with txs rawtx and mempool_txid\n" +
                        CliHelpExample("generateblock", R"("myaddress" '["rawtx", "mempool_txid"]')")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::string& address_or_descriptor{uv::GetStr(request.params[0])};
            CScript coinbase_output_script;
            std::string error;
            // No address is that long, so an over-long text is refused as neither without being parsed.
            if (address_or_descriptor.size() > MAX_DESCRIPTOR_TEXT_LENGTH ||
                !getScriptFromDescriptor(address_or_descriptor, coinbase_output_script, error)) {
                const OutputDestination destination{DecodeAddress(address_or_descriptor)};
                if (!IsValidDestination(destination)) {
                    throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Error: Invalid address or descriptor");
                }
                coinbase_output_script = DestinationToScript(destination);
            }

            const node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            interfaces::Mining& miner{EnsureNodeMining(node)};
            const CTxMemPool& mempool{EnsureNodeMempool(node)};

            std::vector<CTransactionRef> txs;
            for (const UniValue& element : uv::GetValues(uv::GetArray(request.params[1]))) {
                const std::string& str{uv::GetStr(element)};
                if (str.size() == 64 && IsHexString(str)) {
                    uint256 hash;
                    hash.SetHexLenient(str);
                    CTransactionRef tx{mempool.get(Txid::FromUint256(hash))};
                    if (!tx) {
                        throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, tinyformat::formatString("Transaction %s not in mempool.", str));
                    }
                    txs.push_back(std::move(tx));
                } else {
                    CMutableTransaction mtx;
                    if (!DecodeHexTransaction(mtx, str, /*try_legacy=*/false, /*try_extended=*/true)) {
                        throw MakeJSONRPCError(DECODE_FAILED, tinyformat::formatString(
                            "Transaction decode failed for %s. Make sure the tx has at least one input.", str));
                    }
                    txs.push_back(MakeTransactionRef(std::move(mtx)));
                }
            }
            const bool process_new_block{request.params[2].isNull() ? true : uv::GetBool(request.params[2])};
            ChainstateManager& chainman{EnsureNodeChainman(node)};

            CBlock block;
            {
                LOCK(cs_main);
                node::BlockAssembler::Options options;
                options.coinbase_output_script = coinbase_output_script;
                options.use_mempool = false;
                std::unique_ptr<interfaces::BlockTemplate> block_template{miner.createNewBlock(options)};
                CHECK_NONFATAL(block_template);
                block = block_template->getBlock();
                block_template.reset();
                CHECK_NONFATAL(block.vtx.size() == 1);
                block.vtx.insert(block.vtx.end(), txs.begin(), txs.end());
                node::RebuildCoinbaseCommitment(block, chainman);

                BlockValidationState state;
                if (!TestBlockValidity(state, chainman.GetParams(), chainman.GetActiveChainstate(), block,
                                       chainman.m_blockman.LookupBlockIndex(block.hashPrevBlock),
                                       /*fCheckPOW=*/false, /*fCheckMerkleRoot=*/false)) {
                    throw MakeJSONRPCError(VERIFY_FAILED, tinyformat::formatString("TestBlockValidity failed: %s", state.ToString()));
                }
            }

            std::shared_ptr<const CBlock> block_out;
            uint64_t max_tries{DEFAULT_GENERATE_MAX_TRIES};
            if (!MineOneBlock(chainman, std::move(block), max_tries, block_out, process_new_block) || !block_out) {
                throw MakeJSONRPCError(GENERAL_FAILURE, "Failed to make block.");
            }

            UniValue obj(UniValue::VOBJ);
            obj.pushKV("hash", block_out->GetHash().GetHex());
            if (!process_new_block) {
                DataStream block_ser;
                block_ser << TX_WITH_WITNESS(*block_out);
                obj.pushKV("hex", HexStrOf(std::span<const std::byte>{block_ser}));
            }
            return obj;
        },
    };
}

RPCHelpMan prioritisetransaction()
{
    return RPCHelpMan{
        "prioritisetransaction",
        "Accepts the transaction into mined blocks at a higher (or lower) priority\n",
        {
            {"txid", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The transaction id."},
            {"priority_delta", RPCArg::Type::NUM, RPCArg::Presence::OMITTED,
             "The priority to add or subtract.\n"
             "                  The transaction selection algorithm considers the tx as it would have a higher priority.\n"
             "                  (priority of a transaction is calculated: coinage * value_in_quintars / txsize)\n"},
            {"fee_delta", RPCArg::Type::NUM, RPCArg::Presence::OMITTED,
             "The fee value (in quintars) to add (or subtract, if negative).\n"
             "                  Note, that this value is not a fee rate. It is a value to modify absolute fee of the TX.\n"
             "                  The fee is not actually paid, only the algorithm for selecting transactions into a block\n"
             "                  considers the transaction as it would have paid a higher (or lower) fee."},
        },
        RPCResult{RPCResult::Type::BOOL, "", "Returns true"},
        RPCHelpExamples{CliHelpExample("prioritisetransaction", "\"txid\" 0.0 10000") +
                        RpcHelpExample("prioritisetransaction", "\"txid\", 0.0, 10000")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            LOCK(cs_main);
            const Txid txid{Txid::FromUint256(ParseHashValue(request.params[0], "txid"))};
            const double priority_delta{request.params[1].isNull() ? 0.0 : uv::GetReal(request.params[1])};
            const CAmount fee_delta{request.params[2].isNull() ? 0 : uv::GetInt64(request.params[2])};
            CTxMemPool& mempool{EnsureAnyNodeMempool(request.context)};
            if (mempool.m_opts.standard_only) {
                const CTransactionRef tx{mempool.get(txid)};
                if (tx && !FindDustOutputs(*tx, mempool.GetDustRelayFeeRate()).empty()) {
                    throw MakeJSONRPCError(BAD_PARAMETER, "Priority is not supported for transactions with dust outputs.");
                }
            }
            mempool.PrioritiseTransaction(txid, priority_delta, fee_delta);
            return true;
        },
    };
}

RPCHelpMan getprioritisedtransactions()
{
    return RPCHelpMan{
        "getprioritisedtransactions",
        "Returns a map of all user-created (see prioritisetransaction) fee deltas by txid, and whether the tx is present in mempool.",
        {},
        RPCResult{RPCResult::Type::OBJ_DYNAMIC, "", "prioritisation keyed by txid",
                  {{RPCResult::Type::OBJ, "<transactionid>", "",
                    {
                        {RPCResult::Type::NUM, "fee_delta", "transaction fee delta in quintars"},
                        {RPCResult::Type::BOOL, "in_mempool", "whether this transaction is currently in mempool"},
                        {RPCResult::Type::NUM, "modified_fee", /*optional=*/true,
                         "modified fee in quintars. Only returned if in_mempool=true"},
                        {RPCResult::Type::NUM, "priority_delta", /*optional=*/true, "transaction coin-age priority delta"},
                    }}}},
        RPCHelpExamples{CliHelpExample("getprioritisedtransactions", "") + RpcHelpExample("getprioritisedtransactions", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const CTxMemPool& mempool{EnsureNodeMempool(EnsureAnyNodeContext(request.context))};
            UniValue rpc_result(UniValue::VOBJ);
            for (const PrioritisedTxRecord& delta : mempool.ListPrioritised()) {
                UniValue result(UniValue::VOBJ);
                result.pushKV("fee_delta", delta.delta);
                result.pushKV("in_mempool", delta.in_mempool);
                if (delta.modified_fee) result.pushKV("modified_fee", *delta.modified_fee);
                result.pushKV("priority_delta", delta.priority_delta);
                rpc_result.__pushKV(delta.txid.GetHex(), std::move(result));
            }
            return rpc_result;
        },
    };
}

} // namespace

void RegisterMiningRPCs(CRPCCommandTable& t)
{
    static const CRPCCommand commands[]{
        {"mining", &getnetworkhashps},
        {"mining", &getmininginfo},
        {"mining", &prioritisetransaction},
        {"mining", &getprioritisedtransactions},
        {"mining", &getblocktemplate},
        {"mining", &submitblock},
        {"mining", &submitheader},
        {"hidden", &generatetoaddress},
        {"hidden", &generatetodescriptor},
        {"hidden", &generateblock},
        {"hidden", &generate},
    };
    for (const auto& c : commands) t.appendCommand(c.name, &c);
}
