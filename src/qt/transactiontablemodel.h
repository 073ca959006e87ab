// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TRANSACTIONTABLEMODEL_H
#define VESSARO_QT_TRANSACTIONTABLEMODEL_H

#include <qt/transactionrecord.h>
#include <qt/vessarounits.h>
#include <sync.h>
#include <uint256.h>

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QIcon>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class PlatformStyle;
class TransactionTableModel;
class WalletModel;
namespace interfaces {
class Handler;
class Wallet;
} // namespace interfaces

/** One transaction change the wallet reported, carried to the GUI thread. */
class TransactionChangeNotice
{
public:
    TransactionChangeNotice(const uint256& hash, int status, bool show_transaction)
        : m_hash(hash), m_status(status), m_show_transaction(show_transaction)
    {
    }
    //! Posts the change to the model's thread; callable from any thread.
    void deliver(QObject* model) const;

private:
    uint256 m_hash;
    int m_status;
    bool m_show_transaction;
};

/** The cached rows of the history and the notices held back while the wallet loads or rescans. */
class TransactionTablePriv
{
public:
    explicit TransactionTablePriv(TransactionTableModel& model) : m_model(model) {}

    //! The first load of the rows; the notices that arrived meanwhile follow it.
    void loadRecords(interfaces::Wallet& wallet) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    //! Applies one change on the GUI thread.
    void updateWallet(interfaces::Wallet& wallet, const uint256& hash, int status, bool show_transaction);
    void onTransactionChanged(const uint256& hash, int status) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    void onProgress(int progress) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    int size() const { return static_cast<int>(records.size()); }
    TransactionRecord* recordAt(int row) { return row >= 0 && row < size() ? records[row].get() : nullptr; }
    const TransactionRecord* recordAt(int row) const { return row >= 0 && row < size() ? records[row].get() : nullptr; }

private:
    void dispatchQueuedNotices() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    TransactionTableModel& m_model;
    //! Each record on its own: a row inserted among many moves pointers only, and a record stays
    //! where the indexes of views point while rows come and go.
    std::vector<std::unique_ptr<TransactionRecord>> records;
    Mutex m_mutex;
    bool loaded GUARDED_BY(m_mutex){false};
    bool loading GUARDED_BY(m_mutex){false};
    std::vector<TransactionChangeNotice> queuedNotices GUARDED_BY(m_mutex);
};

/** The history of one wallet: rows of transaction records, their statuses refreshed lazily. */
class TransactionTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum ColumnIndex {
        StatusColumn = 0,
        WatchOnlyColumn = 1,
        DateColumn = 2,
        TypeColumn = 3,
        AddressColumn = 4,
        AmountColumn = 5,
    };

    enum RoleIndex {
        RecordTypeRole = Qt::UserRole,
        DateTimeRole,
        WatchOnlyFlagRole,
        WatchOnlyIconRole,
        DescriptionHtmlRole,
        AddressTextRole,
        LabelTextRole,
        NetAmountRole,
        TxIdTextRole,
        RawTxHexRole,
        TxDetailsTextRole,
        ConfirmedFlagRole,
        AmountTextRole,
        StatusCodeRole,
        RawIconRole,
    };

    TransactionTableModel(const PlatformStyle* platform_style, WalletModel* parent);
    ~TransactionTableModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    bool isProcessingQueuedTransactions() const { return m_processing_queued_transactions; }
    WalletModel& walletModel() const { return *m_wallet_model; }

    //! The record of a row as it stands, without refreshing its status (no wallet call): for
    //! filters over the fields a status does not change. Null outside the rows.
    const TransactionRecord* recordWithoutRefresh(int row) const { return m_priv->recordAt(row); }
    //! The address book's label of the record's address, asked of the wallet only after the book changed.
    const QString& labelText(const TransactionRecord& rec) const;

    QString statusText(const TransactionRecord& rec) const;
    QString typeText(const TransactionRecord& rec) const;
    QString addressText(const TransactionRecord& rec, bool tooltip) const;
    QString amountText(const TransactionRecord& rec, bool show_unconfirmed, VessaroUnits::DigitGrouping grouping) const;
    static QString statusIconPath(const TransactionRecord& rec);
    static QString typeIconPath(const TransactionRecord& rec);
    //! The state's icon; the colour black for a state that has none.
    QVariant statusIcon(const TransactionRecord& rec) const;
    QIcon typeIcon(const TransactionRecord& rec) const;
    //! The eye for a record that involves a watch-only address, else no value.
    QVariant watchOnlyIcon(const TransactionRecord& rec) const;

public Q_SLOTS:
    void updateTransaction(const QString& hash, int status, bool showTransaction);
    void updateConfirmations();
    void updateDisplayUnit();
    void updateAmountColumnTitle();
    void setProcessingQueuedTransactions(bool value) { m_processing_queued_transactions = value; }

private:
    friend class TransactionTablePriv;

    QModelIndex indexWithoutRefresh(int row, int column) const;
    void connectWalletSignals();
    void disconnectWalletSignals();
    VessaroUnit displayUnit() const;
    QString dateText(const TransactionRecord& rec) const;
    void refreshLabel(const TransactionRecord& rec) const;
    QString describeAddress(const TransactionRecord& rec, bool tooltip) const;
    QString tooltipText(const TransactionRecord& rec) const;
    QString detailsText(const TransactionRecord& rec) const;
    QVariant addressColor(const TransactionRecord& rec) const;
    QVariant foreground(const TransactionRecord& rec, int column) const;
    //! The resource path of the column's icon; empty where the column has none.
    static QString iconPath(const TransactionRecord& rec, int column);
    QVariant rawIcon(const TransactionRecord& rec, int column) const;
    //! The icon of a resource path, decoded on first use only.
    const QIcon& cachedIcon(const QString& path) const;
    //! The icon of a resource path recoloured for the current palette's text, once per palette.
    QIcon tintedIcon(const QString& path) const;

    WalletModel* const m_wallet_model;
    std::unique_ptr<interfaces::Handler> m_handler_transaction_changed;
    std::unique_ptr<interfaces::Handler> m_handler_show_progress;
    std::unique_ptr<interfaces::Handler> m_handler_address_book_changed;
    //! Counts the address book's changes (the wallet reports them on its own threads); labels cached
    //! in the records as of an older count are asked again.
    std::atomic<uint64_t> m_label_generation{1};
    QStringList m_column_titles;
    std::unique_ptr<TransactionTablePriv> m_priv;
    bool m_processing_queued_transactions{false};
    const PlatformStyle* m_platform_style;
    //! A repaint asks for the same few icons row after row: each is read and decoded once, and
    //! tinted once for each text colour (GUI thread only).
    mutable QHash<QString, QIcon> m_icons;
    mutable QHash<QString, QIcon> m_tinted_icons;
    mutable QColor m_tinted_color;
};

#endif // VESSARO_QT_TRANSACTIONTABLEMODEL_H
