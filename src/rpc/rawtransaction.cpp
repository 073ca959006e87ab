// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/rawtransaction.h>

#include <addresstype.h>
#include <chain.h>
#include <chainparams.h>
#include <coins.h>
#include <core_read.h>
#include <core_write.h>
#include <crypto/hex_base.h>
#include <index/txindex.h>
#include <key.h>
#include <key_io.h>
#include <node/blockstorage.h>
#include <node/coin.h>
#include <node/context.h>
#include <node/transaction.h>
#include <policy/feerate.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <rpc/protocol.h>
#include <rpc/rawtransaction_util.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <script/script.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/solver.h>
#include <streams.h>
#include <sync.h>
#include <txmempool.h>
#include <undo.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <validation.h>

#include <univalue.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Implements the JSON-RPC commands that look up, build, decode, combine and sign raw transactions.
// A command is a function returning an RPCHelpMan, which holds the help text, the argument and
// result layout, and a lambda that does the work; RegisterRawTransactionRPCs at the end enters
// these functions in the command table. The lambdas turn hex into a CMutableTransaction, fetch the
// blocks or coins they need while holding cs_main, and then return a UniValue or throw a JSON-RPC
// error. Layout pieces such as the field list returned here are shared between commands, so a
// change to one shows in each command that uses it. The handlers keep no state of their own
// between calls.
std::vector<RPCResult> TransactionResultDoc(const std::string& txid_description)
{
    // The order here is the order shown in the help. The weight range follows from vsize being
    // weight divided by 4 and rounded up: a weight of 561 gives a vsize of 141, and 561 is
    // 141*4-3, the lowest weight with that vsize. There is no "hex" field, because
    // decoderawtransaction does not return one; getrawtransaction adds it to its own list.
    return {
        {RPCResult::Type::STR_HEX, "txid", txid_description},
        {RPCResult::Type::STR_HEX, "hash", "The transaction hash (differs from txid for witness transactions)"},
        {RPCResult::Type::NUM, "size", "The serialized transaction size"},
        {RPCResult::Type::NUM, "vsize", "The virtual transaction size (differs from size for witness transactions)"},
        {RPCResult::Type::NUM, "weight", "The transaction's weight (between vsize*4-3 and vsize*4)"},
        {RPCResult::Type::NUM, "version", "The version"},
        {RPCResult::Type::TIMESTAMP, "locktime", "The lock time"},
        {RPCResult::Type::ARR, "vin", "",
         {
             {RPCResult::Type::OBJ, "", "",
              {
                  {RPCResult::Type::STR_HEX, "coinbase", /*optional=*/true, "The coinbase value (only if coinbase transaction)"},
                  {RPCResult::Type::STR_HEX, "txid", /*optional=*/true, "The transaction id (if not coinbase transaction)"},
                  {RPCResult::Type::NUM, "vout", /*optional=*/true, "The output number (if not coinbase transaction)"},
                  {RPCResult::Type::OBJ, "scriptSig", /*optional=*/true, "The script (if not coinbase transaction)",
                   {
                       {RPCResult::Type::STR, "asm", "Disassembly of the signature script"},
                       {RPCResult::Type::STR_HEX, "hex", "The raw signature script bytes, hex-encoded"},
                   }},
                  {RPCResult::Type::ARR, "txinwitness", /*optional=*/true, "",
                   {
                       {RPCResult::Type::STR_HEX, "hex", "hex-encoded witness data (if any)"},
                   }},
                  {RPCResult::Type::NUM, "sequence", "The script sequence number"},
              }},
         }},
        {RPCResult::Type::ARR, "vout", "",
         {
             {RPCResult::Type::OBJ, "", "",
              {
                  {RPCResult::Type::AMOUNT, "value", "The value in " + CURRENCY_UNIT},
                  {RPCResult::Type::NUM, "n", "index"},
                  {RPCResult::Type::OBJ, "scriptPubKey", "", OutputScriptResultDoc()},
              }},
         }},
    };
}

// Writes the transaction's own fields into entry first, then what the active chain knows about its
// block. A null hashBlock, as for a mempool transaction, leaves out all block fields. The function
// takes cs_main itself, and only for the second part, so the conversion to JSON runs without this
// function holding the lock.
void TxToJSON(const CTransaction& tx, const uint256& hashBlock, UniValue& entry, Chainstate& active_chainstate,
              const TxUndo* txundo, TxVerbosity verbosity)
{
    // Lower levels of detail would not want an object at all; getrawtransaction answers those with
    // plain hex before it gets here.
    CheckNonFatal(verbosity >= TxVerbosity::SHOW_DETAILS, "./rpc/rawtransaction", __LINE__, "TxToJSON",
                  "verbosity >= TxVerbosity::SHOW_DETAILS");
    // The block hash is written below, with what the active chain says of it.
    TxToUniv(tx, uint256{}, entry, /*include_hex=*/true, txundo, verbosity);

    // This must come before the lock and the "blockhash" field, so that an unconfirmed transaction
    // gives neither a zero hash nor a confirmation count.
    if (hashBlock.IsNull()) return;
    LOCK(cs_main);
    entry.pushKV("blockhash", hashBlock.GetHex());
    // The index entry and the chain height are read under the same lock, so the confirmation count
    // cannot mix two states of the chain.
    const CBlockIndex* pindex{active_chainstate.m_blockman.LookupBlockIndex(hashBlock)};
    // For a hash that the block index does not know, the reply keeps "blockhash" but has no
    // confirmations and no time.
    if (!pindex) return;
    if (active_chainstate.m_chain.Contains(pindex)) {
        const int height{active_chainstate.m_chain.Height()};
        const CBlockIndex* snapshot_base{active_chainstate.SnapshotBase()};
        // A block below the snapshot base belongs to history that the snapshot takes as given, so
        // its depth is reported as assumed and the real count as 0. With a base at 900, a tip at
        // 1000 and a block at 850, the reply has 0 confirmations and 1 + 1000 - 850 = 151 assumed
        // ones. The comparison is strict, so the base block itself at 900 takes the other branch
        // and counts 101.
        if (snapshot_base && snapshot_base->nHeight > pindex->nHeight) {
            entry.pushKV("confirmations", 0);
            entry.pushKV("confirmations_assumed", 1 + height - pindex->nHeight);
        } else {
            // The block itself counts as the first confirmation: with the tip at 100, a block at
            // 98 has 3 and the tip block has 1. Contains has already established that the block is
            // on the chain, so its height is not above the tip and the result is at least 1.
            entry.pushKV("confirmations", 1 + height - pindex->nHeight);
        }
        // Both names carry the block's header time; the help describes "time" as the same as
        // "blocktime".
        entry.pushKV("time", static_cast<int64_t>(pindex->nTime));
        entry.pushKV("blocktime", static_cast<int64_t>(pindex->nTime));
    } else {
        // The block is known but lies on a stale branch. It gets 0 confirmations and no time
        // fields, which is why the help marks those as optional.
        entry.pushKV("confirmations", 0);
    }
}

void WriteTransactionInputs(DataStream& s, const std::vector<CTxIn>& inputs) { s << inputs; }

void WriteTransaction(DataStream& s, const CMutableTransaction& tx, bool with_witness)
{
    // The choice of format wraps the transaction for this single write, so one stream can take
    // transactions with and without witness data in turn.
    s << TransactionFormat{with_witness}(tx);
}

// The indentation lines the names up beneath the argument's description. There is no line break at
// the end, so text that embeds this string adds its own, as signrawtransactionwithkey does.
const std::string SIGHASH_NAMES_HELP{
    "       \"DEFAULT\"\n"
    "       \"ALL\"\n"
    "       \"NONE\"\n"
    "       \"SINGLE\"\n"
    "       \"ALL|ANYONECANPAY\"\n"
    "       \"NONE|ANYONECANPAY\"\n"
    "       \"SINGLE|ANYONECANPAY\"\n"
    "       Append \"|UNIFIED\" for the unified signature hash"};

std::string EncodePsbtBase64(const PartiallySignedTransaction& psbt)
{
    DataStream ss;
    psbt.Serialize(ss);
    // Base64Encode reads unsigned char, so the stream's buffer is viewed through a cast instead of
    // being copied. The span points into ss and is valid only while ss lives and is not changed,
    // which holds for this one expression.
    return Base64Encode(std::span<const unsigned char>{reinterpret_cast<const unsigned char*>(ss.data()), ss.size()});
}

namespace {

// Used for the "iswitness" argument of both decoderawtransaction and converttopsbt. The text
// describes what DecodingsAllowed does, so the two have to change together.
const std::string ISWITNESS_HELP{
    "Whether the transaction hex is a serialized witness transaction.\n"
    "If iswitness is not present, heuristic tests will be used in decoding.\n"
    "If true, only witness deserialization will be tried.\n"
    "If false, only non-witness deserialization will be tried.\n"
    "This boolean should reflect whether the transaction has inputs\n"
    "(e.g. fully valid, or on-chain transactions), if known by the caller."};

/** Where a hex transaction may be read: (legacy allowed, extended allowed), from an "iswitness" value. */
std::pair<bool, bool> DecodingsAllowed(const UniValue& iswitness)
{
    // An omitted argument leaves both readings open, and DecodeHexTransaction then has to pick
    // one. An explicit true gives (false, true) and an explicit false gives (true, false), so
    // exactly one reading is tried. A value that is not a boolean makes get_bool throw.
    if (iswitness.isNull()) return {true, true};
    const bool witness{iswitness.get_bool()};
    return {!witness, witness};
}

// Starts with the full stop that ends the message before it, so the messages it is appended to
// must not end with one themselves.
const std::string NOT_FOUND_SUFFIX{". Use gettransaction for wallet transactions."};

// Finds the transaction in the mempool, the transaction index or one named block, then answers in
// one of three forms chosen by verbosity. The request is checked in stages, and the reply object
// is started only once a transaction has been found.
RPCHelpMan getrawtransaction()
{
    std::vector<RPCResult> verbose_fields{
        {RPCResult::Type::BOOL, "in_active_chain", /*optional=*/true,
         "Whether specified block is in the active chain or not (only present with explicit \"blockhash\" argument)"},
        {RPCResult::Type::STR_HEX, "blockhash", /*optional=*/true, "the block hash"},
        {RPCResult::Type::NUM, "confirmations", /*optional=*/true, "The confirmations"},
        {RPCResult::Type::NUM, "confirmations_assumed", /*optional=*/true,
         "The number of unverified confirmations (eg, in an assumed-valid UTXO set)"},
        {RPCResult::Type::TIMESTAMP, "blocktime", /*optional=*/true, "The block time expressed in " + UNIX_EPOCH_TIME_TEXT},
        {RPCResult::Type::NUM, "time", /*optional=*/true, "Same as \"blocktime\""},
        {RPCResult::Type::STR_HEX, "hex", "The serialized, hex-encoded data for 'txid'"},
    };
    // The loop runs over a temporary vector that lives until the loop ends, so its entries can be
    // moved out instead of copied. The fields added here come after the block fields listed above.
    for (RPCResult& field : TransactionResultDoc("The transaction id (same as provided)")) {
        verbose_fields.push_back(std::move(field));
    }
    // The verbosity argument turns off the type check, because ParseVerbosityArg also accepts a
    // boolean for it, and a strict number check would reject that form first.
    return RPCHelpMan{
        "getrawtransaction",
        "By default, this call only returns a transaction if it is in the mempool. If -txindex is enabled\n"
        "and no blockhash argument is passed, it will return the transaction if it is in the mempool or any block.\n"
        "If a blockhash argument is passed, it will return the transaction if\n"
        "the specified block is available and the transaction is in that block.\n\n"
        "Hint: Use gettransaction for wallet transactions.\n\n"
        "If verbosity is 0 or omitted, returns the serialized transaction as a hex-encoded string.\n"
        "If verbosity is 1, returns a JSON Object with information about the transaction.\n"
        "If verbosity is 2, returns a JSON Object with information about the transaction, including fee and prevout information.",
        {
            {"txid", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The transaction id"},
            {"verbosity|verbose", RPCArg::Type::NUM, RPCArg::Default{0},
             "0 for hex-encoded data, 1 for a JSON object, and 2 for JSON object with fee and prevout",
             RPCArgDisplayOptions{.no_type_check = true}},
            {"blockhash", RPCArg::Type::STR_HEX, RPCArg::Presence::OMITTED, "The block in which to look for the transaction"},
        },
        {
            RPCResult{"if verbosity is not set or set to 0", RPCResult::Type::STR, "data",
                      "The serialized transaction as a hex-encoded string for 'txid'"},
            RPCResult{"if verbosity is set to 1", RPCResult::Type::OBJ, "", "", verbose_fields},
            RPCResult{"for verbosity = 2", RPCResult::Type::OBJ, "", "",
                      {
                          {RPCResult::Type::ELIDED, "", "Same output as verbosity = 1"},
                          {RPCResult::Type::NUM, "fee", /*optional=*/true,
                           "transaction fee in " + CURRENCY_UNIT + ", omitted if block undo data is not available"},
                          {RPCResult::Type::ARR, "vin", "",
                           {
                               {RPCResult::Type::OBJ, "", "utxo being spent",
                                {
                                    {RPCResult::Type::ELIDED, "", "Same output as verbosity = 1"},
                                    {RPCResult::Type::OBJ, "prevout", /*optional=*/true,
                                     "The previous output, omitted if block undo data is not available",
                                     {
                                         {RPCResult::Type::BOOL, "generated", "Coinbase or not"},
                                         {RPCResult::Type::NUM, "height", "The height of the prevout"},
                                         {RPCResult::Type::AMOUNT, "value", "The value in " + CURRENCY_UNIT},
                                         {RPCResult::Type::OBJ, "scriptPubKey", "", OutputScriptResultDoc()},
                                     }},
                                }},
                           }},
                      }},
        },
        RPCHelpExamples{CliHelpExample("getrawtransaction", "\"mytxid\"") +
                        CliHelpExample("getrawtransaction", "\"mytxid\" 1") +
                        RpcHelpExample("getrawtransaction", "\"mytxid\", 1") +
                        CliHelpExample("getrawtransaction", "\"mytxid\" 0 \"myblockhash\"") +
                        CliHelpExample("getrawtransaction", "\"mytxid\" 1 \"myblockhash\"") +
                        CliHelpExample("getrawtransaction", "\"mytxid\" 2 \"myblockhash\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const node::NodeContext& node{EnsureAnyNodeContext(request.context)};
            ChainstateManager& chainman{EnsureNodeChainman(node)};

            const Txid txid{Txid::FromUint256(ParseHashValue(request.params[0], "parameter 1"))};
            // The merkle root of a block with a single transaction is that transaction's id, so
            // this comparison recognises the genesis coinbase without reading the block. It comes
            // before any lookup, so the caller gets this explanation and not a plain "not found".
            if (txid.ToUint256() == chainman.GetParams().GenesisBlock().hashMerkleRoot) {
                throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY,
                                       "The genesis block coinbase is not considered an ordinary transaction and cannot be retrieved");
            }
            const int verbosity{ParseVerbosityArg(request.params[1], /*default_verbosity=*/0, /*allow_bool=*/true)};

            // Stays null unless the caller names a block. Several later steps read null as "no
            // block argument was given", so it must not be filled from another source until those
            // steps are done.
            const CBlockIndex* blockindex{nullptr};
            if (!request.params[2].isNull()) {
                // The lock covers the search in the block index and is released at the end of this
                // scope. The pointer stays usable afterwards, because index entries live as long
                // as the node's block index.
                LOCK(cs_main);
                const uint256 blockhash{ParseHashValue(request.params[2], "parameter 3")};
                blockindex = chainman.m_blockman.LookupBlockIndex(blockhash);
                if (!blockindex) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Block hash not found");
            }

            bool index_ready{false};
            // With a named block the index is not consulted here at all. The call comes before the
            // lookup, and its result serves only to tell "still being indexed" from "does not
            // exist" in the error below.
            if (g_transaction_index && !blockindex) index_ready = g_transaction_index->BlockUntilSyncedToCurrentChain();

            // Filled in by the lookup with the block that holds the transaction. It stays null
            // when there is no such block, as for a mempool transaction, and TxToJSON relies on
            // that.
            uint256 hash_block;
            const CTransactionRef tx{
                node::FindTransactionAnywhere(blockindex, node.mempool.get(), txid, hash_block, chainman.m_blockman)};
            // The branches below only select the explanation. A named block whose data is not
            // stored gets GENERAL_FAILURE, while the other cases get BAD_ADDRESS_OR_KEY with the
            // shared suffix.
            if (!tx) {
                std::string errmsg;
                if (blockindex) {
                    // nStatus is guarded by cs_main and can change when a block file is pruned, so
                    // the flag is copied out under the lock.
                    const bool have_data{WITH_LOCK(::cs_main, return (blockindex->nStatus & BLOCK_HAVE_DATA) != 0)};
                    if (!have_data) throw MakeJSONRPCError(GENERAL_FAILURE, "Block not available");
                    errmsg = "No such transaction found in the provided block";
                } else if (!g_transaction_index) {
                    errmsg = "No such mempool transaction. Use -txindex or provide a block hash to enable blockchain transaction queries";
                } else if (!index_ready) {
                    errmsg = "No such mempool transaction. Blockchain transactions are still in the process of being indexed";
                } else {
                    errmsg = "No such mempool or blockchain transaction";
                }
                throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, errmsg + NOT_FOUND_SUFFIX);
            }

            // Negative values count as 0 here, and further down any value above 1 is handled like
            // 2, so no number is rejected at this point.
            if (verbosity <= 0) return EncodeTransactionHex(*tx);

            UniValue result(UniValue::VOBJ);
            // At this point blockindex is set only if the caller passed a block hash, and
            // "in_active_chain" is promised just for that case. The step below may fill blockindex
            // from the lookup, so swapping the two would add the field to replies that should not
            // have it.
            if (blockindex) {
                LOCK(cs_main);
                result.pushKV("in_active_chain", chainman.ActiveChain().Contains(blockindex));
            }
            // Finds the index entry of the block that the lookup reported, since undo data are
            // reached through it. For a mempool transaction hash_block is null, blockindex stays
            // null, and have_undo below turns out false.
            if (!blockindex && !hash_block.IsNull()) {
                LOCK(cs_main);
                blockindex = chainman.m_blockman.LookupBlockIndex(hash_block);
            }
            Chainstate& active{chainman.GetActiveChainstate()};
            // Verbosity 1 ends here and so avoids the two disk reads needed for the previous
            // outputs.
            if (verbosity == 1) {
                TxToJSON(*tx, hash_block, result, active);
                return result;
            }

            // Undo data exist only for connected blocks: a stored block that was never connected (or
            // a pruned one) answers like verbosity 1 rather than as a damaged disk.
            const bool have_undo{blockindex && !tx->IsCoinBase() &&
                                 WITH_LOCK(::cs_main, return (blockindex->nStatus & BLOCK_HAVE_UNDO) != 0)};
            if (!have_undo) {
                TxToJSON(*tx, hash_block, result, active);
                return result;
            }
            CBlockUndo blockUndo;
            // The reads happen after the lock used for the flag check is released, so a pruning
            // run may remove the files in between. That is why a failure here is reported as an
            // error that names pruning as a possible cause.
            if (!chainman.m_blockman.ReadBlockUndo(blockUndo, *blockindex)) {
                throw MakeJSONRPCError(INTERNAL_ERROR, "Undo data expected but can't be read. This could be due to disk "
                                                       "corruption or a conflict with a pruning event.");
            }
            // The undo records carry no transaction ids and are matched by position alone. The
            // whole block is therefore read too, just to learn where the transaction stands in it.
            CBlock block;
            if (!chainman.m_blockman.ReadBlockForIndex(block, *blockindex)) {
                throw MakeJSONRPCError(INTERNAL_ERROR, "Block data expected but can't be read. This could be due to disk "
                                                       "corruption or a conflict with a pruning event.");
            }
            // Stays null if the id is not found in the block; TxToJSON then gets no undo data.
            const TxUndo* undoTX{nullptr};
            const auto it{std::find_if(block.vtx.begin(), block.vtx.end(),
                                       [&](const CTransactionRef& t) { return t->GetHash() == txid; })};
            // A transaction at position 3 uses vtxundo[2]. Position 0 would make the index wrap
            // around, but have_undo has already excluded coinbase transactions.
            if (it != block.vtx.end()) {
                // The coinbase at position 0 has no undo entry.
                undoTX = &blockUndo.vtxundo.at(it - block.vtx.begin() - 1);
            }
            TxToJSON(*tx, hash_block, result, active, undoTX, TxVerbosity::SHOW_PREVOUTS);
            return result;
        },
    };
}

// Shared by createrawtransaction and createpsbt. The order of the entries fixes the parameter
// positions 0 to 3 that TransactionFromCreationArgs reads, so a new argument placed between them
// would shift what that function sees.
std::vector<RPCArg> TransactionCreationArgsDoc()
{
    return {
        {"inputs", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED, "The inputs",
         {
             {"", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED, "",
              {
                  {"txid", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The transaction id"},
                  {"vout", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "The output number"},
                  {"sequence", RPCArg::Type::NUM,
                   RPCArg::DefaultText{"depends on the value of the 'replaceable' and 'locktime' arguments"},
                   "The sequence number"},
              }},
         }},
        {"outputs", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED,
         "The outputs specified as key-value pairs.\n"
         "Each key may only appear once, i.e. there can only be one 'data' output, and no address may be duplicated.\n"
         "At least one output of either type must be specified.\n"
         "For compatibility reasons, a dictionary, which holds the key-value pairs directly, is also\n"
         "                             accepted as second parameter.",
         {
             {"", RPCArg::Type::OBJ_USER_KEYS, RPCArg::Presence::OMITTED, "",
              {
                  {"address", RPCArg::Type::AMOUNT, RPCArg::Presence::REQUIRED,
                   "A key-value pair. The key (string) is the vessaro address, the value (float or string) is the amount in " +
                       CURRENCY_UNIT},
              }},
             {"", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED, "",
              {
                  {"data", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED,
                   "A key-value pair. The key must be \"data\", the value is hex-encoded data that becomes a part of an OP_RETURN output"},
              }},
         },
         RPCArgDisplayOptions{.no_type_check = true}},
        {"locktime", RPCArg::Type::NUM, RPCArg::Default{0}, "Raw locktime. Non-0 value also locktime-activates inputs"},
        {"replaceable", RPCArg::Type::BOOL, RPCArg::Default{true},
         "Marks this transaction as BIP125-replaceable.\n"
         "Allows this transaction to be replaced by a transaction with higher fees. If provided, it is an error if explicit "
         "sequence numbers are incompatible."},
    };
}

/** The transaction of createrawtransaction and createpsbt, from their four arguments. */
CMutableTransaction TransactionFromCreationArgs(const JSONRPCRequest& request)
{
    // The optional keeps "not given" apart from an explicit false. BuildRawTransaction receives
    // that difference and can treat an omitted argument in its own way, which a plain bool would
    // not allow.
    std::optional<bool> rbf;
    if (!request.params[3].isNull()) rbf = request.params[3].get_bool();
    return BuildRawTransaction(request.params[0], request.params[1], request.params[2], rbf);
}

// Holds the inputs as a quoted shell argument, with the inner quotes still escaped after C++ has
// read the literal. It suits CliHelpExample; the RPC examples write the same inputs as plain JSON
// instead.
const std::string CREATE_RAW_EXAMPLE_INPUTS{"\"[{\\\"txid\\\":\\\"myid\\\",\\\"vout\\\":0}]\""};

// Builds the transaction through TransactionFromCreationArgs and returns it as hex. Neither the
// node's chain nor its mempool is consulted, so inputs that do not exist are not noticed here.
RPCHelpMan createrawtransaction()
{
    return RPCHelpMan{
        "createrawtransaction",
        "\nCreate a transaction spending the given inputs and creating new outputs.\n"
        "Outputs can be addresses or data.\n"
        "Returns hex-encoded raw transaction.\n"
        "Note that the transaction's inputs are not signed, and\n"
        "it is not stored in the wallet or transmitted to the network.\n",
        TransactionCreationArgsDoc(),
        RPCResult{RPCResult::Type::STR_HEX, "transaction", "hex string of the transaction"},
        RPCHelpExamples{
            CliHelpExample("createrawtransaction", CREATE_RAW_EXAMPLE_INPUTS + " \"[{\\\"address\\\":0.01}]\"") +
            CliHelpExample("createrawtransaction", CREATE_RAW_EXAMPLE_INPUTS + " \"[{\\\"data\\\":\\\"00010203\\\"}]\"") +
            RpcHelpExample("createrawtransaction", "[{\"txid\":\"myid\",\"vout\":0}], [{\"address\":0.01}]") +
            RpcHelpExample("createrawtransaction", "[{\"txid\":\"myid\",\"vout\":0}], [{\"data\":\"00010203\"}]")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const CMutableTransaction rawTx{TransactionFromCreationArgs(request)};
            return EncodeTransactionHex(CTransaction::FromMutable(rawTx));
        },
    };
}

// Takes the same arguments as createrawtransaction and builds the same transaction, but wraps it
// in a PSBT and returns base64. Keeping both on TransactionFromCreationArgs makes them agree for
// equal input.
RPCHelpMan createpsbt()
{
    return RPCHelpMan{
        "createpsbt",
        "\nCreates a transaction in the Partially Signed Transaction format.\n"
        "Implements the Creator role.\n"
        "Note that the transaction's inputs are not signed, and\n"
        "it is not stored in the wallet or transmitted to the network.\n",
        TransactionCreationArgsDoc(),
        RPCResult{RPCResult::Type::STR, "", "The resulting raw transaction (base64-encoded string)"},
        RPCHelpExamples{CliHelpExample("createpsbt", CREATE_RAW_EXAMPLE_INPUTS + " \"[{\\\"address\\\":0.01}]\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const CMutableTransaction rawTx{TransactionFromCreationArgs(request)};
            return EncodePsbtBase64(PartiallySignedTransaction{rawTx});
        },
    };
}

// Decodes the hex on its own, without asking the chain about inputs or blocks, so fees and
// confirmations are not part of the reply.
RPCHelpMan decoderawtransaction()
{
    return RPCHelpMan{
        "decoderawtransaction",
        "Return a JSON object representing the serialized, hex-encoded transaction.",
        {
            {"hexstring", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The transaction hex string"},
            {"iswitness", RPCArg::Type::BOOL, RPCArg::DefaultText{"depends on heuristic tests"}, ISWITNESS_HELP},
        },
        RPCResult{RPCResult::Type::OBJ, "", "", TransactionResultDoc("The transaction id")},
        RPCHelpExamples{CliHelpExample("decoderawtransaction", "\"hexstring\"") +
                        RpcHelpExample("decoderawtransaction", "\"hexstring\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CMutableTransaction mtx;
            const auto [try_legacy, try_extended] = DecodingsAllowed(request.params[1]);
            // mtx is used only after success; on failure the call ends with DECODE_FAILED and
            // nothing from a partial decode gets out.
            if (!DecodeHexTransaction(mtx, request.params[0].get_str(), try_legacy, try_extended)) {
                throw MakeJSONRPCError(DECODE_FAILED, "TX decode failed");
            }
            UniValue result(UniValue::VOBJ);
            // The null hash says that no block is known. The hex is left out because the caller
            // has just supplied it and the declared result has no such field.
            TxToUniv(CTransaction::FromMutable(mtx), uint256{}, result, /*include_hex=*/false);
            return result;
        },
    };
}

/** Whether a script may stand as a redeem script: its operations all parse and none is unusable. */
bool MayBeWrapped(const CScript& script, OutputScriptType type)
{
    // A script hash inside another is not evaluated a second time, null data can't be spent, and
    // taproot is defined only for native outputs, so wrapping these would give an address that is
    // useless or does not mean what the script suggests. The version 0 witness types are not
    // listed: they may be wrapped in P2SH, and decodescript shows "p2sh" for them but no "segwit"
    // part.
    if (type == OutputScriptType::ANCHOR || type == OutputScriptType::SCRIPTHASH || type == OutputScriptType::NULL_DATA ||
        type == OutputScriptType::WITNESS_V1_TAPROOT || type == OutputScriptType::WITNESS_UNKNOWN) {
        return false;
    }
    // The loop below depends on this check having passed, because it treats an operation that
    // fails to parse as an internal error and not as bad input.
    if (!script.HasOnlyValidOps() || IsUnspendableScript(script)) return false;
    // The header has no increment, since ReadScriptOp moves the iterator past the opcode and its
    // pushed bytes. A byte inside pushed data is therefore not taken for an opcode: a push that
    // contains 0xba does not count as OP_CHECKSIGADD.
    for (CScript::const_iterator it{script.begin()}; it != script.end();) {
        ScriptOpcode op;
        CheckNonFatal(ReadScriptOp(it, script.end(), op, nullptr), "./rpc/rawtransaction", __LINE__, "operator()",
                      "script.GetOp(it, op)");
        // These opcodes get their meaning from tapscript. In a P2SH or version 0 witness script,
        // executing one makes the script fail, so one occurrence is enough to refuse the wrapping.
        if (op == OP_CHECKSIGADD || IsOpSuccessOpcode(op)) return false;
    }
    return true;
}

bool IsCompressedKeyBytes(const std::vector<unsigned char>& key)
{
    // The size is tested first, so key[0] is not read from an empty vector. A 33-byte key starting
    // with 0x03 passes, and a 65-byte key starting with 0x04 does not. Only the form is checked,
    // not whether the point lies on the curve; decodescript adds that test for multisig keys.
    return key.size() == CPubKey::COMPRESSED_SIZE && (key[0] == 0x02 || key[0] == 0x03);
}

// Describes the script as given, then adds the address of its P2SH wrapping and finally its
// witness form. It returns early with what it has as soon as the next form does not apply, so a
// missing field means "not applicable" and not an error.
RPCHelpMan decodescript()
{
    return RPCHelpMan{
        "decodescript",
        "\nDecode a hex-encoded script.\n",
        {
            {"hexstring", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "the hex-encoded script"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "asm", "Disassembly of the script"},
                      {RPCResult::Type::STR, "desc", "Inferred descriptor for the script"},
                      {RPCResult::Type::STR, "type", "The output type (e.g. " + ListOutputScriptTypes() + ")"},
                      {RPCResult::Type::STR, "address", /*optional=*/true,
                       "The Vessaro address (only if a well-defined address exists)"},
                      {RPCResult::Type::STR, "p2sh", /*optional=*/true,
                       "address of P2SH script wrapping this redeem script (not returned for types that should not be wrapped)"},
                      {RPCResult::Type::OBJ, "segwit", /*optional=*/true,
                       "Result of a witness output script wrapping this redeem script (not returned for types that should not be wrapped)",
                       {
                           {RPCResult::Type::STR, "asm", "Disassembly of the output script"},
                           {RPCResult::Type::STR_HEX, "hex", "The raw output script bytes, hex-encoded"},
                           {RPCResult::Type::STR, "address", /*optional=*/true,
                            "The Vessaro address (only if a well-defined address exists)"},
                           {RPCResult::Type::STR, "desc", "Inferred descriptor for the script"},
                           {RPCResult::Type::STR, "type", "The type of the output script (one of: " + ListOutputScriptTypes() + ")"},
                           {RPCResult::Type::STR, "p2sh-segwit", "address of the P2SH script wrapping this witness redeem script"},
                       }},
                  }},
        RPCHelpExamples{CliHelpExample("decodescript", "\"hexstring\"") + RpcHelpExample("decodescript", "\"hexstring\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            UniValue r(UniValue::VOBJ);
            CScript script;
            // An empty argument skips the hex parser and is decoded as an empty script.
            if (!request.params[0].get_str().empty()) {
                const std::vector<unsigned char> bytes{ParseHexValue(request.params[0], "argument")};
                script = CScript(bytes.begin(), bytes.end());
            }
            // Comes first so that scripts which must not be wrapped still get their full
            // description. The hex is left out because it is the argument itself.
            OutputScriptToJSON(script, r, /*include_hex=*/false, /*include_address=*/true);

            std::vector<std::vector<unsigned char>> solutions;
            const OutputScriptType type{ClassifyOutputScript(script, solutions)};
            // solutions is filled as a side effect of the classification. The code below reads its
            // first entry as the key or the key hash, depending on type.
            if (!MayBeWrapped(script, type)) return r;

            r.pushKV("p2sh", DestinationToAddress(ScriptHash{script}));

            bool has_witness_form{false};
            // Decides whether a version 0 witness output makes sense for this type. A nonstandard
            // script can be a witness script as it is, and a key hash can be moved over directly.
            // Types that are witness programs already fall to the default, which leaves the flag
            // false.
            switch (type) {
            case OutputScriptType::NONSTANDARD:
            case OutputScriptType::PUBKEYHASH:
                has_witness_form = true;
                break;
            case OutputScriptType::PUBKEY:
                // Version 0 witness spends with uncompressed keys are not relayed under standard
                // policy, so such a key gets no witness form.
                has_witness_form = IsCompressedKeyBytes(solutions.at(0));
                break;
            case OutputScriptType::MULTISIG:
                // The solutions of a multisig script mix keys with one-byte entries for its
                // counts. The size test lets the counts through, while each key must be compressed
                // and a valid curve point. One bad key is enough to drop the "segwit" part.
                has_witness_form = std::all_of(solutions.begin(), solutions.end(), [](const std::vector<unsigned char>& s) {
                    return s.size() == 1 || (IsCompressedKeyBytes(s) && CPubKey{s}.ParsesOnCurve());
                });
                break;
            default:
                break;
            }
            if (!has_witness_form) return r;

            FlatSigningProvider provider;
            CScript segwit_script;
            // Pay-to-pubkey and pay-to-pubkey-hash become the short key-hash program. Other
            // scripts are kept whole and committed to by their script hash.
            if (type == OutputScriptType::PUBKEY) {
                segwit_script = DestinationToScript(WitnessV0KeyHash{CPubKey{solutions.at(0)}.GetKeyId()});
            } else if (type == OutputScriptType::PUBKEYHASH) {
                // The hash from the script is reused as it stands, because both output types
                // commit to the same 20-byte hash of the key.
                segwit_script = DestinationToScript(WitnessV0KeyHash{Blob160{std::span<const unsigned char, 20>{solutions.at(0).data(), 20}}});
            } else {
                // A witness script hash does not reveal the script behind it. Placing the script
                // in the provider, under its id, makes it available when the output is described
                // below; for the key-hash forms the provider stays empty.
                provider.m_scripts.emplace(ComputeScriptId(script), script);
                segwit_script = DestinationToScript(WitnessV0ScriptHash{script});
            }
            UniValue sr(UniValue::VOBJ);
            OutputScriptToJSON(segwit_script, sr, /*include_hex=*/true, /*include_address=*/true, &provider);
            // Wraps the witness output script, not the script the caller gave. This address
            // therefore differs from the "p2sh" one above, which hashes the original script
            // directly.
            sr.pushKV("p2sh-segwit", DestinationToAddress(ScriptHash{segwit_script}));
            r.pushKV("segwit", sr);
            return r;
        },
    };
}

// Collects the signatures found in several copies of one transaction and puts them into the first
// copy. It makes no new signatures, so the result may still be incomplete and is returned without
// a check for that.
RPCHelpMan combinerawtransaction()
{
    return RPCHelpMan{
        "combinerawtransaction",
        "\nCombine multiple partially signed transactions into one transaction.\n"
        "The combined transaction may be another partially signed transaction or a \n"
        "fully signed transaction.",
        {
            {"txs", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED, "The hex strings of partially signed transactions",
             {
                 {"hexstring", RPCArg::Type::STR_HEX, RPCArg::Presence::OMITTED, "A hex-encoded raw transaction"},
             }},
        },
        RPCResult{RPCResult::Type::STR, "", "The hex-encoded raw transaction with signature(s)"},
        RPCHelpExamples{CliHelpExample("combinerawtransaction", R"('["myhex1", "myhex2", "myhex3"]')")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const UniValue& txs{request.params[0].get_array()};
            std::vector<CMutableTransaction> txVariants(txs.size());
            for (size_t idx{0}; idx < txs.size(); ++idx) {
                // Only the extended format is tried. In it an input count of zero reads as the
                // witness marker, so a transaction without inputs can't be decoded reliably, which
                // explains the hint in the message. The index in the message counts from 0.
                if (!DecodeHexTransaction(txVariants[idx], uv::GetStr(txs[idx]), /*try_legacy=*/false, /*try_extended=*/true)) {
                    throw MakeJSONRPCError(DECODE_FAILED, tinyformat::formatString(
                                                              "TX decode failed for tx %d. Make sure the tx has at least one input.", idx));
                }
            }
            // Must come before txVariants[0] is read below.
            if (txVariants.empty()) throw MakeJSONRPCError(DECODE_FAILED, "Missing transactions");

            // Version, lock time, inputs and outputs are taken from the first copy. The others
            // contribute signature data alone, so the order of the argument decides which
            // transaction is returned.
            CMutableTransaction mergedTx{txVariants[0]};

            // The coins are copied into a private cache so that the work below holds no node lock.
            CCoinsView viewDummy;
            CCoinsViewCache view(&viewDummy);
            {
                // viewMempool exists only inside this block, and it refers to chain state guarded
                // by the two locks. view therefore has to be pointed back at viewDummy before the
                // block ends, or later lookups would go through a destroyed object and without the
                // locks.
                node::NodeContext& node{EnsureAnyNodeContext(request.context)};
                const CTxMemPool& mempool{EnsureNodeMempool(node)};
                ChainstateManager& chainman{EnsureNodeChainman(node)};
                LOCK2(cs_main, mempool.cs);
                CCoinsViewCache& viewChain{chainman.GetActiveChainstate().CoinsTip()};
                CCoinsViewMemPool viewMempool(&viewChain, mempool);
                view.SetBase(&viewMempool);
                // The returned reference is ignored; the call is made because it copies the coin
                // into the cache of view. Only the prevouts of the first copy are loaded, and the
                // later loops ask for no others.
                for (const CTxIn& txin : mergedTx.vin) view.GetCoinRef(txin.prevout);
                view.SetBase(&viewDummy);
            }

            // A fixed copy taken before any signature is written. mergedTx changes input by input
            // further down, while the precomputed data and the comparison below refer to this
            // copy.
            const CTransaction txConst{CTransaction::FromMutable(mergedTx)};
            std::vector<CTxOut> spent_outputs;
            for (const CTxIn& txin : mergedTx.vin) {
                const Coin& coin{view.GetCoinRef(txin.prevout)};
                // The outputs must line up one to one with the inputs, so collecting stops at the
                // first gap. With three inputs and the second coin missing, one output is
                // gathered, the sizes 1 and 3 differ, and no precomputed data are used. The
                // missing coin itself is reported in the signing loop.
                if (coin.IsSpent()) break;
                spent_outputs.push_back(coin.out);
            }
            PrecomputedTransactionData txdata;
            // Must be computed before the next line, which moves spent_outputs away and leaves its
            // size meaningless.
            const bool have_all_outputs{spent_outputs.size() == mergedTx.vin.size()};
            if (have_all_outputs) txdata.Prepare(txConst, std::move(spent_outputs), /*force=*/true);

            // The shared hashes cover prevouts, sequence numbers and outputs, so a copy that
            // differs in one of these can't use them. scriptSig and witness are not compared,
            // because that is where the copies are expected to differ. The sizes are checked first
            // so that the indexing below stays in range.
            const auto matches_frozen = [&](const CMutableTransaction& v) {
                if (v.vin.size() != txConst.vin.size() || v.vout.size() != txConst.vout.size()) return false;
                for (size_t i{0}; i < v.vin.size(); ++i) {
                    if (v.vin[i].prevout != txConst.vin[i].prevout || v.vin[i].nSequence != txConst.vin[i].nSequence) return false;
                }
                for (size_t i{0}; i < v.vout.size(); ++i) {
                    if (!(v.vout[i] == txConst.vout[i])) return false;
                }
                return true;
            };
            // Whether a variant may reuse the precomputed data depends on the variant alone, not on the input.
            std::vector<const PrecomputedTransactionData*> variant_data;
            // One entry per copy in the same order, since the signing loop uses a single index v
            // for both vectors. A null entry means that signatures of that copy are examined
            // without precomputed hashes.
            variant_data.reserve(txVariants.size());
            for (const CMutableTransaction& txv : txVariants) {
                variant_data.push_back(have_all_outputs && matches_frozen(txv) ? &txdata : nullptr);
            }

            for (unsigned int i{0}; i < mergedTx.vin.size(); ++i) {
                // A reference, so that the finished input is written straight into mergedTx.
                CTxIn& txin{mergedTx.vin[i]};
                const Coin& coin{view.GetCoinRef(txin.prevout)};
                // The amount and script of the spent output are needed to judge signatures, so one
                // unknown or spent coin fails the whole call, even if earlier inputs were already
                // merged.
                if (coin.IsSpent()) throw MakeJSONRPCError(VERIFY_FAILED, "Input not found or already spent");
                // Starts empty for each input, so signatures do not carry over from one input to
                // the next.
                SigningData sigdata;
                for (size_t v{0}; v < txVariants.size(); ++v) {
                    const CMutableTransaction& txv{txVariants[v]};
                    // Inputs are paired by position. A copy with fewer inputs is passed over for
                    // the positions it lacks, and extra inputs of a longer copy are not looked at.
                    if (txv.vin.size() > i) sigdata.MergeFrom(ExtractSigningData(txv, i, coin.out, variant_data[v]));
                }
                const MutableTransactionSignatureCreator creator(mergedTx, i, coin.out.nValue, 1);
                // The empty provider holds no keys, so this step can only arrange the signatures
                // already gathered in sigdata into the form that the output script needs.
                ProduceInputSignature(EMPTY_SIGNING_PROVIDER, creator, coin.out.scriptPubKey, sigdata);
                ApplySigningDataToInput(txin, sigdata);
            }
            return EncodeTransactionHex(CTransaction::FromMutable(mergedTx));
        },
    };
}

// Signs with the keys given in the request and nothing else. The work runs in a fixed order:
// decode, load the keys, look up the spent coins, add those the caller describes, and sign.
RPCHelpMan signrawtransactionwithkey()
{
    return RPCHelpMan{
        "signrawtransactionwithkey",
        "\nSign inputs for raw transaction (serialized, hex-encoded).\n"
        "The second argument is an array of base58-encoded private\n"
        "keys that will be the only keys used to sign the transaction.\n"
        "The third optional argument (may be null) is an array of previous transaction outputs that\n"
        "this transaction depends on but may not yet be in the block chain.\n",
        {
            {"hexstring", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The transaction hex string"},
            {"privkeys", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED, "The base58-encoded private keys for signing",
             {
                 {"privatekey", RPCArg::Type::STR_HEX, RPCArg::Presence::OMITTED, "private key in base58-encoding"},
             }},
            {"prevtxs", RPCArg::Type::ARR, RPCArg::Presence::OMITTED, "The previous dependent transaction outputs",
             {
                 {"", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED, "",
                  {
                      {"txid", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The transaction id"},
                      {"vout", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED, "The output number"},
                      {"scriptPubKey", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "output script"},
                      {"redeemScript", RPCArg::Type::STR_HEX, RPCArg::Presence::OMITTED, "(required for P2SH) redeem script"},
                      {"witnessScript", RPCArg::Type::STR_HEX, RPCArg::Presence::OMITTED,
                       "(required for P2WSH or P2SH-P2WSH) witness script"},
                      {"amount", RPCArg::Type::AMOUNT, RPCArg::Presence::OMITTED, "(required for Segwit inputs) the amount spent"},
                  }},
             }},
            {"sighashtype", RPCArg::Type::STR, RPCArg::Default{"DEFAULT for Taproot, ALL otherwise"},
             "The signature hash type. Must be one of:\n" + SIGHASH_NAMES_HELP + "\n"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR_HEX, "hex", "The hex-encoded raw transaction with signature(s)"},
                      {RPCResult::Type::BOOL, "complete", "If the transaction has a complete set of signatures"},
                      {RPCResult::Type::AMOUNT, "fee", /*optional=*/true, "The fee (input amounts minus output amounts), if known"},
                      {RPCResult::Type::AMOUNT, "feerate", /*optional=*/true,
                       "The fee rate (in " + CURRENCY_UNIT + "/kB), if fee is known"},
                      {RPCResult::Type::ARR, "errors", /*optional=*/true, "Script verification errors (if there are any)",
                       {
                           {RPCResult::Type::OBJ, "", "",
                            {
                                {RPCResult::Type::STR_HEX, "txid", "The hash of the referenced, previous transaction"},
                                {RPCResult::Type::NUM, "vout", "The index of the output to spent and used as input"},
                                {RPCResult::Type::ARR, "witness", "",
                                 {
                                     {RPCResult::Type::STR_HEX, "witness", ""},
                                 }},
                                {RPCResult::Type::STR_HEX, "scriptSig", "The hex-encoded signature script"},
                                {RPCResult::Type::NUM, "sequence", "Script sequence number"},
                                {RPCResult::Type::STR, "error", "Verification or signing error related to the input"},
                            }},
                       }},
                  }},
        RPCHelpExamples{CliHelpExample("signrawtransactionwithkey", "\"myhex\" \"[\\\"key1\\\",\\\"key2\\\"]\"") +
                        RpcHelpExample("signrawtransactionwithkey", "\"myhex\", [\"key1\",\"key2\"]")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CMutableTransaction mtx;
            // As in combinerawtransaction, only the extended format is tried, so a transaction
            // without inputs is refused here.
            if (!DecodeHexTransaction(mtx, request.params[0].get_str(), /*try_legacy=*/false, /*try_extended=*/true)) {
                throw MakeJSONRPCError(DECODE_FAILED, "TX decode failed. Make sure the tx has at least one input.");
            }

            // Lives only for this request, so the private keys are not added to a wallet.
            FlatSigningProvider keystore;
            for (const UniValue& k : request.params[1].get_array().getValues()) {
                const CKey key{ParseWifPrivateKey(uv::GetStr(k))};
                // The first key that does not parse ends the call, so signing does not start with
                // just part of the keys.
                if (!key.IsValid()) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Invalid private key");
                const CPubKey pubkey{key.DerivePublicKey()};
                const CKeyID key_id{pubkey.GetKeyId()};
                // The public and the private key are stored under the same id, so that one can be
                // found from the other. A key listed twice does no harm, as emplace leaves an
                // existing entry alone.
                keystore.m_pubkeys.emplace(key_id, pubkey);
                keystore.m_keys.emplace(key_id, key);
            }

            std::map<COutPoint, Coin> coins;
            // The bare subscript creates an empty coin for each input. These entries tell
            // LookupUnspentCoins which outputs to look for; without them it would be handed an
            // empty map.
            for (const CTxIn& txin : mtx.vin) coins[txin.prevout];
            {
                node::NodeContext& node{EnsureAnyNodeContext(request.context)};
                ChainstateManager& chainman{EnsureNodeChainman(node)};
                node::LookupUnspentCoins(chainman, EnsureNodeMempool(node), coins);
            }
            // Runs after the node's lookup and before signing, so outputs that the chain does not
            // know yet can still be signed for. It also gets the keystore, since the caller may
            // supply redeem and witness scripts along with the outputs.
            ParsePrevoutCoins(request.params[2], &keystore, coins);

            UniValue result(UniValue::VOBJ);
            SignRawTransactionForRPC(mtx, &keystore, coins, request.params[3], result);
            return result;
        },
    };
}

// Removes the signature data from a raw transaction and wraps the rest in a PSBT. Unless
// permitsigdata is true, it refuses to drop signatures that are present.
RPCHelpMan converttopsbt()
{
    return RPCHelpMan{
        "converttopsbt",
        "\nConverts a network serialized transaction to a PSBT. This should be used only with createrawtransaction and "
        "fundrawtransaction\n"
        "createpsbt and walletcreatefundedpsbt should be used for new applications.\n",
        {
            {"hexstring", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The hex string of a raw transaction"},
            {"permitsigdata", RPCArg::Type::BOOL, RPCArg::Default{false},
             "If true, any signatures in the input will be discarded and conversion\n"
             "                              will continue. If false, RPC will fail if any signatures are present."},
            {"iswitness", RPCArg::Type::BOOL, RPCArg::DefaultText{"depends on heuristic tests"}, ISWITNESS_HELP},
        },
        RPCResult{RPCResult::Type::STR, "", "The resulting raw transaction (base64-encoded string)"},
        RPCHelpExamples{"\nCreate a transaction\n" +
                        CliHelpExample("createrawtransaction",
                                       CREATE_RAW_EXAMPLE_INPUTS + " \"[{\\\"data\\\":\\\"00010203\\\"}]\"") +
                        "\nConvert the transaction to a PSBT\n" + CliHelpExample("converttopsbt", "\"rawtransaction\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CMutableTransaction tx;
            // An omitted argument means false, so losing signatures takes an explicit choice by
            // the caller.
            const bool permitsigdata{request.params[1].isNull() ? false : request.params[1].get_bool()};
            const auto [try_legacy, try_extended] = DecodingsAllowed(request.params[2]);
            if (!DecodeHexTransaction(tx, request.params[0].get_str(), try_legacy, try_extended)) {
                throw MakeJSONRPCError(DECODE_FAILED, "TX decode failed");
            }
            for (CTxIn& input : tx.vin) {
                // Tested before the two clearing calls, which would wipe what it looks for. A
                // refusal at a later input leaves no trace of the inputs already cleared, because
                // tx is local to this call.
                if ((!input.scriptSig.empty() || !input.scriptWitness.IsNull()) && !permitsigdata) {
                    throw MakeJSONRPCError(DECODE_FAILED, "Inputs must not have scriptSigs and scriptWitnesses");
                }
                // The unsigned transaction inside a PSBT must have empty scriptSigs and witnesses.
                // Both are cleared for each input, which changes nothing for those that are
                // already empty.
                input.scriptSig.Clear();
                input.scriptWitness.SetNull();
            }
            return EncodePsbtBase64(PartiallySignedTransaction{tx});
        },
    };
}

} // namespace

void RegisterRawTransactionRPCs(CRPCCommandTable& t)
{
    // The table is given pointers to these entries, so the array is static and outlives the call;
    // with a plain local array they would dangle. A command becomes reachable only by being listed
    // here, and its category is the string next to it.
    static const CRPCCommand commands[]{
        {"rawtransactions", &getrawtransaction},
        {"rawtransactions", &createrawtransaction},
        {"rawtransactions", &decoderawtransaction},
        {"rawtransactions", &decodescript},
        {"rawtransactions", &combinerawtransaction},
        {"rawtransactions", &signrawtransactionwithkey},
        {"rawtransactions", &decodepsbt},
        {"rawtransactions", &combinepsbt},
        {"rawtransactions", &finalizepsbt},
        {"rawtransactions", &createpsbt},
        {"rawtransactions", &converttopsbt},
        {"rawtransactions", &utxoupdatepsbt},
        {"rawtransactions", &descriptorprocesspsbt},
        {"rawtransactions", &joinpsbts},
        {"rawtransactions", &analyzepsbt},
    };
    // The loop variable is a reference, so &c is the address of the array element itself and not
    // of a copy that ends with each round.
    for (const CRPCCommand& c : commands) t.appendCommand(c.name, &c);
}
