// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_TRANSACTION_H
#define VESSARO_WALLET_TRANSACTION_H

#include <primitives/transaction.h>
#include <serialize.h>
#include <tinyformat.h>
#include <uint256.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace interfaces {
class Chain;
} // namespace interfaces

namespace wallet {

/** In a block of the active chain. */
struct WalletTxConfirmed {
    uint256 confirmed_block_hash;
    int confirmed_block_height;
    int index_in_block;
    explicit WalletTxConfirmed(const uint256& block_hash, int block_height, int index)
        : confirmed_block_hash{block_hash}, confirmed_block_height{block_height}, index_in_block{index} {}
    std::string toString() const
    {
        return tinyformat::formatString("Confirmed (block=%s, height=%i, index=%i)", confirmed_block_hash.ToString(),
                                        confirmed_block_height, index_in_block);
    }
};

/** In the memory pool. */
struct WalletTxInMempool {
    std::string toString() const { return "InMempool"; }
};

/** Conflicted by a transaction of a block of the active chain. */
struct WalletTxBlockConflicted {
    uint256 conflicting_block_hash;
    int conflicting_block_height;
    explicit WalletTxBlockConflicted(const uint256& block_hash, int block_height)
        : conflicting_block_hash{block_hash}, conflicting_block_height{block_height} {}
    std::string toString() const
    {
        return tinyformat::formatString("BlockConflicted (block=%s, height=%i)", conflicting_block_hash.ToString(),
                                        conflicting_block_height);
    }
};

/** Neither in a block nor in the pool; possibly abandoned by the user. */
struct WalletTxInactive {
    bool abandoned;
    explicit WalletTxInactive(bool abandoned_in = false) : abandoned{abandoned_in} {}
    std::string toString() const { return tinyformat::formatString("Inactive (abandoned=%i)", abandoned); }
};

/** A stored pair this version does not understand; kept so that it is written back unchanged. */
struct WalletTxUnrecognized {
    uint256 block_hash;
    int index;
    WalletTxUnrecognized(const uint256& block_hash_in, int index_in) : block_hash{block_hash_in}, index{index_in} {}
    std::string toString() const
    {
        return tinyformat::formatString("Unrecognized (block=%s, index=%i)", block_hash.ToString(), index);
    }
};

/** The alternatives' order is part of the wallet's behaviour (compared and switched on). */
using WalletTxState = std::variant<WalletTxConfirmed, WalletTxInMempool, WalletTxBlockConflicted, WalletTxInactive,
                                   WalletTxUnrecognized>;

/** The state a stored (block hash, index) pair stands for. */
WalletTxState TxStateFromSerialized(const uint256& block_hash, int index);
/** The pair a state is stored as. */
uint256 TxStateSerializedBlockHash(const WalletTxState& state);
int TxStateSerializedIndex(const WalletTxState& state);

std::string TxStateString(const WalletTxState& state);

/** Field 5 of the old layout: each element is read and dropped. */
struct OldPreviousTx {
    CTransactionRef tx;
    uint256 block_hash;
    std::vector<uint256> merkle_branch;
    int32_t index{0};
    SERIALIZE_METHODS(OldPreviousTx, obj)
    {
        READWRITE(TX_WITH_WITNESS(obj.tx), obj.block_hash, obj.merkle_branch, obj.index);
    }
};

/** The amounts cached per wallet transaction, one cache per kind. */
enum WalletTxAmountKind { AMOUNT_DEBIT = 0, AMOUNT_CREDIT = 1, AMOUNT_IMMATURE_CREDIT = 2, AMOUNT_AVAILABLE_CREDIT = 3 };

/** Eight slots, one per ownership filter value; a set bit marks a filled slot. */
struct FilterAmountCache {
    uint8_t cached{0};
    std::array<int64_t, 8> values{};

    void Reset() { cached = 0; }
};

/** What the unspent listing shows of an output script that the script and the wallet's key managers
 *  alone decide (its label and reuse are read afresh). */
struct CoinListingTexts {
    bool have_destination{false};
    std::string address;
    std::optional<std::string> redeem_script;
    std::optional<std::string> witness_script;
    std::string script_hex;
    //! The spending descriptor; none without solving data.
    std::optional<std::string> descriptor;
    std::vector<std::string> parent_descriptors;
};

/** What the coin listings work out about one output from its script and the wallet's key managers.
 *  It holds while the wallet's key-manager generation it was worked out under is current
 *  (`CWallet::KeyManagerGeneration`); depth, trust, spends, locks and the address book are read
 *  afresh by every listing. */
struct CoinFacts {
    static constexpr int32_t SIZE_UNKNOWN{std::numeric_limits<int32_t>::min()};
    static constexpr int8_t NOT_LISTED{-1};

    //! The generation the facts belong to; 0: none worked out. Outputs that are nobody's are never
    //! kept, so that a script a key manager starts to watch needs no invalidation.
    uint64_t generation{0};
    //! The ownership answer (an `OwnershipType`).
    uint8_t ownership{0};
    //! Whether the output passes the witness-inputs-only filter.
    bool witness{false};
    //! The estimated signed input size (-1: not solvable) and the output type the listing files the
    //! output under (NOT_LISTED: none), by whether signatures of the largest size must be assumed;
    //! SIZE_UNKNOWN until asked for.
    std::array<int32_t, 2> input_size{SIZE_UNKNOWN, SIZE_UNKNOWN};
    std::array<int8_t, 2> listing_type{NOT_LISTED, NOT_LISTED};
    //! What the unspent listing shows of the script; absent until asked for.
    std::shared_ptr<const CoinListingTexts> listing_texts;
    //! The label of the output's destination the unspent listing shows (none: no labelled entry),
    //! with the address-book generation it belongs to (0: none kept).
    uint64_t label_generation{0};
    std::optional<std::string> label;
};

/** The wallet's transactions by order position (txids); equal positions keep their arrival order. */
using TxOrderIndex = std::multimap<int64_t, uint256>;

/** The wallet's record of one transaction; its serialization is the value of a "tx" record. */
class CWalletTx
{
public:
    /** Metadata; "fromaccount", "spent", "n" and "timesmart" never remain in it in memory. */
    std::map<std::string, std::string> mapValue;
    std::vector<std::pair<std::string, std::string>> vOrderForm;
    uint32_t m_time_received_is_tx_time{0};
    uint32_t m_time_received{0};
    uint32_t m_time_smart{0};
    bool m_from_me{false};
    int64_t m_order_pos{-1};
    //! The highest order position a record keeps from its file. Positions are handed out from 0
    //! up, one per record, so no wallet comes near it; a file's position above it or below 0 (or
    //! one the repair at load would shift above it) is given a new one at load like a missing
    //! one, and a stored next position above one more than it is counted anew, so that neither
    //! the renumbering nor the positions handed out after it can pass the 64-bit range.
    static constexpr int64_t MAX_ORDER_POS{std::numeric_limits<int64_t>::max() / 2};
    static constexpr bool IsKeptOrderPos(int64_t pos) { return pos >= 0 && pos <= MAX_ORDER_POS; }
    //! The record's entry in the wallet's order index while it is indexed: the entry keeps the
    //! position it was made with, also when the order repair at load renumbers the record.
    std::optional<TxOrderIndex::iterator> m_order_entry;

    CTransactionRef tx;
    WalletTxState m_state;

private:
    //! Next to the state: the balance walks read both.
    bool m_is_coinbase{false};

public:
    std::set<Txid> m_mempool_conflicts;

    /** What a value of the old layout held: its marker word, and whether the true word followed. */
    struct OldLayout {
        uint32_t word;
        bool with_true_word;
        bool operator==(const OldLayout&) const = default;
    };
    /** Set when the value read came from the old layout (it is written back after loading). */
    std::optional<OldLayout> m_read_old_layout;

private:
    //! By output index, ascending; only outputs a listing found to be the wallet's have an entry, so
    //! that the wallet's big payments to others cost nothing here.
    mutable std::vector<std::pair<uint32_t, CoinFacts>> m_coin_facts;

public:
    static constexpr uint32_t UNKNOWN_SPEND_ENTRIES{std::numeric_limits<uint32_t>::max()};
    //! How many entries of the wallet's spend index name an output of this record; unknown until
    //! the wallet counts them, then kept by the index as entries come and go.
    mutable uint32_t m_spend_entries{UNKNOWN_SPEND_ENTRIES};
    //! Set when the wallet, indexing this record's spends, found none of its inputs' parents among
    //! its records: the debit is then 0 whatever the wallet owns, with no lookup. A parent that
    //! arrives later clears it (the wallet resets the caches of the records spending it).
    mutable bool m_parents_unrecorded{false};

    /** Amount caches filled by read-only queries under the wallet lock; only the wallet core resets them. */
    mutable std::array<FilterAmountCache, 4> m_cached_amounts;
    mutable bool m_cache_empty{true};
    mutable bool m_change_cached{false};
    mutable int64_t m_cached_change{0};

    /** Whether the other record is this transaction differing at most in input scripts and
     *  witnesses (a malleated copy). */
    bool SameExceptSignatures(const CWalletTx& other) const;

    /** Re-reads the height of a confirmed or block-conflicted record's block; a block that is
     *  unknown or off the active chain makes the record inactive. */
    void RefreshBlockState(interfaces::Chain& chain);

    /** The coin facts kept for output `index`, null when none are; filled by the coin listings
     *  under the wallet lock. */
    CoinFacts* FindCoinFacts(uint32_t index) const
    {
        const auto it{std::lower_bound(m_coin_facts.begin(), m_coin_facts.end(), index,
                                       [](const auto& entry, uint32_t i) { return entry.first < i; })};
        return it != m_coin_facts.end() && it->first == index ? &it->second : nullptr;
    }
    /** The kept coin facts of output `index`, made empty when there are none. */
    CoinFacts& KeepCoinFacts(uint32_t index) const
    {
        if (CoinFacts* facts{FindCoinFacts(index)}) return *facts;
        // The listings walk the outputs in index order, so new entries nearly always go last.
        const auto it{std::lower_bound(m_coin_facts.begin(), m_coin_facts.end(), index,
                                       [](const auto& entry, uint32_t i) { return entry.first < i; })};
        return m_coin_facts.emplace(it, index, CoinFacts{})->second;
    }

    /** Forgets every cached amount; the next query recomputes. */
    /** Whether any amount (or the change) is cached: a record without one has nothing to forget. */
    bool HasCachedAmounts() const { return !m_cache_empty || m_change_cached; }

    void ResetCachedAmounts()
    {
        for (auto& cache : m_cached_amounts) cache.Reset();
        m_change_cached = false;
        m_cache_empty = true;
    }

    CWalletTx(CTransactionRef arg, const WalletTxState& state)
        : tx{std::move(arg)}, m_state{state}, m_is_coinbase{tx && tx->IsCoinBase()}
    {
    }

    /** Kept beside the state, so that balance walks need not reach into the transaction; a
     *  replacement of `tx` has the same txid, hence the same inputs. */
    bool IsCoinBase() const { return m_is_coinbase; }

    bool isConfirmed() const { return std::holds_alternative<WalletTxConfirmed>(m_state); }
    bool InMempool() const { return std::holds_alternative<WalletTxInMempool>(m_state); }
    bool isAbandoned() const
    {
        const auto* inactive{std::get_if<WalletTxInactive>(&m_state)};
        return inactive && inactive->abandoned;
    }
    unsigned int GetDisplayTime() const { return m_time_smart ? m_time_smart : m_time_received; }
    const Txid& GetHash() const { return tx->GetHash(); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        std::map<std::string, std::string> map_value{mapValue};
        map_value["fromaccount"] = "";
        if (m_order_pos != -1) map_value["n"] = tinyformat::formatString("%d", m_order_pos);
        if (m_time_smart) map_value["timesmart"] = tinyformat::formatString("%u", m_time_smart);

        const std::vector<uint256> unused_merkle_branch;
        const std::vector<OldPreviousTx> unused_prev_txs;
        const bool unused_spent{false};
        s << TX_WITH_WITNESS(tx) << TxStateSerializedBlockHash(m_state) << unused_merkle_branch
          << int32_t{TxStateSerializedIndex(m_state)} << unused_prev_txs << map_value << vOrderForm
          << m_time_received_is_tx_time << m_time_received << m_from_me << unused_spent;
    }

    /** Reads both the current layout and the old one (time-received word 31404 to 31703). */
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        mapValue.clear();
        vOrderForm.clear();
        m_time_received = 0;
        m_time_smart = 0;
        m_from_me = false;
        m_order_pos = -1;
        m_read_old_layout.reset();
        // The change amount and the coin facts belong to the transaction read here, not to the one
        // read before.
        m_change_cached = false;
        m_coin_facts.clear();
        m_spend_entries = UNKNOWN_SPEND_ENTRIES;
        m_parents_unrecorded = false;

        uint256 serialized_block_hash;
        std::vector<uint256> unused_merkle_branch;
        int32_t serialized_index;
        std::vector<OldPreviousTx> unused_prev_txs;
        bool unused_spent;
        s >> TX_WITH_WITNESS(tx) >> serialized_block_hash >> unused_merkle_branch >> serialized_index >> unused_prev_txs
          >> mapValue >> vOrderForm >> m_time_received_is_tx_time >> m_time_received >> m_from_me >> unused_spent;

        if (m_time_received_is_tx_time >= OLD_LAYOUT_FIRST && m_time_received_is_tx_time <= OLD_LAYOUT_LAST) {
            m_read_old_layout = OldLayout{m_time_received_is_tx_time, !s.empty()};
            if (s.empty()) {
                m_time_received_is_tx_time = 0;
            } else {
                uint8_t true_word;
                uint8_t unused_byte;
                std::string unused_text;
                s >> true_word >> unused_byte >> unused_text;
                m_time_received_is_tx_time = true_word;
            }
        }

        m_state = TxStateFromSerialized(serialized_block_hash, serialized_index);
        m_is_coinbase = tx->IsCoinBase();
        ReadValueMapExtras();
    }

    /** The old layout's marker range of the time-received-is-tx-time word. */
    static constexpr uint32_t OLD_LAYOUT_FIRST{31404};
    static constexpr uint32_t OLD_LAYOUT_LAST{31703};

private:
    /** Takes the order position and smart time out of the value map and drops the stored-only keys. */
    void ReadValueMapExtras();
};

} // namespace wallet

#endif // VESSARO_WALLET_TRANSACTION_H
