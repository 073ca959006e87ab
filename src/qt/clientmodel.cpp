// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/clientmodel.h>

#include <clientversion.h>
#include <common/args.h>
#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <net.h>
#include <netbase.h>
#include <node/user_agent.h>
#include <qt/bantablemodel.h>
#include <qt/guiutil.h>
#include <qt/peertablemodel.h>
#include <qt/peertablesortproxy.h>
#include <qt/threadhandoffs.h>
#include <stats/stats.h>
#include <util/threadnames.h>
#include <util/time.h>

#include <QDebug>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <mutex>

namespace {
using SteadyTimePoint = std::chrono::steady_clock::time_point;

// Shared by every client model: the last throttled emission of each kind of tip.
std::atomic<SteadyTimePoint> g_last_header_tip_update_notification{};
// Both time points start at the clock's epoch, which stands for "nothing emitted yet". They are
// atomic because tip notifications may come in on threads other than the GUI's.
std::atomic<SteadyTimePoint> g_last_block_tip_update_notification{};

// The clock lives in a function-local static and is handed out by reference, so tipChanged reads
// and setSteadyClockForTests replaces the same object, and it is built on first use whatever the
// order of static initialisation.
ClientModel::SteadyClockFn& SteadyClockSource()
{
    static ClientModel::SteadyClockFn clock{[] { return std::chrono::steady_clock::now(); }};
    return clock;
}

// One delay serves two purposes: the interval of the poll timer and the least gap between two
// throttled tip signals of one kind.
constexpr auto MODEL_UPDATE_DELAY{std::chrono::milliseconds{250}};
} // namespace

void RegisterClientModelMetaTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<SynchronizationState>("SynchronizationState");
        qRegisterMetaType<SyncType>("SyncType");
        // Queued connections copy their arguments through the meta-type system, and
        // mempoolSizeChanged leaves the poll thread with size_t arguments, so the name has to be
        // known before the first queued delivery.
        qRegisterMetaType<size_t>("size_t");
    });
}

void ClientModel::setSteadyClockForTests(SteadyClockFn clock)
{
    // An empty function puts the real steady clock back, so a test can undo its replacement by
    // passing nothing.
    SteadyClockSource() = clock ? std::move(clock) : SteadyClockFn{[] { return std::chrono::steady_clock::now(); }};
}

void ClientModel::resetTipThrottleForTests()
{
    // Back at the epoch, both time points lie far behind any ordinary clock reading, so the next
    // throttled tip of either kind is emitted at once.
    g_last_header_tip_update_notification = SteadyTimePoint{};
    g_last_block_tip_update_notification = SteadyTimePoint{};
}

ClientModel::ClientModel(interfaces::Node& node, OptionsModel* options_model, const PlatformStyle* platform_style,
                         QObject* parent)
    : QObject(parent), m_node(node), m_optionsModel(options_model)
{
    RegisterClientModelMetaTypes();
    m_pollThread = new QThread(this);

    m_peerTableModel = new PeerTableModel(m_node, platform_style, this);
    m_peerTableSortProxy = new PeerTableSortProxy(this);
    m_peerTableSortProxy->setSourceModel(m_peerTableModel);
    m_banTableModel = new BanTableModel(m_node, this);

    // The timer gets no parent because a QObject with a parent cannot be moved to another thread.
    // Its deletion is tied to the end of the poll thread instead.
    auto* timer = new QTimer;
    timer->setInterval(std::chrono::milliseconds{MODEL_UPDATE_DELAY}.count());
    // The poll runs on its own thread: what it raises is handled here, before it would unwind
    // through the toolkit's event dispatch.
    GUIUtil::ConnectExceptionSafe(timer, &QTimer::timeout, timer, [this] {
        // No lock of its own: each getter takes what it needs inside the node.
        Q_EMIT mempoolSizeChanged(static_cast<long>(m_node.getMempoolSize()), m_node.getMempoolDynamicUsage(),
                                  static_cast<size_t>(m_node.getMempoolMaxUsage()));
        // Emitted on the poll thread: a receiver that lives in the GUI thread gets these figures
        // through its event queue when connected the default way.
        Q_EMIT bytesChanged(static_cast<quint64>(m_node.getTotalBytesRecv()), static_cast<quint64>(m_node.getTotalBytesSent()));
    }, Qt::DirectConnection);
    connect(m_pollThread, &QThread::finished, timer, &QObject::deleteLater);
    // A QTimer has to be started from the thread it lives in. The direct connection runs the
    // lambda in the thread that emits started(), which is the poll thread, and the timer has been
    // moved there before that thread starts.
    connect(m_pollThread, &QThread::started, timer, [timer] { timer->start(); }, Qt::DirectConnection);
    timer->moveToThread(m_pollThread);
    m_pollThread->start();
    // The timer is the context object of the single shot, so the renaming runs on the poll thread
    // and not on the thread that builds the model.
    ThreadHandoffs::Post(timer, [&] { QTimer::singleShot(0, timer, [] { util::RenameThread("qt-clientmodl"); }); });

    // Comes last, because a notification may arrive as soon as its handler is registered and the
    // handlers use the ban table and the caches.
    subscribeToCoreSignals();
}

ClientModel::~ClientModel()
{
    // The node handlers and the poll timer capture this object, so both sources must have ended
    // before its members are destroyed.
    stop();
    m_statsConnection.disconnect();
    m_handlers.clear();
}

void ClientModel::stop()
{
    // The node's notifications are cut off first, then the poll thread is asked to leave its event
    // loop and waited for. A second call finds no handlers and a finished thread, and m_stopped
    // keeps the stopped signal from going out twice.
    unsubscribeFromCoreSignals();
    m_pollThread->quit();
    m_pollThread->wait();
    // What the thread did before it ended is seen from here on.
    ThreadHandoffs::Acquire();
    if (!m_stopped) {
        m_stopped = true;
        Q_EMIT stopped();
    }
}

int ClientModel::connectionCount(unsigned int flags) const
{
    // Any flag value other than 1, 2 or 3 leaves the direction at None.
    ConnectionDirection direction{ConnectionDirection::None};
    if (flags == 1) direction = ConnectionDirection::In;
    if (flags == 2) direction = ConnectionDirection::Out;
    if (flags == 3) direction = ConnectionDirection::Both;
    return static_cast<int>(m_node.getNodeCount(direction));
}

void ClientModel::fetchHeaderTip() const
{
    int height;
    int64_t block_time;
    // When the node has no header to report, both caches keep -1, so the getters return -1 and ask
    // the node again on their next call.
    if (m_node.getHeaderTip(height, block_time)) {
        m_headerHeight = height;
        m_headerTime = block_time;
    }
}

int ClientModel::headerTipHeight() const
{
    if (m_headerHeight == -1) fetchHeaderTip();
    return m_headerHeight;
}

int64_t ClientModel::headerTipTime() const
{
    if (m_headerTime == -1) fetchHeaderTip();
    return m_headerTime;
}

int ClientModel::numBlocks() const
{
    // Asked from the node once; after that tipChanged keeps the cached height current with each
    // block tip.
    if (m_numBlocks == -1) m_numBlocks = m_node.getNumBlocks();
    return m_numBlocks;
}

uint256 ClientModel::cachedBestBlockHash()
{
    // The hash is copied out under the mutex and a null hash means that no block tip has been
    // cached yet.
    uint256 tip_hash{WITH_LOCK(m_tipMutex, return m_tipHash)};
    if (!tip_hash.IsNull()) return tip_hash;

    // Asked without the tip mutex: the node takes its main lock, which comes first in the order.
    tip_hash = m_node.getBestBlockHash();

    LOCK(m_tipMutex);
    // A block tip notified in the meantime is newer than the node's answer.
    if (m_tipHash.IsNull()) m_tipHash = tip_hash;
    return m_tipHash;
}

std::map<CNetAddr, LocalAddressInfo> ClientModel::localAddresses() const
{
    return m_node.getLocalAddresses();
}

bool ClientModel::onionAddress(QString& address) const
{
    for (const auto& [addr, info] : m_node.getLocalAddresses()) {
        // The output argument is written only when an onion address is found; on false it keeps
        // what the caller put there.
        if (addr.GetNetwork() == NET_ONION) {
            address = QString::fromStdString(addr.ToAddressString());
            return true;
        }
    }
    return false;
}

BlockSource ClientModel::blockSource() const
{
    // Importing from disk takes precedence: a node that imports blocks while it has peers reports
    // Disk.
    if (m_node.isImportingBlocks()) return BlockSource::Disk;
    if (m_node.getNodeCount(ConnectionDirection::Both) > 0) return BlockSource::Network;
    return BlockSource::None;
}

bool ClientModel::proxyInfo(std::string& address) const
{
    Proxy ipv4, ipv6;
    // Both networks need a proxy for a true result, yet the address handed back is the IPv4 one.
    // Otherwise the argument stays untouched.
    if (m_node.getProxy(NET_IPV4, ipv4) && m_node.getProxy(NET_IPV6, ipv6)) {
        address = ipv4.m_service.ToAddressPortString();
        return true;
    }
    return false;
}

QString ClientModel::warningsText() const
{
    return QString::fromStdString(m_node.getWarnings().translated);
}

QString ClientModel::fullVersionText() const
{
    return QString::fromStdString(FullVersionString());
}

QString ClientModel::subVersionText() const
{
    return QString::fromStdString(node::GetNodeUserAgent());
}

QString ClientModel::startupTimeText() const
{
    const auto uptime{std::chrono::duration_cast<std::chrono::seconds>(GetUptime())};
    // The start time is worked back from the wall clock: at 12:00:00 with an uptime of 90 seconds
    // the text shows 11:58:30. A later change of the system clock therefore shifts it.
    return GUIUtil::FormatDateTime(QDateTime::currentDateTime().addSecs(-uptime.count()));
}

QString ClientModel::dataDirText() const
{
    return GUIUtil::PathAsQString(g_process_args.GetDataDirectory(/*net_specific=*/true));
}

QString ClientModel::blocksDirText() const
{
    return GUIUtil::PathAsQString(g_process_args.GetBlocksDirectory());
}

std::vector<MempoolSample> ClientModel::mempoolSamplesInRange(QDateTime& from, QDateTime& to) const
{
    // Bounds before the epoch are raised to 0, which keeps the cast to an unsigned type from
    // wrapping, and milliseconds are cut to whole seconds: 1999 ms becomes 1.
    uint64_t from_seconds{static_cast<uint64_t>(std::max<qint64>(0, from.toMSecsSinceEpoch() / 1000))};
    uint64_t to_seconds{static_cast<uint64_t>(std::max<qint64>(0, to.toMSecsSinceEpoch() / 1000))};
    std::vector<MempoolSample> samples{MempoolStatsRecorder::Instance().GetSamples(from_seconds, to_seconds)};
    from = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(from_seconds));
    to = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(to_seconds));
    return samples;
}

void ClientModel::updateMempoolStats()
{
    Q_EMIT mempoolStatsDidUpdate();
}

void ClientModel::tipChanged(SynchronizationState state, const interfaces::BlockTip& tip, double progress, SyncType type)
{
    // Caches are updated before the throttle is looked at, so the getters are current even for a
    // tip whose signal is dropped. A presync header tip changes no cache.
    if (type == SyncType::Headers) {
        m_headerHeight = tip.block_height;
        m_headerTime = tip.block_time;
    } else if (type == SyncType::Blocks) {
        m_numBlocks = tip.block_height;
        // The lock ends with this branch, so the signal below goes out without the mutex and a
        // directly connected receiver may call cachedBestBlockHash.
        LOCK(m_tipMutex);
        m_tipHash = tip.block_hash;
    }

    const bool blocks{type == SyncType::Blocks};
    // Block tips are throttled in every state but POST_INIT, header and presync tips only during a
    // reindex.
    const bool throttle{blocks ? state != SynchronizationState::POST_INIT : state == SynchronizationState::INIT_REINDEX};
    auto& last_update{blocks ? g_last_block_tip_update_notification : g_last_header_tip_update_notification};
    SteadyTimePoint now{};
    if (throttle) {
        now = SteadyClockSource()();
        // With the last emission at 1000 ms, a tip at 1200 ms is dropped and one at 1250 ms
        // passes.
        if (now < last_update.load() + MODEL_UPDATE_DELAY) return;
    }
    Q_EMIT numBlocksChanged(tip.block_height, QDateTime::fromSecsSinceEpoch(tip.block_time), progress, type, state);
    // For an unthrottled tip, now is still the epoch, so storing it lets the next throttled tip of
    // that kind through without a wait.
    last_update = now;
}

void ClientModel::subscribeToCoreSignals()
{
    // Each registration returns a handler that the model owns. The callbacks capture this, so the
    // handlers have to be released before the model goes away.
    m_handlers.push_back(m_node.handleShowProgress([this](const std::string& title, int progress, bool /*resume_possible*/) {
        Q_EMIT showProgress(QString::fromStdString(title), progress);
    }));
    m_handlers.push_back(m_node.handleNotifyNumConnectionsChanged([this](int count) {
        Q_EMIT numConnectionsChanged(count);
    }));
    m_handlers.push_back(m_node.handleNotifyNetworkActiveChanged([this](bool active) {
        Q_EMIT networkActiveChanged(active);
    }));
    m_handlers.push_back(m_node.handleNotifyNetworkLocalChanged([this] { Q_EMIT networkLocalChanged(); }));
    m_handlers.push_back(m_node.handleNotifyAlertChanged([this] {
        qDebug().noquote() << "ClientModel: NotifyAlertChanged";
        Q_EMIT alertsChanged(warningsText());
    }));
    m_handlers.push_back(m_node.handleBannedListChanged([this] {
        qDebug().noquote() << "ClienModel: Requesting update for peer banlist";
        // The ban table is refreshed through its own thread's event loop when the notification
        // comes from another thread, since a table model must not change under the views that read
        // it.
        ThreadHandoffs::Post(m_banTableModel, [&] { QMetaObject::invokeMethod(m_banTableModel, [this] { m_banTableModel->refresh(); }); });
    }));
    m_handlers.push_back(m_node.handleNotifyBlockTip([this](SynchronizationState state, interfaces::BlockTip tip, double progress) {
        tipChanged(state, tip, progress, SyncType::Blocks);
    }));
    m_handlers.push_back(m_node.handleNotifyHeaderTip([this](SynchronizationState state, interfaces::BlockTip tip, bool presync) {
        tipChanged(state, tip, /*progress=*/0.0, presync ? SyncType::HeadersPresync : SyncType::Headers);
    }));
    // The collector raises its signal under its own lock: only post, never call back.
    m_statsConnection = MempoolStatsRecorder::Instance().MempoolStatsChanged.connect([this] {
        ThreadHandoffs::Post(this, [&] { QMetaObject::invokeMethod(this, "updateMempoolStats", Qt::QueuedConnection); });
    });
}

void ClientModel::unsubscribeFromCoreSignals()
{
    for (auto& handler : m_handlers) handler.reset();
    m_handlers.clear();
    m_statsConnection.disconnect();
}
