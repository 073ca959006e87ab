// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TRANSACTIONRECORD_H
#define VESSARO_QT_TRANSACTIONRECORD_H

#include <consensus/amount.h>
#include <uint256.h>

#include <QList>
#include <QString>

#include <cstdint>
#include <string>

namespace interfaces {
struct WalletTx;
struct WalletTxStatusView;
} // namespace interfaces

/** What one history row stands for. */
enum class TransactionRecordType : int {
    Other = 0,
    Mined = 1,
    SentToAddress = 2,
    SentToOther = 3,
    ReceivedWithAddress = 4,
    ReceivedFromOther = 5,
};

/** How a history row is shown. */
enum class TransactionState : int {
    Confirmed = 0,
    Unconfirmed = 1,
    ConfirmationAssumed = 2,
    Confirming = 3,
    Conflicted = 4,
    Abandoned = 5,
    Immature = 6,
    NotAccepted = 7,
};

/** The ownership bits the wallet reports for inputs, outputs and addresses. */
namespace TransactionOwnership {
inline constexpr unsigned int WATCH_ONLY{1};
inline constexpr unsigned int SPENDABLE{2};
inline constexpr unsigned int ALL{WATCH_ONLY | SPENDABLE};
} // namespace TransactionOwnership

/** The display status of one row, recomputed when the tip moves or the wallet reports a change. */
struct TransactionRecordStatus {
    bool countsForBalance{false};
    std::string sortKey;
    int maturesIn{0};
    TransactionState state{TransactionState::Unconfirmed};
    int64_t depth{0};
    uint256 tipHash;
    bool needsUpdate{false};
};

/** One row of a wallet's history: a payment or receipt of one output, or a whole mixed transaction. */
class TransactionRecord
{
public:
    //! Depths from here on count as confirmed.
    static constexpr int RECOMMENDED_CONFIRMATIONS{16};

    TransactionRecord() = default;
    TransactionRecord(const uint256& hash_in, int64_t time_in) : hash(hash_in), time(time_in) {}

    uint256 hash;
    int64_t time{0};
    TransactionRecordType type{TransactionRecordType::Other};
    std::string address;
    CAmount debit{0};
    CAmount credit{0};
    int outputIndex{0};
    TransactionRecordStatus status;
    bool involvesWatchOnly{false};

    //! Every transaction is listed.
    static bool isShown(const interfaces::WalletTx& wtx);
    //! The rows of one wallet transaction, contiguous and in output order; none when nothing is the wallet's.
    static QList<TransactionRecord> fromWalletTx(const interfaces::WalletTx& wtx);

    void updateStatus(const interfaces::WalletTxStatusView& wtx_status, const uint256& block_hash);
    bool needsStatusUpdate(const uint256& block_hash) const;

    //! The id in hex, the address as text and the date column's sort key: read for every row on
    //! each sort and filter, so made once (the key again only when the status's key changed).
    const QString& txIdText() const;
    const QString& addressText() const;
    const QString& dateSortKey() const;
    int getOutputIndex() const { return outputIndex; }
    CAmount net() const { return credit + debit; }

    /** The address book's label and the address column's sort key, kept by the table model as of
     *  one state of the book (`generation`; 0 is none). */
    struct LabelCache {
        QString label;
        QString address_key;
        uint64_t generation{0};
    };
    mutable LabelCache labelCache;

private:
    mutable QString m_txid_text;
    mutable QString m_address_text;
    mutable QString m_date_key;
    mutable std::string m_date_key_status;
};

#endif // VESSARO_QT_TRANSACTIONRECORD_H
