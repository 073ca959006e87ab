// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_CLIENTMODEL_H
#define VESSARO_QT_CLIENTMODEL_H

#include <kernel/notifications_interface.h>
#include <sync.h>
#include <uint256.h>

#include <QDateTime>
#include <QObject>
#include <QString>

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class BanTableModel;
class OptionsModel;
class CNetAddr;
class PeerTableModel;
class PeerTableSortProxy;
class PlatformStyle;
class QThread;
struct LocalAddressInfo;
struct MempoolSample;

namespace interfaces {
class Handler;
class Node;
struct BlockTip;
} // namespace interfaces

/** Which kind of tip a tip notification carries. */
enum class SyncType {
    HeadersPresync,
    Headers,
    Blocks,
};

/** Where blocks come from at the moment. */
enum class BlockSource {
    None,
    Disk,
    Network,
};

Q_DECLARE_METATYPE(SynchronizationState)
Q_DECLARE_METATYPE(SyncType)

/** Registers the types that the client model's signals carry across threads; idempotent. */
void RegisterClientModelMetaTypes();

/**
 * The GUI's model of the node in this process: cached tips, the node's notifications as Qt
 * signals (tip notifications throttled while syncing), the memory pool and traffic counters
 * polled on a thread of its own, the peer and ban tables, and texts about the running client.
 */
class ClientModel : public QObject
{
    Q_OBJECT

public:
    /** Steady clock of the tip throttle; replaceable in tests. */
    using SteadyClockFn = std::function<std::chrono::steady_clock::time_point()>;

    ClientModel(interfaces::Node& node, OptionsModel* options_model, const PlatformStyle* platform_style,
                QObject* parent = nullptr);
    ~ClientModel() override;

    /** Ends the node registrations and the poll thread; safe to call more than once. */
    void stop();

    interfaces::Node& node() const { return m_node; }
    //! Not owned; null where a view runs without the options (tests).
    OptionsModel* optionsModel() const { return m_optionsModel; }
    PeerTableModel* peerTableModel() const { return m_peerTableModel; }
    PeerTableSortProxy* peerTableSortProxy() const { return m_peerTableSortProxy; }
    BanTableModel* banTableModel() const { return m_banTableModel; }

    //! Flags: 1 inbound, 2 outbound, 3 both; anything else counts no peer.
    int connectionCount(unsigned int flags) const;
    int headerTipHeight() const;
    int64_t headerTipTime() const;
    int numBlocks() const;
    uint256 cachedBestBlockHash() EXCLUSIVE_LOCKS_REQUIRED(!m_tipMutex);
    std::map<CNetAddr, LocalAddressInfo> localAddresses() const;
    //! The onion address that sorts first among the local addresses.
    bool onionAddress(QString& address) const;
    BlockSource blockSource() const;
    //! The IPv4 proxy, only when the IPv6 network has one too.
    bool proxyInfo(std::string& address) const;

    QString warningsText() const;
    QString fullVersionText() const;
    QString subVersionText() const;
    bool isReleaseBuild() const { return true; }
    QString startupTimeText() const;
    QString dataDirText() const;
    QString blocksDirText() const;

    //! Narrows both bounds to the first and last sample returned (whole seconds).
    std::vector<MempoolSample> mempoolSamplesInRange(QDateTime& from, QDateTime& to) const;

    /** The tip throttle's clock and remembered emissions, for tests. */
    static void setSteadyClockForTests(SteadyClockFn clock);
    static void resetTipThrottleForTests();

Q_SIGNALS:
    void numConnectionsChanged(int count);
    void numBlocksChanged(int count, const QDateTime& blockDate, double nVerificationProgress, SyncType header,
                          SynchronizationState sync_state);
    void mempoolSizeChanged(long count, size_t mempoolSizeInBytes, size_t mempoolMaxSizeInBytes);
    void networkActiveChanged(bool networkActive);
    void networkLocalChanged();
    void alertsChanged(const QString& warnings);
    void bytesChanged(quint64 totalBytesIn, quint64 totalBytesOut);
    void message(const QString& title, const QString& message, unsigned int style);
    void showProgress(const QString& title, int nProgress);
    void mempoolStatsDidUpdate();
    //! Emitted after the model stopped, so that views holding node listeners let them go.
    void stopped();

public Q_SLOTS:
    void updateMempoolStats();

private:
    mutable std::atomic<int> m_headerHeight{-1};
    mutable std::atomic<int64_t> m_headerTime{-1};
    mutable std::atomic<int> m_numBlocks{-1};
    Mutex m_tipMutex;
    uint256 m_tipHash GUARDED_BY(m_tipMutex);
    interfaces::Node& m_node;
    std::vector<std::unique_ptr<interfaces::Handler>> m_handlers;
    boost::signals2::connection m_statsConnection;
    OptionsModel* const m_optionsModel;
    PeerTableModel* m_peerTableModel{nullptr};
    PeerTableSortProxy* m_peerTableSortProxy{nullptr};
    BanTableModel* m_banTableModel{nullptr};
    QThread* m_pollThread{nullptr};
    bool m_stopped{false};

    //! Fills both header caches when the node knows a header.
    void fetchHeaderTip() const;
    void subscribeToCoreSignals();
    void unsubscribeFromCoreSignals();
    void tipChanged(SynchronizationState state, const interfaces::BlockTip& tip, double progress, SyncType type)
        EXCLUSIVE_LOCKS_REQUIRED(!m_tipMutex);
};

#endif // VESSARO_QT_CLIENTMODEL_H
