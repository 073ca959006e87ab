// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_NETWATCH_H
#define VESSARO_QT_NETWATCH_H

#include <primitives/transaction.h>
#include <sync.h>
#include <validationinterface.h>

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class CBlockIndex;
class ClientModel;
class NetWatchLogModel;
class NetworkStyle;
class PlatformStyle;
class QLineEdit;
class QTableView;

/** One logged item: a block or a transaction, with the low 30 bits of the time it was logged. */
class NetWatchLogEntry
{
public:
    enum Kind : uint32_t { BLOCK = 1, TX_STRONG = 2, TX_WEAK = 3 };

    static NetWatchLogEntry Block(int64_t now, const CBlockIndex* index);
    static NetWatchLogEntry Transaction(int64_t now, CTransactionRef tx, bool weak = false);

    Kind kind() const { return static_cast<Kind>(m_header >> 30); }
    bool isTransaction() const { return kind() == TX_STRONG || kind() == TX_WEAK; }
    bool isWeak() const { return kind() == TX_WEAK; }
    bool isExpired() const { return isWeak() && m_weak.expired(); }
    //! Holds the transaction weakly from now on, so that the node can free it.
    void weaken();
    CTransactionRef transaction() const { return kind() == TX_STRONG ? m_strong : m_weak.lock(); }
    const CBlockIndex* blockIndex() const { return m_index; }
    //! The logging time, exact for entries less than 2^30 seconds old.
    int64_t loggingTime(int64_t now) const;

private:
    NetWatchLogEntry(Kind kind, int64_t now);
    uint32_t m_header;
    const CBlockIndex* m_index{nullptr};
    CTransactionRef m_strong;
    std::weak_ptr<const CTransaction> m_weak;
};

/** The outputs a row of the log can show: all but the zero-amount OP_RETURN ones. */
std::vector<const CTxOut*> ShownOutputs(const CTransaction& tx);

/** A search over the log, with what the text can match decided once. */
struct NetWatchSearchQuery {
    QString text;
    bool type{false};
    bool id{false};
    bool address{false};
    bool amount{false};
    NetWatchSearchQuery(const QString& text, const ClientModel* model);
    bool matches(const NetWatchLogModel& model, int row) const;
};

/** The listener that posts the node's new transactions and blocks to the log on the GUI thread. */
class NetWatchValidationInterface final : public CValidationInterface
{
public:
    explicit NetWatchValidationInterface(NetWatchLogModel* model) : m_model{model} {}
    //! Waits for a delivery in progress; afterwards nothing reaches the model.
    void detach() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    void TransactionAddedToMempool(const NewMempoolTransactionInfo& tx, uint64_t mempool_sequence) override
        EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    void BlockConnected(ChainstateRole role, const std::shared_ptr<const CBlock>& block, const CBlockIndex* index) override
        EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

private:
    Mutex m_mutex;
    NetWatchLogModel* m_model GUARDED_BY(m_mutex);
};

/**
 * The live log of the network watch: a ring of at most 1,024 rows, one row per shown output of each
 * logged transaction or block (at most 256 per entry), evicting whole entries from the top. It lives
 * on the GUI thread alone: the listener only posts to it.
 */
class NetWatchLogModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr size_t MAX_ROWS{1024};
    static constexpr size_t MAX_ENTRY_ROWS{256};
    static constexpr size_t WEAKEN_DISTANCE{512};

    explicit NetWatchLogModel(QWidget* parent);
    ~NetWatchLogModel() override;

    void setClientModel(ClientModel* model);
    void LogTransaction(const CTransactionRef& tx);
    void LogBlock(const CBlockIndex* index, std::shared_ptr<const CBlock> block);
    //! Starts a search; returns the matching rows, ascending.
    QList<int> Search(const QString& text);
    void CancelSearch();
    //! The entry of a row (its own or that of the entry it continues), for tests.
    const NetWatchLogEntry* entryOfRow(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    void moreSearchResults(const QList<int>& rows);

public Q_SLOTS:
    void updateDisplayUnit();

protected:
    void AddEntry(NetWatchLogEntry entry, size_t outputs);

private:
    void StoreRow(std::unique_ptr<NetWatchLogEntry> value, size_t& counter);
    size_t slotOf(size_t row) const { return (m_logpos + row) % m_log.size(); }
    QVariant transactionCell(const CTransaction& tx, size_t offset, int column) const;
    QVariant blockCell(const CBlockIndex* index, size_t offset, int column) const;
    //! Unregisters the listener; `check` is the text of the check that the node's signals are there.
    void detachListener(const char* check);

    QWidget* const m_window;
    ClientModel* m_client_model{nullptr};
    std::shared_ptr<NetWatchValidationInterface> m_listener;
    std::vector<std::unique_ptr<NetWatchLogEntry>> m_log;
    size_t m_logpos{0};
    size_t m_logskip{0};
    std::unique_ptr<NetWatchSearchQuery> m_search;
};

/** Two fixed rows of the widest values, to size the columns. */
class NetWatchLogTestModel : public NetWatchLogModel
{
public:
    using NetWatchLogModel::NetWatchLogModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

/** The network watch window: a search box over the live log. */
class GuiNetWatch : public QWidget
{
    Q_OBJECT

public:
    GuiNetWatch(const PlatformStyle* platform_style, const NetworkStyle* network_style, QWidget* parent = nullptr);
    void setClientModel(ClientModel* model);

    NetWatchLogModel* logModel() const { return m_log_model; }
    QLineEdit* searchEditor() const { return m_search_editor; }
    QTableView* logView() const { return m_log_view; }

public Q_SLOTS:
    void rowsRemoved(const QModelIndex& parent, int start, int end);
    void aboutToInsert();
    void maybeScrollToBottom();
    void doSearch(const QString& text);
    void moreSearchResults(const QList<int>& rows);
    void maybeCancelSearch();

private:
    NetWatchLogModel* m_log_model{nullptr};
    QLineEdit* m_search_editor{nullptr};
    QTableView* m_log_view{nullptr};
    bool m_at_bottom{false};
    bool m_selecting{false};
};

#endif // VESSARO_QT_NETWATCH_H
