// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chain.h>
#include <coins.h>
#include <crypto/hex_base.h>
#include <hash.h>
#include <index/txindex.h>
#include <merkleblock.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <rpc/blockchain.h>
#include <rpc/protocol.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <streams.h>
#include <sync.h>
#include <uint256.h>
#include <util/check.h>
#include <validation.h>

#include <univalue.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

/** The boolean member `name` of an options object; false when it is absent or null. */
bool OptionFlag(const UniValue& options, const std::string& name)
{
    // An options argument that was left out arrives as null, which is not an object, so the flag
    // takes its default.
    if (!options.isObject()) return false;
    const UniValue& value{find_value(options, name)};
    // An explicit null counts as unset. Other values go through uv::GetBool, so the type check is
    // left to that helper.
    return value.isNull() ? false : uv::GetBool(value);
}

/** The bytes every witness commitment output script starts with (OP_RETURN, push 36, tag). */
constexpr unsigned char WITNESS_COMMITMENT_HEADER[]{0x6a, 0x24, 0xaa, 0x21, 0xa9, 0xed};

/** The script of the last witness commitment output of a coinbase, if any. */
const CScript* FindWitnessCommitment(const CTransaction& coinbase)
{
    const CScript* found{nullptr};
    // The loop does not stop at the first hit: when several outputs qualify, the one with the
    // highest index counts, as BIP141 prescribes. With commitments in outputs 1 and 3, output 3 is
    // returned.
    for (const CTxOut& out : coinbase.vout) {
        const CScript& script{out.scriptPubKey};
        // The minimum of 38 bytes is the 6-byte header plus a 32-byte hash. Testing the size first
        // keeps the comparison within the script, and it also lets CheckWitnessBinding read 32
        // bytes from offset 6 without a further check. Longer scripts are accepted.
        if (script.size() >= 38 && std::equal(std::begin(WITNESS_COMMITMENT_HEADER), std::end(WITNESS_COMMITMENT_HEADER), script.begin())) {
            // Points into the coinbase passed in, so the result is valid only as long as that
            // transaction.
            found = &script;
        }
    }
    return found;
}

/**
 * Binds the proven witness ids to the txid tree through the coinbase. On success `matched` and
 * `positions` hold what the proof proves; false when the proof does not check out.
 */
bool CheckWitnessBinding(MerkleProofBlock& proof, std::vector<uint256>& matched, std::vector<uint32_t>& positions)
{
    // The commitment to the witness ids sits in the coinbase, so the txid proof must include leaf
    // 0 and the proof must carry that transaction in full. On entry both vectors hold the matches
    // from the txid tree, with equal indexes belonging together.
    if (positions.empty() || positions.front() != 0 || !proof.m_gentx) return false;
    const CTransaction& coinbase{*proof.m_gentx};
    // Ties the supplied transaction to the proven leaf: without the hash comparison, any
    // transaction with a convenient commitment could be put in its place.
    if (coinbase.GetHash().ToUint256() != matched.front() || coinbase.vin.size() != 1) return false;
    const COutPoint& prevout{coinbase.vin[0].prevout};
    // A null hash with the maximum index is what marks an input as a coinbase input.
    if (!prevout.hash.ToUint256().IsNull() || prevout.n != std::numeric_limits<uint32_t>::max()) return false;

    const CScript* commitment{FindWitnessCommitment(coinbase)};
    // A block without a commitment may not contain witness data, so each wtxid in it equals the
    // txid and the matches from the txid tree can stand as the answer.
    if (!commitment) {
        // The coinbase leaf had to be in the proof for the checks above, so it is dropped from the
        // result unless the proof marks it as asked for. For example, positions {0, 5} become {5}.
        // Both vectors lose their first element together to stay aligned.
        if (!proof.coinbase_matched) {
            matched.erase(matched.begin());
            positions.erase(positions.begin());
        }
        return true;
    }
    // From here on the witness tree supplies the matches, so the positions found in the txid tree
    // are discarded first.
    positions.clear();
    const uint256 witness_root{proof.witness_tree.ExtractMatches(matched, positions)};
    if (matched.empty()) return false;
    const std::vector<std::vector<unsigned char>>& stack{coinbase.vin[0].scriptWitness.stack};
    // BIP141 requires the coinbase witness to be exactly one item of 32 bytes, the reserved value
    // that is hashed together with the witness root.
    if (stack.size() != 1 || stack[0].size() != 32) return false;
    // The root comes first and the reserved value second; swapping them would give a different
    // hash and reject valid proofs.
    const uint256 committed{(HashWriter{} << witness_root << std::span<const unsigned char>{stack[0]}).DoubleHash()};
    // Compares with bytes 6 to 37 of the script, right after the header. This equality is what
    // links the witness tree to the coinbase, and through its txid to the block's Merkle root.
    if (!std::equal(committed.begin(), committed.end(), commitment->begin() + 6)) return false;
    if (positions.front() == 0) {
        // The witness tree has an all-zero leaf in place of the coinbase's own wtxid, so any other
        // value at position 0 is refused.
        if (!matched.front().IsNull()) return false;
        // The zero placeholder would tell the client nothing, so the coinbase's txid is reported
        // in its place.
        matched.front() = coinbase.GetHash().ToUint256();
    }
    return true;
}

// Finds a single block that holds all the requested transactions, then serializes a Merkle proof
// for them. The block comes from the blockhash argument if given, otherwise from an unspent output
// of one of the transactions, otherwise from the transaction index. The last two ways locate the
// block through one transaction; whether the others are in it too is checked after the block has
// been read.
RPCHelpMan gettxoutproof()
{
    return RPCHelpMan{
        "gettxoutproof",
        "\nReturns a hex-encoded proof that \"txid\" was included in a block.\n"
        "\nNOTE: By default this function only works sometimes. This is when there is an\n"
        "unspent output in the utxo for this transaction. To make it always work,\n"
        "you need to maintain a transaction index, using the -txindex command line option or\n"
        "specify the block in which the transaction is included manually (by blockhash).\n",
        {
            {"txids", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED, "The txids to filter",
             {
                 {"txid", RPCArg::Type::STR_HEX, RPCArg::Presence::OMITTED, "A transaction id"},
             }},
            {"blockhash", RPCArg::Type::STR_HEX, RPCArg::Presence::OMITTED,
             "If specified, looks for txid in the block with this hash"},
            {"options", RPCArg::Type::OBJ_NAMED_PARAMS, RPCArg::Presence::OMITTED, "",
             {
                 {"prove_witness", RPCArg::Type::BOOL, RPCArg::Default{false},
                  "If true, proves the associated wtxid/hash of the specified transactions instead of txid"},
             }},
        },
        {
            RPCResult{"If prove_witness is false or unspecified", RPCResult::Type::STR, "data",
                      "A string that is a serialized, hex-encoded data for the proof."},
            RPCResult{"If prove_witness is true", RPCResult::Type::OBJ, "", "",
                      {
                          {RPCResult::Type::STR, "proof", "The produced txout proof, hex-encoded."},
                          {RPCResult::Type::OBJ, "proven", "Information about the proof.",
                           {
                               {RPCResult::Type::STR_HEX, "blockhash", "The block hash the proof links to"},
                               {RPCResult::Type::NUM, "blockheight", "The height of the block the proof links to"},
                               {RPCResult::Type::ARR, "tx", "Information about transactions",
                                {
                                    {RPCResult::Type::OBJ, "", "Information about a transaction",
                                     {
                                         {RPCResult::Type::STR_HEX, "txid",
                                          "Transaction id this is for (parameter; NOT proven by proof)"},
                                         {RPCResult::Type::STR_HEX, "wtxid", "Wtxid/hash of a transaction"},
                                         {RPCResult::Type::NUM, "blockindex", "Index of transaction in block"},
                                     }},
                                }},
                           }},
                      }},
        },
        RPCHelpExamples{""},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const UniValue& txid_list{uv::GetArray(request.params[0])};
            if (txid_list.empty()) throw MakeJSONRPCError(BAD_PARAMETER, "Parameter 'txids' cannot be empty");
            std::set<Txid> txids;
            for (const UniValue& value : uv::GetValues(txid_list)) {
                const Txid txid{Txid::FromUint256(ParseHashValue(value, "txid"))};
                // Duplicates are refused and not merged, which also lets the number of
                // transactions found be compared with the size of the set later on.
                if (!txids.insert(txid).second) {
                    throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, duplicated txid: " + uv::GetStr(value));
                }
            }
            const bool prove_witness{OptionFlag(request.params[2], "prove_witness")};
            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};

            const CBlockIndex* pblockindex{nullptr};
            if (!request.params[1].isNull()) {
                LOCK(cs_main);
                // This lookup covers the whole block index, so the named block does not have to be
                // in the active chain.
                pblockindex = chainman.m_blockman.LookupBlockIndex(ParseHashValue(request.params[1], "blockhash"));
                if (!pblockindex) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Block not found");
            } else {
                LOCK(cs_main);
                Chainstate& active{chainman.GetActiveChainstate()};
                // The first transaction that still has an unspent output decides the block, since
                // its coin records the height at which it was created. The rest of the set is not
                // looked up here.
                for (const Txid& txid : txids) {
                    const Coin& coin{FirstUnspentOutputOfTx(active.CoinsTip(), txid)};
                    if (!coin.IsSpent()) {
                        pblockindex = active.m_chain.At(static_cast<int>(coin.nHeight));
                        break;
                    }
                }
            }
            // Spent transactions are found only through the transaction index, asked once it has
            // caught up with the chain.
            if (!pblockindex && g_transaction_index) {
                // The cs_main scopes above have ended by now, so waiting for the index does not
                // hold up the thread that has to connect blocks.
                g_transaction_index->BlockUntilSyncedToCurrentChain();
                uint256 block_hash;
                CTransactionRef tx;
                // Only the first txid in set order is looked up, which is not necessarily the
                // first one in the request. A null block hash means that the transaction was found
                // without a block.
                if (!g_transaction_index->FindTx(*txids.begin(), block_hash, tx) || block_hash.IsNull()) {
                    throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Transaction not yet in block");
                }
                LOCK(cs_main);
                pblockindex = chainman.m_blockman.LookupBlockIndex(block_hash);
                // The index named a block that the block index does not know, so the two disagree;
                // this is reported as an internal error and not as bad input.
                if (!pblockindex) throw MakeJSONRPCError(INTERNAL_ERROR, "Transaction index corrupt");
            }
            // Covers a node without a transaction index where none of the transactions has an
            // unspent output left.
            if (!pblockindex) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Transaction not yet in block");

            {
                LOCK(cs_main);
                // Reports block data that is not available before the read is tried. Undo data is
                // not asked for, because the proof needs only the block itself.
                CheckBlockDataAvailable(chainman.m_blockman, *pblockindex, /*check_for_undo=*/false);
            }
            CBlock block;
            // The disk read runs without cs_main. Should the data disappear after the check above,
            // the read fails and ends in this error.
            if (!chainman.m_blockman.ReadBlockForIndex(block, *pblockindex)) {
                throw MakeJSONRPCError(INTERNAL_ERROR, "Can't read block from disk");
            }

            size_t found{0};
            UniValue proven_txs(UniValue::VARR);
            for (size_t j{0}; j < block.vtx.size(); ++j) {
                const CTransaction& tx{*block.vtx[j]};
                // Walking the block and not the set makes the entries come out in block order,
                // whatever the order of the request.
                if (!txids.contains(tx.GetHash())) continue;
                ++found;
                if (prove_witness) {
                    UniValue entry(UniValue::VOBJ);
                    entry.pushKV("txid", tx.GetHash().GetHex());
                    entry.pushKV("wtxid", tx.GetWitnessTxid().GetHex());
                    entry.pushKV("blockindex", uint64_t{j});
                    proven_txs.push_back(std::move(entry));
                }
            }
            // As the set has no duplicates, equal counts mean that every requested transaction is
            // in this block. With three requested and two found, the call fails and no partial
            // proof is returned.
            if (found != txids.size()) {
                throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Not all transactions found in specified or retrieved block");
            }

            // The proof object covers exactly the requested set; the flag passed here must agree
            // with the wrapper chosen for serialization below.
            const MerkleProofBlock proof{block, txids, prove_witness};
            DataStream stream;
            if (prove_witness) {
                stream << MERKLE_PROOF_WITH_WITNESS(proof);
            } else {
                stream << MERKLE_PROOF_PLAIN(proof);
            }
            const std::string proof_hex{HexStrOf(stream)};
            // Without the witness option the reply is the bare hex string and not an object.
            if (!prove_witness) return proof_hex;

            UniValue proven(UniValue::VOBJ);
            proven.pushKV("blockhash", block.GetHash().GetHex());
            // The height comes from the index entry, as a block's header does not contain it.
            proven.pushKV("blockheight", pblockindex->nHeight);
            proven.pushKV("tx", std::move(proven_txs));
            UniValue result(UniValue::VOBJ);
            result.pushKV("proof", proof_hex);
            result.pushKV("proven", std::move(proven));
            return result;
        },
    };
}

// Decodes a proof and checks it in two stages: first whether it is consistent in itself, then
// whether its header belongs to a block in the active chain. A proof that does not add up gives an
// empty array or object, while an unknown or inactive block raises an error. Results are added
// only after the checks have passed, so each early return of the reply is an empty one.
RPCHelpMan verifytxoutproof()
{
    return RPCHelpMan{
        "verifytxoutproof",
        "\nVerifies that a proof points to a transaction in a block, returning the transaction it commits to\n"
        "and throwing an RPC error if the block is not in our best chain\n",
        {
            {"proof", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The hex-encoded proof generated by gettxoutproof"},
            {"options", RPCArg::Type::OBJ_NAMED_PARAMS, RPCArg::Presence::OMITTED, "",
             {
                 {"verify_witness", RPCArg::Type::BOOL, RPCArg::Default{false},
                  "If true, also verifies the associated wtxid/hash of the specified transactions (if included in proof)"},
             }},
        },
        {
            RPCResult{"If verify_witness is false or unspecified", RPCResult::Type::ARR, "", "",
                      {
                          {RPCResult::Type::STR_HEX, "txid",
                           "The txid(s) which the proof commits to, or empty array if the proof cannot be validated."},
                      }},
            RPCResult{"If verify_witness is true and the proof valid", RPCResult::Type::OBJ, "", "",
                      {
                          {RPCResult::Type::STR_HEX, "blockhash", "The block hash this proof links to"},
                          {RPCResult::Type::NUM, "blockheight", "The height of the block this proof links to"},
                          {RPCResult::Type::NUM, "confirmations", /*optional=*/true,
                           "Number of blocks (including the one with the transactions) confirming these transactions"},
                          {RPCResult::Type::NUM, "confirmations_assumed", /*optional=*/true,
                           "The number of unverified blocks confirming these transactions (eg, in an assumed-valid "
                           "UTXO set)"},
                          {RPCResult::Type::ARR, "tx", "Information about transactions",
                           {
                               {RPCResult::Type::OBJ, "", "Information about a transaction",
                                {
                                    {RPCResult::Type::STR_HEX, "wtxid", "Wtxid/hash of a transaction"},
                                    {RPCResult::Type::NUM, "blockindex", "Index of transaction in block"},
                                }},
                           }},
                      }},
            RPCResult{"If verify_witness is true and the proof invalid", RPCResult::Type::OBJ, "", "", {}},
        },
        RPCHelpExamples{""},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            // The flag decides both how the bytes are read and the shape of the reply, so it has
            // to be known before decoding starts.
            const bool verify_witness{OptionFlag(request.params[1], "verify_witness")};
            DataStream stream{ParseHexValue(request.params[0], "proof")};
            MerkleProofBlock proof;
            // Mirrors the choice made in gettxoutproof: a proof made with prove_witness is the
            // kind to read with verify_witness.
            if (verify_witness) {
                stream >> MERKLE_PROOF_WITH_WITNESS(proof);
            } else {
                stream >> MERKLE_PROOF_PLAIN(proof);
            }

            UniValue reply(verify_witness ? UniValue::VOBJ : UniValue::VARR);
            std::vector<uint256> matched;
            std::vector<uint32_t> positions;
            // The root recomputed from the partial tree must equal the one in the header. A proof
            // that matches no transaction is treated like a failed one.
            if (proof.tx_tree.ExtractMatches(matched, positions) != proof.header.hashMerkleRoot || matched.empty()) {
                return reply;
            }
            // On success this replaces the txids in the vector with the proven witness ids and
            // keeps the positions in step.
            if (verify_witness && !CheckWitnessBinding(proof, matched, positions)) return reply;

            ChainstateManager& chainman{EnsureAnyNodeChainman(request.context)};
            {
                // Held only for the chain lookups; the reply is built without it.
                LOCK(cs_main);
                const CBlockIndex* pindex{chainman.m_blockman.LookupBlockIndex(proof.header.GetHash())};
                // The header was taken from the proof itself, so it means something only if its
                // hash names a block in the active chain. A transaction count of zero means that
                // the block's transactions were never received, so there would be nothing to
                // compare the proof's count with.
                if (!pindex || !chainman.ActiveChain().Contains(pindex) || pindex->nTx == 0) {
                    throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Block not found in chain");
                }
                // The tree's shape follows from the number of leaves the proof claims. Comparing
                // it with the known count rejects a proof that presents inner nodes as
                // transactions by claiming a different tree size.
                if (pindex->nTx != proof.tx_tree.total_transactions) return reply;
                if (verify_witness) {
                    reply.pushKV("blockheight", pindex->nHeight);
                    const CBlockIndex* pindex_tip{chainman.ActiveTip()};
                    CHECK_NONFATAL(pindex_tip);
                    // The block itself counts as one: with the tip at height 120, a block at
                    // height 100 has 120 - 100 + 1 = 21 confirmations.
                    const int confirmations{pindex_tip->nHeight - pindex->nHeight + 1};
                    const std::optional<int> snapshot_height{chainman.GetSnapshotBaseHeight()};
                    // Blocks below the snapshot base are reported with 0 confirmations and their
                    // depth goes into the separate field. With a base at 110 and the tip at 120, a
                    // block at height 100 gets 0 confirmed and 21 assumed.
                    if (snapshot_height && pindex->nHeight < *snapshot_height) {
                        reply.pushKV("confirmations", 0);
                        reply.pushKV("confirmations_assumed", confirmations);
                    } else {
                        reply.pushKV("confirmations", confirmations);
                    }
                }
            }

            if (!verify_witness) {
                // In this mode the vector still holds the txids from the first tree, including the
                // coinbase if it was matched.
                for (const uint256& hash : matched) reply.push_back(hash.GetHex());
                return reply;
            }
            reply.pushKV("blockhash", proof.header.GetHash().GetHex());
            UniValue txs(UniValue::VARR);
            // Both vectors have the same length and order, so index i pairs an id with its place
            // in the block.
            for (size_t i{0}; i < matched.size(); ++i) {
                UniValue entry(UniValue::VOBJ);
                entry.pushKV("wtxid", matched[i].GetHex());
                entry.pushKV("blockindex", uint64_t{positions[i]});
                txs.push_back(std::move(entry));
            }
            reply.pushKV("tx", std::move(txs));
            return reply;
        },
    };
}

} // namespace

void RegisterTxoutProofRPCs(CRPCCommandTable& table)
{
    // Static storage keeps the entries at fixed addresses for the table, which holds on to the
    // pointers after registration.
    static const CRPCCommand commands[]{
        {"blockchain", &gettxoutproof},
        {"blockchain", &verifytxoutproof},
    };
    for (const CRPCCommand& c : commands) table.appendCommand(c.name, &c);
}
