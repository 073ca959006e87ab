// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Applying blocks to a coins view and removing them again; script flags and input scripts.

#include <validation.h>

#include <logging.h>
#include <script/interpreter.h>
#include <script/sigchecker.h>
#include <tinyformat.h>
#include <util/check.h>

// The right shift halves and rounds down. With an interval of 210,000, height 420,000 has 2
// halvings, so 50 coins become 12.5.
CAmount CalculateBlockSubsidy(int height, const Consensus::Params& params)
{
    const int halvings{height / params.nHalvingInterval};
    // A shift by 64 or more is undefined; the subsidy is long gone by then.
    if (halvings >= 64) return 0;
    CAmount subsidy{50 * COIN};
    subsidy >>= halvings;
    return subsidy;
}

// Height and hash must both match, so another block at the same height gets no exemption.
// ConnectBlock leaves out its duplicate-output check for these two.
bool IsDuplicateCoinbaseBlock(const CBlockIndex& block_index)
{
    return (block_index.nHeight == 91842 &&
            block_index.GetBlockHash() == uint256{"00000000000a4d0a398161ffc163c503763b1f4360639393e0e4c8e300e0caec"}) ||
           (block_index.nHeight == 91880 &&
            block_index.GetBlockHash() == uint256{"00000000000743f190a18c5577a3c2d2a1f610ae9601ac046a38084ccb7cd721"});
}

namespace {
/** The two historic blocks whose coinbase outputs were overwritten by a later duplicate. */
bool IsOverwrittenCoinbaseBlock(const CBlockIndex& block_index)
{
    // DisconnectBlock asks this to tolerate coinbase coins that are absent or differ from what the
    // block created.
    return (block_index.nHeight == 91722 &&
            block_index.GetBlockHash() == uint256{"00000000000271a2dc26e7667f8419f2e15416dc6955e5a6c6cdf3f2574dd08e"}) ||
           (block_index.nHeight == 91812 &&
            block_index.GetBlockHash() == uint256{"00000000000af0aed4792b1acee3d966af36cf5def14935db8de83d6f9306f2f"});
}
} // namespace

// Every spent coin must be in the view. The coins go into txundo in input order, the order in
// which DisconnectBlock pairs them with the inputs again, and a coinbase leaves txundo empty.
void ApplyTransactionToCoins(const CTransaction& tx, CCoinsViewCache& inputs, TxUndo& txundo, int height)
{
    if (!tx.IsCoinBase()) {
        txundo.vprevout.reserve(tx.vin.size());
        for (const CTxIn& txin : tx.vin) {
            txundo.vprevout.emplace_back();
            const bool is_spent{inputs.SpendCoin(txin.prevout, &txundo.vprevout.back())};
            assert(is_spent);
        }
    }
    AddTransactionCoins(inputs, tx, height);
}

// Puts back one coin. Finding the output already unspent is not fatal but makes the result
// unclean, while missing metadata that cannot be recovered fails.
DisconnectResult RestoreSpentCoin(Coin&& undo, CCoinsViewCache& view, const COutPoint& out)
{
    bool clean{true};
    if (view.HaveCoin(out)) clean = false;
    if (undo.nHeight == 0) {
        // Undo written without height and coinbase flag: take them from a sibling output.
        const Coin& alternate{FirstUnspentOutputOfTx(view, out.hash)};
        if (alternate.IsSpent()) return DisconnectResult::DISCONNECT_FAILED;
        undo.nHeight = alternate.nHeight;
        undo.fCoinBase = alternate.fCoinBase;
    }
    // The last argument allows an overwrite exactly when an unspent coin was found above. Both
    // fields have been copied out of alternate by now, before the view changes.
    view.AddCoin(out, std::move(undo), !clean);
    return clean ? DisconnectResult::DISCONNECT_OK : DisconnectResult::DISCONNECT_UNCLEAN;
}

// Undoes a block from the last transaction to the first, because a later one may spend outputs of
// an earlier one. Mismatching coins make the result unclean and the work goes on; unusable undo
// data stops it with a failure, leaving the view partly changed.
DisconnectResult Chainstate::DisconnectBlock(const CBlock& block, const CBlockIndex* pindex, CCoinsViewCache& view)
{
    AssertLockHeld(::cs_main);
    bool clean{true};
    CBlockUndo block_undo;
    if (!m_blockman.ReadBlockUndo(block_undo, *pindex)) {
        LogError("DisconnectBlock(): failure reading undo data\n");
        return DisconnectResult::DISCONNECT_FAILED;
    }
    // The coinbase has no undo entry, so a block of 5 transactions needs 4, and transaction i uses
    // entry i - 1.
    if (block_undo.vtxundo.size() + 1 != block.vtx.size()) {
        LogError("DisconnectBlock(): block and undo data inconsistent\n");
        return DisconnectResult::DISCONNECT_FAILED;
    }
    const bool overwritten_coinbase{IsOverwrittenCoinbaseBlock(*pindex)};

    for (size_t i{block.vtx.size()}; i-- > 0;) {
        const CTransaction& tx{*block.vtx[i]};
        const Txid& hash{tx.GetHash()};
        const bool is_coinbase{tx.IsCoinBase()};
        const bool is_exception{is_coinbase && overwritten_coinbase};

        for (size_t o{0}; o < tx.vout.size(); ++o) {
            // Such outputs are not expected in the view, so their absence must not count as
            // unclean.
            if (IsUnspendableScript(tx.vout[o].scriptPubKey)) continue;
            const COutPoint out{hash, static_cast<uint32_t>(o)};
            Coin coin;
            const bool is_spent{view.SpendCoin(out, &coin)};
            // The removed coin has to be the very one this block created: same output, height and
            // coinbase flag.
            if (!is_spent || tx.vout[o] != coin.out || pindex->nHeight != static_cast<int>(coin.nHeight) ||
                is_coinbase != coin.IsCoinBase()) {
                if (!is_exception) clean = false;
            }
        }

        if (i > 0) {
            TxUndo& txundo{block_undo.vtxundo[i - 1]};
            if (txundo.vprevout.size() != tx.vin.size()) {
                LogError("DisconnectBlock(): transaction and undo data inconsistent\n");
                return DisconnectResult::DISCONNECT_FAILED;
            }
            // Inputs come after the transaction's own outputs and in reverse, mirroring
            // ApplyTransactionToCoins.
            for (size_t j{tx.vin.size()}; j-- > 0;) {
                const COutPoint& out{tx.vin[j].prevout};
                const DisconnectResult res{RestoreSpentCoin(std::move(txundo.vprevout[j]), view, out)};
                if (res == DisconnectResult::DISCONNECT_FAILED) return DisconnectResult::DISCONNECT_FAILED;
                clean = clean && res != DisconnectResult::DISCONNECT_UNCLEAN;
            }
        }
    }
    // The view now describes the state after the parent; a zero hash stands for no parent.
    view.SetBestBlock(pindex->pprev ? pindex->pprev->GetBlockHash() : uint256{});
    return clean ? DisconnectResult::DISCONNECT_OK : DisconnectResult::DISCONNECT_UNCLEAN;
}

// An exception entry replaces the three base flags, but flags due by height are still added on top
// of it.
uint32_t GetBlockScriptFlags(const CBlockIndex& block_index, const ChainstateManager& chainman)
{
    assert(block_index.phashBlock);
    const Consensus::Params& params{chainman.GetConsensus()};
    uint32_t flags{SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_TAPROOT_RULES};
    if (const auto it{params.scriptFlagExceptions.find(*block_index.phashBlock)}; it != params.scriptFlagExceptions.end()) {
        flags = it->second;
    }
    return BlockScriptFlagsAfter(block_index.pprev, params, flags);
}

// The height is that of the block after pindexPrev. Flags are added to those passed in and none is
// removed.
uint32_t BlockScriptFlagsAfter(const CBlockIndex* pindexPrev, const Consensus::Params& params, uint32_t flags)
{
    const int height{pindexPrev ? pindexPrev->nHeight + 1 : 0};
    if (height >= params.nBip66Height) flags |= SCRIPT_VERIFY_STRICT_DER;
    if (height >= params.nBip65Height) flags |= SCRIPT_VERIFY_LOCK_TIME;
    if (height >= params.nCsvHeight) flags |= SCRIPT_VERIFY_RELATIVE_LOCK_TIME;
    if (height >= params.nSegwitHeight) flags |= SCRIPT_VERIFY_NULL_DUMMY;
    if (height >= params.nBlake2bHeight) flags |= SCRIPT_VERIFY_UNIFIED_SIGHASH;
    if (ReducedDataInForce(pindexPrev, params)) flags |= REDUCED_DATA_SCRIPT_FLAGS;
    return flags;
}

// Keeps a pointer to tx, which must outlive the checks. May be called once per object.
void DeferredTxData::Defer(const CTransaction& tx, std::vector<CTxOut>&& spent_outputs, bool force)
{
    assert(!m_tx && spent_outputs.size() == tx.vin.size());
    m_tx = &tx;
    m_spent_outputs = std::move(spent_outputs);
    m_force = force;
}

// Several workers may ask at the same time; one prepares the data and the others wait for it. The
// spent outputs are moved into m_data, which is where CScriptCheck reads them.
const PrecomputedTransactionData& DeferredTxData::Get()
{
    // Defer happened before the checks were queued, and the queue's lock orders it before this.
    std::call_once(m_once, [this] { m_data.Prepare(*Assert(m_tx), std::move(m_spent_outputs), m_force); });
    return m_data;
}

// An empty result means the script passed. A deferred check takes the spent output from the shared
// data, which Get must have prepared first; otherwise the check's own copy is used.
std::optional<std::pair<ScriptError_t, std::string>> CScriptCheck::operator()()
{
    const CScript& script_sig{ptxTo->vin[nIn].scriptSig};
    const CScriptWitness& witness{ptxTo->vin[nIn].scriptWitness};
    ScriptError_t error{SCRIPT_ERROR_UNKNOWN};
    const PrecomputedTransactionData& data{m_deferred ? m_deferred->Get() : *txdata};
    const CTxOut& spent{m_deferred ? data.m_spent_outputs[nIn] : m_tx_out};
    const CachingTransactionSignatureChecker checker{ptxTo, nIn, spent.nValue, cacheStore, *m_signature_cache, data};
    if (VerifyInputScript(script_sig, spent.scriptPubKey, &witness, m_flags, checker, &error)) return std::nullopt;
    const COutPoint& prevout{ptxTo->vin[nIn].prevout};
    return std::make_pair(error, tinyformat::formatString("input %i of %s (wtxid %s), spending %s:%i", nIn,
                                                          ptxTo->GetHash().ToString(), ptxTo->GetWitnessTxid().ToString(),
                                                          prevout.hash.ToString(), prevout.n));
}
