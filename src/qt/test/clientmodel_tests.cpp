// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/bantablemodel.h>
#include <qt/clientmodel.h>
#include <qt/peertablemodel.h>
#include <qt/platformstyle.h>
#include <qt/test/scripted_node.h>
#include <qt/test/test_application.h>
#include <qt/test/util.h>

#include <interfaces/node.h>
#include <netbase.h>
#include <stats/stats.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {
using namespace std::chrono_literals;

// Drives a ClientModel against a ScriptedNode: a test sets the answers of the node or calls the
// callbacks the model registered there, then checks getters and emitted signals. The fixture
// builds a new node and model for each test and replaces the clock of the tip throttle with its
// own, so throttling depends on no real time. Notifications raised on the test's own thread are
// mostly checked at once, while those from other threads need the event loop to run before a
// receiver on the GUI thread sees them. Tests of the poll thread wait for its next tick with a
// time limit.
CNetAddr Address(const std::string& text)
{
    return *Assert(ResolveHost(text, /*allow_lookup=*/false));
}

class ClientModelTest : public testing::Test
{
protected:
    ScriptedNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    // The time the tip throttle reads. It stands still unless a test moves it, so two tips in a
    // row have no time between them.
    std::chrono::steady_clock::time_point now{std::chrono::hours{1}};
    std::unique_ptr<ClientModel> model;

    void SetUp() override
    {
        // The throttle and its clock are static and outlive a model, so they are reset on both
        // sides of each test. Otherwise a tip of one test could hold back the first tip of the
        // next.
        ClientModel::resetTipThrottleForTests();
        ClientModel::setSteadyClockForTests([this] { return now; });
        model = std::make_unique<ClientModel>(node, nullptr, style.get());
    }
    void TearDown() override
    {
        // The model goes first, while the clock function it may call is still in place. That
        // function captures the fixture, so it has to be removed before the fixture is destroyed.
        model.reset();
        ClientModel::setSteadyClockForTests(nullptr);
        ClientModel::resetTipThrottleForTests();
    }
    // Sends a tip through the callback the model registered, on the calling thread. Time and hash
    // derive from the arguments, so tips with different heights and hash bytes can be told apart.
    void BlockTip(SynchronizationState state, int height, uint8_t hash_byte)
    {
        uint256 hash;
        *hash.begin() = hash_byte;
        node.block_tip(state, interfaces::BlockTip{height, 1'700'000'000 + height, hash}, 0.5);
    }
};

TEST_F(ClientModelTest, CachesFillLazilyAndStayUnfilledWhileTheNodeKnowsNothing)
{
    EXPECT_EQ(model->headerTipHeight(), -1);
    EXPECT_EQ(model->headerTipTime(), -1);
    EXPECT_EQ(model->headerTipHeight(), -1);
    EXPECT_EQ(node.header_tip_calls, 3); // asked again on every call while unknown

    node.header_tip = {{7, 1234}};
    EXPECT_EQ(model->headerTipTime(), 1234);
    EXPECT_EQ(model->headerTipHeight(), 7);
    EXPECT_EQ(node.header_tip_calls, 4); // one query filled both caches

    // A header notification replaces the cache without asking the node.
    node.header_tip_fn(SynchronizationState::POST_INIT, interfaces::BlockTip{9, 99, uint256{}}, /*presync=*/false);
    EXPECT_EQ(model->headerTipHeight(), 9);
    EXPECT_EQ(model->headerTipTime(), 99);
    EXPECT_EQ(node.header_tip_calls, 4);

    // A presync notification leaves the header caches alone.
    node.header_tip_fn(SynchronizationState::POST_INIT, interfaces::BlockTip{50, 500, uint256{}}, /*presync=*/true);
    EXPECT_EQ(model->headerTipHeight(), 9);

    // The chain height stores whatever the node answers, -1 included.
    EXPECT_EQ(model->numBlocks(), -1);
    EXPECT_EQ(model->numBlocks(), -1);
    // Two calls made two queries: an answer of -1 doesn't keep the next call from asking again.
    // The 3 below is fetched once and then kept, which makes three.
    EXPECT_EQ(node.num_blocks_calls, 2);
    node.num_blocks = 3;
    EXPECT_EQ(model->numBlocks(), 3);
    EXPECT_EQ(model->numBlocks(), 3);
    EXPECT_EQ(node.num_blocks_calls, 3);
}

TEST_F(ClientModelTest, BlockTipsAreThrottledDuringInitialDownloadOnly)
{
    QSignalSpy spy{model.get(), &ClientModel::numBlocksChanged};
    BlockTip(SynchronizationState::INIT_DOWNLOAD, 1, 1);
    now += 100ms;
    BlockTip(SynchronizationState::INIT_DOWNLOAD, 2, 2);
    // The second tip came 100 ms after the first and was held back, so the only emission carries
    // height 1.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 1);
    EXPECT_EQ(spy.at(0).at(3).value<SyncType>(), SyncType::Blocks);
    // The caches hold the second tip although it was not emitted.
    EXPECT_EQ(model->numBlocks(), 2);
    uint256 second;
    *second.begin() = 2;
    EXPECT_EQ(model->cachedBestBlockHash(), second);

    now += 150ms; // 250 ms after the first emission
    BlockTip(SynchronizationState::INIT_DOWNLOAD, 3, 3);
    // A gap of 250 ms passes where 100 ms did not, so the throttle interval lies between the two.
    EXPECT_EQ(spy.count(), 2);

    // After the download every tip passes, and resets the time point so the next throttled one passes too.
    BlockTip(SynchronizationState::POST_INIT, 4, 4);
    BlockTip(SynchronizationState::POST_INIT, 5, 5);
    BlockTip(SynchronizationState::INIT_DOWNLOAD, 6, 6);
    // Two emissions from before, the two tips after the download, and tip 6 make five. Tip 7
    // follows at the same clock time as tip 6 and is dropped.
    EXPECT_EQ(spy.count(), 5);
    BlockTip(SynchronizationState::INIT_DOWNLOAD, 7, 7);
    EXPECT_EQ(spy.count(), 5);
}

TEST_F(ClientModelTest, HeaderTipsAreThrottledWhileReindexingOnly)
{
    QSignalSpy spy{model.get(), &ClientModel::numBlocksChanged};
    // The clock is never moved in this test, so a header passes only if its state is exempt or the
    // time point was just reset.
    const auto header{[&](SynchronizationState state, int height, bool presync = false) {
        node.header_tip_fn(state, interfaces::BlockTip{height, 100, uint256{}}, presync);
    }};
    header(SynchronizationState::INIT_REINDEX, 1);
    header(SynchronizationState::INIT_REINDEX, 2);
    EXPECT_EQ(spy.count(), 1);
    header(SynchronizationState::INIT_DOWNLOAD, 3); // not throttled, resets the time point
    header(SynchronizationState::INIT_REINDEX, 4);
    // Header 2 was dropped. Header 3 passed as a download header, and its reset let header 4
    // through although no time had gone by.
    EXPECT_EQ(spy.count(), 3);
    header(SynchronizationState::INIT_DOWNLOAD, 5, /*presync=*/true);
    // A presync header is emitted too, at the same clock time, with its own sync type and a
    // progress of 0.
    ASSERT_EQ(spy.count(), 4);
    EXPECT_EQ(spy.at(3).at(3).value<SyncType>(), SyncType::HeadersPresync);
    EXPECT_EQ(spy.at(3).at(2).toDouble(), 0.0);
    EXPECT_EQ(spy.at(3).at(4).value<SynchronizationState>(), SynchronizationState::INIT_DOWNLOAD);
}

TEST_F(ClientModelTest, CachedBestBlockHashPrefersATipNotifiedBetweenItsTwoLockedSections)
{
    node.best_block_hash = uint256::ONE;
    uint256 notified;
    *notified.begin() = 0x42;
    // The hook runs while the model is asking the node for the hash, which is the moment another
    // thread could deliver a tip. The getter must then return the notified hash and not overwrite
    // it with the older answer of the node. If the model held its lock across the query, the
    // notification inside it could not store its tip.
    node.on_best_block_hash = [&] {
        node.on_best_block_hash = nullptr;
        BlockTip(SynchronizationState::POST_INIT, 10, 0x42);
    };
    EXPECT_EQ(model->cachedBestBlockHash(), notified);

    // Without a race the node's answer is cached.
    ClientModel other{node, nullptr, style.get()};
    // This model has heard of no tip, so it asks the node once. The later change of the node's
    // answer shows that the second call reads the cache.
    EXPECT_EQ(other.cachedBestBlockHash(), uint256::ONE);
    node.best_block_hash = uint256{};
    EXPECT_EQ(other.cachedBestBlockHash(), uint256::ONE);
}

TEST_F(ClientModelTest, ProxyInfoNeedsBothIpProxies)
{
    std::string text{"unchanged"};
    node.proxies[NET_IPV4] = Proxy{CService{Address("127.0.0.1"), 9050}};
    // With only the IPv4 proxy set the call fails and leaves the caller's text as it was.
    EXPECT_FALSE(model->proxyInfo(text));
    EXPECT_EQ(text, "unchanged");
    node.proxies[NET_IPV6] = Proxy{CService{Address("::1"), 9051}};
    EXPECT_TRUE(model->proxyInfo(text));
    // Once both are set, the IPv4 proxy is the one reported: port 9050, not 9051.
    EXPECT_EQ(text, "127.0.0.1:9050");
}

TEST_F(ClientModelTest, OnionAddressIsTheFirstInAddressOrder)
{
    QString onion{"unchanged"};
    node.local_addresses[Address("1.2.3.4")] = {};
    // An IPv4 address alone doesn't count, and the output string stays untouched on failure.
    EXPECT_FALSE(model->onionAddress(onion));
    EXPECT_EQ(onion, "unchanged");

    const std::string a{"pg6mmjiyjmcrsslvykfwnntlaru7p5svn6y2ymmju6nubxndf4pscryd.onion"};
    const std::string c{"sp3k262uwy4r2k3ycr5awluarykdpag6a7y33jxop4cs2lu5uz5sseqd.onion"};
    std::vector<CNetAddr> onions;
    for (const auto& text : {a, c}) {
        auto addr{ResolveHost(text, false)};
        ASSERT_TRUE(addr.has_value()) << text;
        onions.push_back(*addr);
        node.local_addresses[*addr] = {};
    }
    // The expected address follows the ordering of CNetAddr, not the order of insertion or of the
    // text, so it is computed here instead of written down. The reference stays valid because the
    // vector no longer changes.
    const CNetAddr& first{std::min(onions[0], onions[1])};
    EXPECT_TRUE(model->onionAddress(onion));
    EXPECT_EQ(onion.toStdString(), first.ToAddressString());
}

TEST_F(ClientModelTest, ConnectionCountMapsFlagsToDirections)
{
    node.node_count = 5;
    // The argument is a set of bits: 1 stands for inbound, 2 for outbound, and 3 for both. 0 and 4
    // contain neither bit, so the node is asked for no direction.
    EXPECT_EQ(model->connectionCount(3), 5);
    EXPECT_EQ(model->connectionCount(1), 5);
    EXPECT_EQ(model->connectionCount(2), 5);
    EXPECT_EQ(model->connectionCount(0), 0);
    EXPECT_EQ(model->connectionCount(4), 0);
    EXPECT_EQ(node.node_count_directions,
              (std::vector{ConnectionDirection::Both, ConnectionDirection::In, ConnectionDirection::Out,
                           ConnectionDirection::None, ConnectionDirection::None}));

    node.node_count_directions.clear();
    // Having peers gives Network and having none gives None. An import gives Disk even with no
    // peers.
    EXPECT_EQ(model->blockSource(), BlockSource::Network);
    node.node_count = 0;
    EXPECT_EQ(model->blockSource(), BlockSource::None);
    node.importing = true;
    EXPECT_EQ(model->blockSource(), BlockSource::Disk);
}

TEST_F(ClientModelTest, StopTwiceEndsRegistrationsOnce)
{
    EXPECT_EQ(node.registrations, 8); // the eight notifications of the node
    QSignalSpy stopped{model.get(), &ClientModel::stopped};
    model->stop();
    // An empty callback slot tests as false, so these checks show that stopping removed the
    // model's callbacks from the node.
    EXPECT_FALSE(node.block_tip);
    EXPECT_FALSE(node.banned_list_changed);
    EXPECT_FALSE(node.show_progress);
    EXPECT_FALSE(node.network_active);
    EXPECT_FALSE(node.network_local);
    model->stop();
    // The second stop neither emits again nor registers anything.
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_EQ(node.registrations, 8);
    // Getters still answer after the stop.
    node.num_blocks = 8;
    EXPECT_EQ(model->numBlocks(), 8);
}

TEST_F(ClientModelTest, MempoolSamplesInRangeTruncatesMilliseconds)
{
    // Statistics are off in the tests' process: no samples, bounds cut to whole seconds.
    QDateTime from{QDateTime::fromMSecsSinceEpoch(1'700'000'000'750)};
    QDateTime to{QDateTime::fromMSecsSinceEpoch(1'700'000'100'999)};
    EXPECT_TRUE(model->mempoolSamplesInRange(from, to).empty());
    // The bounds are in-out parameters: 750 ms and 999 ms are cut off, not rounded, and the caller
    // sees the adjusted times.
    EXPECT_EQ(from.toMSecsSinceEpoch(), 1'700'000'000'000);
    EXPECT_EQ(to.toMSecsSinceEpoch(), 1'700'000'100'000);
}

TEST_F(ClientModelTest, StatisticsChangesArePostedToTheGuiThread)
{
    QSignalSpy updated{model.get(), &ClientModel::mempoolStatsDidUpdate};
    // The collector signals from its own thread: the model posts, and the GUI thread relays.
    std::thread collector{[] { MempoolStatsRecorder::Instance().MempoolStatsChanged(); }};
    collector.join();
    // The collector thread has already finished, so a count of 0 proves that its signal was posted
    // and not passed on directly.
    EXPECT_EQ(updated.count(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(updated.count(), 1);
    // Stopped, the model hears no more.
    model->stop();
    MempoolStatsRecorder::Instance().MempoolStatsChanged();
    QCoreApplication::processEvents();
    EXPECT_EQ(updated.count(), 1);
}

TEST_F(ClientModelTest, NotificationsBecomeSignals)
{
    QSignalSpy connections{model.get(), &ClientModel::numConnectionsChanged};
    QSignalSpy alerts{model.get(), &ClientModel::alertsChanged};
    node.num_connections(4);
    node.warnings = "disk low";
    // The alert callback carries no text. The model reads the warnings from the node when it is
    // called, so they have to be set first.
    node.alert_changed();
    ASSERT_EQ(connections.count(), 1);
    EXPECT_EQ(connections.at(0).at(0).toInt(), 4);
    ASSERT_EQ(alerts.count(), 1);
    EXPECT_EQ(alerts.at(0).at(0).toString(), "disk low");

    // A ban-list change on the GUI thread refreshes the ban table at once.
    const int before{node.ban_list_calls};
    node.bans[ParseSubnet("10.0.0.1")] = BanRecord{0, 100};
    node.banned_list_changed();
    // Exactly one more query shows that the refresh happened inside the callback, without the
    // event loop running.
    EXPECT_EQ(node.ban_list_calls, before + 1);
    EXPECT_TRUE(model->banTableModel()->hasBans());
}

TEST_F(ClientModelTest, PollThreadPublishesCounters)
{
    QSignalSpy bytes{model.get(), &ClientModel::bytesChanged};
    // Nothing in this test triggers the signal; it comes from the model's own polling. The 5
    // seconds are an upper limit, and the wait ends with the first signal.
    EXPECT_TRUE(bytes.wait(5000));
}

TEST_F(ClientModelTest, ProgressAndNetworkNotificationsBecomeSignals)
{
    QSignalSpy progress{model.get(), &ClientModel::showProgress};
    QSignalSpy active{model.get(), &ClientModel::networkActiveChanged};
    QSignalSpy local{model.get(), &ClientModel::networkLocalChanged};
    // The title arrives as UTF-8; the resume flag is not passed on.
    node.show_progress("Verifying wallet \xe2\x80\x9cw\xc3\xa4rme\xe2\x80\x9d\xe2\x80\xa6", 42, /*resume_possible=*/true);
    node.show_progress("Rescanning", 100, /*resume_possible=*/false);
    ASSERT_EQ(progress.count(), 2);
    EXPECT_EQ(progress.at(0).at(0).toString(), QString::fromUtf16(u"Verifying wallet \u201cw\u00e4rme\u201d\u2026"));
    EXPECT_EQ(progress.at(0).at(1).toInt(), 42);
    EXPECT_EQ(progress.at(1).at(0).toString(), "Rescanning");
    EXPECT_EQ(progress.at(1).at(1).toInt(), 100);

    node.network_active(false);
    node.network_active(true);
    ASSERT_EQ(active.count(), 2);
    EXPECT_FALSE(active.at(0).at(0).toBool());
    EXPECT_TRUE(active.at(1).at(0).toBool());

    node.network_local();
    EXPECT_EQ(local.count(), 1);
    // The signal has no arguments, so its recorded list is empty.
    EXPECT_TRUE(local.at(0).isEmpty());
}

TEST_F(ClientModelTest, NotificationsFromANodeThreadReachTheGuiThreadQueued)
{
    // The receiver lives on the GUI thread. Passing it as the context of each connection makes Qt
    // queue calls emitted on another thread, so the lambdas run here and the containers below need
    // no lock.
    QObject receiver;
    std::vector<std::pair<QString, int>> progress;
    std::vector<bool> active;
    int local{0};
    const auto on_gui_thread{[] { EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread()); }};
    QObject::connect(model.get(), &ClientModel::showProgress, &receiver, [&](const QString& title, int percent) {
        on_gui_thread();
        progress.emplace_back(title, percent);
    });
    QObject::connect(model.get(), &ClientModel::networkActiveChanged, &receiver, [&](bool on) {
        on_gui_thread();
        active.push_back(on);
    });
    QObject::connect(model.get(), &ClientModel::networkLocalChanged, &receiver, [&] {
        on_gui_thread();
        ++local;
    });
    std::thread notifier{[&] {
        node.show_progress("Loading", 7, false);
        node.network_active(false);
        node.network_local();
    }};
    notifier.join();
    // Joining the thread delivers nothing yet: the three calls wait in the queue until events are
    // processed.
    EXPECT_TRUE(progress.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(progress, (std::vector<std::pair<QString, int>>{{"Loading", 7}}));
    EXPECT_EQ(active, std::vector<bool>{false});
    EXPECT_EQ(local, 1);
}

TEST_F(ClientModelTest, AThrowOnThePollThreadReachesTheRunawayHandling)
{
    TestApplication& app{TestApplication::instance()};
    // The application object outlives this test, so its list is emptied before and after, lest
    // messages leak between tests.
    app.runaway.clear();
    node.mempool_size_throws = true;
    // The wait keeps processing events, so a report that arrives through the event loop can be
    // delivered meanwhile.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app.runaway.isEmpty(); }, 5000));
    EXPECT_EQ(app.runaway, QStringList{"the pool is gone"});
    // The poll goes on after the handling returns (the real handling ends the program). Counted on
    // this thread: a spy would take the signal on the poll thread, racing its own wait.
    int ticks{0};
    QObject receiver;
    QObject::connect(model.get(), &ClientModel::bytesChanged, &receiver, [&] { ++ticks; }, Qt::QueuedConnection);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks > 0; }, 5000));
    app.runaway.clear();
}

TEST_F(ClientModelTest, PollTickPublishesThePoolsCountUsageAndLimitAndTheTrafficTotals)
{
    // Values above 32 bits, so that no narrowing on the way goes unseen.
    node.mempool_size = 3;
    node.mempool_usage = 5'000'000'123;
    node.mempool_max_usage = 300'000'000'000;
    // This is 2^32 + 1234, which a cut to 32 bits would turn into 1234. In the same way the usage
    // of 5000000123 would become 705032827.
    node.bytes_received = 4'294'967'296 + 1234;
    node.bytes_sent = 5678;
    // Received on the GUI thread, as the node window receives them: the tick runs on the model's own thread.
    QObject receiver;
    // Empty until the first tick arrives, so a missing signal can be told from one that carries
    // zeros.
    std::optional<std::tuple<long, size_t, size_t>> pool;
    std::optional<std::pair<quint64, quint64>> traffic;
    QObject::connect(model.get(), &ClientModel::mempoolSizeChanged, &receiver,
                     [&](long count, size_t usage, size_t limit) { pool.emplace(count, usage, limit); });
    QObject::connect(model.get(), &ClientModel::bytesChanged, &receiver,
                     [&](quint64 in, quint64 out) { traffic.emplace(in, out); });
    // A tick may have run before the figures were set: the latest one counts.
    const std::tuple<long, size_t, size_t> expected_pool{3, 5'000'000'123, 300'000'000'000};
    const std::pair<quint64, quint64> expected_traffic{4'294'967'296 + 1234, 5678};
    (void)QTest::qWaitFor([&] { return pool == expected_pool && traffic == expected_traffic; }, 5000);
    // The result of the wait is dropped on purpose: after a timeout these checks fail and print
    // the figures that differ. Both values must be present before they are dereferenced.
    ASSERT_TRUE(pool && traffic);
    EXPECT_EQ(*pool, expected_pool);
    EXPECT_EQ(*traffic, expected_traffic);
}
} // namespace
