// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <validationinterface.h>

#include <chain.h>
#include <consensus/validation.h>
#include <primitives/block.h>
#include <scheduler.h>
#include <test/util/log_capture.h>
#include <util/check.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Raises validation events on a ValidationSignals dispatcher and checks which listeners hear them,
// in what order and when. The listeners write to journals or counters that the tests then compare.
// BlockChecked reaches listeners during the raise itself, while removals and other queued events
// wait for the task runner. Tests built on ManualQueue have no service thread and flush by hand.
// Tests that start a thread on the scheduler synchronise with the queue before they read results.
CTransactionRef TxWithLockTime(uint32_t lock_time)
{
    CMutableTransaction mtx;
    mtx.nLockTime = lock_time;
    return MakeTransactionRef(mtx);
}

/** Records what reaches it, by event, with a name to tell listeners apart. */
class Recorder : public CValidationInterface
{
public:
    // The journal is held by reference, so several recorders can write to one vector and show the
    // order of calls between listeners. It must outlive them.
    explicit Recorder(std::vector<std::string>& journal, std::string name) : m_journal{journal}, m_name{std::move(name)} {}
    virtual ~Recorder() = default;

    void TransactionRemovedFromMempool(const CTransactionRef&, MemPoolRemovalReason, uint64_t sequence) override
    {
        std::lock_guard lock{m_mutex};
        // The sequence number is part of the entry, so a removal raised with 7 on "late" reads
        // "late:removed:7".
        m_journal.push_back(m_name + ":removed:" + std::to_string(sequence));
    }
    void BlockChecked(const CBlock&, const BlockValidationState&) override
    {
        std::lock_guard lock{m_mutex};
        m_journal.push_back(m_name + ":checked");
    }
    // Journalled like an event, so that tests can see when a listener was dropped relative to the
    // deliveries around it.
    void OnUnregister() override
    {
        std::lock_guard lock{m_mutex};
        m_journal.push_back(m_name + ":unregister");
    }

private:
    std::mutex m_mutex;
    std::vector<std::string>& m_journal;
    const std::string m_name;
};

/** A dispatcher whose queue is run only when the test flushes it. */
struct ManualQueue {
    // Must stay declared before signals, whose task runner is built on it: members are constructed
    // in this order and destroyed in reverse.
    CScheduler scheduler;
    ValidationSignals signals{std::make_unique<SerialTaskRunner>(scheduler)};
};

// Needs no flush: callers read the journal straight after it, because this event is delivered
// before the raise returns.
void Checked(ValidationSignals& signals) { signals.BlockChecked(CBlock{}, BlockValidationState{}); }

} // namespace

TEST(ValidationSignalsTests, ListenersPresentAtDeliveryReceiveTheEvent)
{
    std::vector<std::string> journal;
    ManualQueue q;
    Recorder early{journal, "early"}, late{journal, "late"};
    q.signals.RegisterValidationInterface(&early);

    // Raised while only "early" is registered, and left in the queue until the flush below.
    q.signals.TransactionRemovedFromMempool(TxWithLockTime(1), MemPoolRemovalReason::EXPIRY, 7);
    EXPECT_EQ(q.signals.PendingCallbackCount(), 1u);
    q.signals.RegisterValidationInterface(&late);
    q.signals.UnregisterValidationInterface(&early);
    q.signals.FlushQueuedCallbacks();

    // Recipients are looked up when the callback runs, not when the event is raised. So "late"
    // gets removal 7 although it registered afterwards, and "early" has only its unregistration,
    // recorded before the flush.
    EXPECT_EQ(journal, (std::vector<std::string>{"early:unregister", "late:removed:7"}));
    EXPECT_EQ(q.signals.PendingCallbackCount(), 0u);
    // "late" is still registered by raw pointer and is destroyed before q, so it has to be taken
    // out of the dispatcher first.
    q.signals.UnregisterAllValidationInterfaces();
}

TEST(ValidationSignalsTests, RegisterTwiceUnregisterOnce)
{
    std::vector<std::string> journal;
    ManualQueue q;
    Recorder r{journal, "r"}, never{journal, "never"};
    q.signals.RegisterValidationInterface(&r);
    // Registering the same pointer again adds no second entry: the one event below is journalled
    // once, and one unregistration is enough to stop delivery.
    q.signals.RegisterValidationInterface(&r);
    Checked(q.signals);
    EXPECT_EQ(journal, std::vector<std::string>{"r:checked"});

    q.signals.UnregisterValidationInterface(&r);
    // A listener that was never registered only hears of its unregistration.
    q.signals.UnregisterValidationInterface(&never);
    // By now r is no longer registered, yet it is told of its unregistration again, which gives
    // the second "r:unregister" below.
    q.signals.UnregisterValidationInterface(&r);
    Checked(q.signals);
    EXPECT_EQ(journal, (std::vector<std::string>{"r:checked", "r:unregister", "never:unregister", "r:unregister"}));
}

TEST(ValidationSignalsTests, UnregisterAllInRegistrationOrder)
{
    std::vector<std::string> journal;
    ManualQueue q;
    Recorder a{journal, "a"}, b{journal, "b"};
    auto c = std::make_shared<Recorder>(journal, "c");
    std::weak_ptr<Recorder> c_weak = c;
    // The order b, c, a is neither alphabetical nor the order of construction, so the expected
    // journal can only come from registration order.
    q.signals.RegisterValidationInterface(&b);
    q.signals.RegisterSharedValidationInterface(c);
    q.signals.RegisterValidationInterface(&a);
    c.reset();
    EXPECT_FALSE(c_weak.expired()); // the dispatcher keeps a shared listener alive

    q.signals.UnregisterAllValidationInterfaces();
    // Unregistering released the last owner of c, but only after its OnUnregister had run, since
    // "c:unregister" is in the journal.
    EXPECT_TRUE(c_weak.expired());
    Checked(q.signals);
    EXPECT_EQ(journal, (std::vector<std::string>{"b:unregister", "c:unregister", "a:unregister"}));
}

namespace {
/** Unregisters itself from inside its first call. */
class SelfRemover : public CValidationInterface, public std::enable_shared_from_this<SelfRemover>
{
public:
    // Instances have to be owned by a shared_ptr, as BlockChecked calls shared_from_this, which
    // throws std::bad_weak_ptr otherwise.
    explicit SelfRemover(ValidationSignals& signals) : m_signals{signals} {}
    virtual ~SelfRemover() = default;
    void BlockChecked(const CBlock&, const BlockValidationState&) override
    {
        // Counted on both sides of the unregistration, so equal counters show that the body ran to
        // its end.
        ++calls;
        m_signals.UnregisterSharedValidationInterface(shared_from_this());
        // Still alive and usable: the running delivery holds the entry.
        ++calls_completed;
    }
    int calls{0};
    int calls_completed{0};

private:
    ValidationSignals& m_signals;
};
} // namespace

TEST(ValidationSignalsTests, SelfUnregisteringListenerFinishesItsCall)
{
    ManualQueue q;
    auto remover = std::make_shared<SelfRemover>(q.signals);
    std::weak_ptr<SelfRemover> weak = remover;
    std::vector<std::string> journal;
    Recorder after{journal, "after"};
    // Registered ahead of "after", so the entry disappears while the delivery still has a listener
    // to reach.
    q.signals.RegisterSharedValidationInterface(remover);
    q.signals.RegisterValidationInterface(&after);
    // Leaves the dispatcher as the only owner, so its entry alone decides how long the object
    // lives.
    remover.reset();

    Checked(q.signals);
    // The entry went away when the call returned, releasing the last owner.
    EXPECT_TRUE(weak.expired());
    // The delivery went on to the next listener.
    EXPECT_EQ(journal, std::vector<std::string>{"after:checked"});

    // This time the test keeps its own reference, so the counters can still be read once the
    // dispatcher has let go.
    auto again = std::make_shared<SelfRemover>(q.signals);
    q.signals.RegisterSharedValidationInterface(again);
    Checked(q.signals);
    // The first raise removed the listener, so this one does not reach it and both counters stay
    // at 1.
    Checked(q.signals);
    EXPECT_EQ(again->calls, 1);
    EXPECT_EQ(again->calls_completed, 1);
    q.signals.UnregisterAllValidationInterfaces();
}

namespace {
/** Collects the sequence numbers of removals in delivery order. */
class SequenceCollector : public CValidationInterface
{
public:
    virtual ~SequenceCollector() = default;
    void TransactionRemovedFromMempool(const CTransactionRef&, MemPoolRemovalReason, uint64_t sequence) override
    {
        std::lock_guard lock{m_mutex};
        delivered.push_back(sequence);
    }
    std::mutex m_mutex;
    std::vector<uint64_t> delivered;
};
} // namespace

TEST(ValidationSignalsTests, QueuedEventsFromTwoThreadsKeepInsertionOrder)
{
    CScheduler scheduler;
    // The raising threads record each raise under one lock together with the raise itself, so the
    // recorded order is the order of insertion into the queue.
    std::vector<uint64_t> raised_order;
    std::mutex raised_mutex;
    ValidationSignals signals{std::make_unique<SerialTaskRunner>(scheduler)};
    SequenceCollector collector;
    signals.RegisterValidationInterface(&collector);
    scheduler.m_service_thread = std::thread{[&] { scheduler.ServiceQueue(); }};

    const CTransactionRef tx = TxWithLockTime(2);
    constexpr int PER_THREAD{500};
    auto raise = [&](uint64_t base) {
        for (uint64_t i = 0; i < PER_THREAD; ++i) {
            std::lock_guard lock{raised_mutex};
            raised_order.push_back(base + i);
            signals.TransactionRemovedFromMempool(tx, MemPoolRemovalReason::BLOCK, base + i);
        }
    };
    // The bases keep the ranges apart, 0 to 499 and 100000 to 100499, so each number identifies
    // one raise.
    std::thread first{raise, 0}, second{raise, 100'000};
    first.join();
    second.join();
    // Called after both joins, so that all 1000 removals are already queued and the wait covers
    // them.
    signals.SyncWithValidationInterfaceQueue();
    scheduler.Stop();

    ASSERT_EQ(collector.delivered.size(), 2u * PER_THREAD);
    // Compared with the recorded order and not with a sorted list, because the two threads
    // interleave differently from run to run.
    EXPECT_EQ(collector.delivered, raised_order);
    signals.UnregisterAllValidationInterfaces();
}

TEST(ValidationSignalsTests, PendingCountExcludesTheRunningCallback)
{
    CScheduler scheduler;
    ValidationSignals signals{std::make_unique<SerialTaskRunner>(scheduler)};
    scheduler.m_service_thread = std::thread{[&] { scheduler.ServiceQueue(); }};

    std::promise<void> started, release;
    signals.CallFunctionInValidationInterfaceQueue([&] {
        started.set_value();
        release.get_future().wait();
    });
    // Waits until the first callback is really running. Before that it could still be counted as
    // pending.
    started.get_future().wait();
    EXPECT_EQ(signals.PendingCallbackCount(), 0u);
    bool second_ran{false};
    signals.CallFunctionInValidationInterfaceQueue([&] { second_ran = true; });
    // The runner is serial, so the second callback has to wait behind the blocked one and is
    // counted.
    EXPECT_EQ(signals.PendingCallbackCount(), 1u);
    // Must come before the sync, which would otherwise wait for good on a queue held up by the
    // first callback.
    release.set_value();
    signals.SyncWithValidationInterfaceQueue();
    EXPECT_TRUE(second_ran);
    EXPECT_EQ(signals.PendingCallbackCount(), 0u);
    scheduler.Stop();
}

TEST(ValidationSignalsTests, DestroyedDispatcherRunsNoQueuedCallback)
{
    CScheduler scheduler;
    bool ran{false};
    {
        ValidationSignals signals{std::make_unique<SerialTaskRunner>(scheduler)};
        // No thread services the scheduler yet, so this callback is still queued when the scope
        // ends and the dispatcher is destroyed.
        signals.CallFunctionInValidationInterfaceQueue([&] { ran = true; });
    }
    // Service what the scheduler still holds: the runner's processing task finds nothing to run.
    scheduler.m_service_thread = std::thread{[&] { scheduler.ServiceQueue(); }};
    scheduler.StopWhenDrained();
    EXPECT_FALSE(ran);
}

TEST(ValidationSignalsTests, NullTaskRunnerIsAnInternalError)
{
    g_check_failures_throw = true;
    EXPECT_THROW(ValidationSignals{nullptr}, NonFatalCheckError);
    // The flag is global, so it is cleared again to keep it from affecting tests that run later in
    // the same process.
    g_check_failures_throw = false;
}

TEST(ValidationSignalsTests, EventLogLines)
{
    LogCapture capture;
    GlobalLogger().EnableCategory(VXLog::VALIDATION);
    ManualQueue q;

    // The index entry stores only a pointer to its hash, so tip_hash has to live as long as tip is
    // used.
    uint256 tip_hash{uint256::FromByte(0xab)};
    CBlockIndex tip;
    tip.phashBlock = &tip_hash;
    tip.nHeight = 12;
    q.signals.UpdatedBlockTip(&tip, nullptr, true);
    q.signals.ChainStateFlushed(ChainstateRole::NORMAL, CBlockLocator{});
    q.signals.MempoolTransactionsRemovedForBlock({}, 12);
    const CTransactionRef tx = TxWithLockTime(3);
    q.signals.TransactionRemovedFromMempool(tx, MemPoolRemovalReason::SIZELIMIT, 1);
    q.signals.ActiveTipChange(tip, false);
    // Five events were raised but four are queued, since ActiveTipChange is delivered directly.
    EXPECT_EQ(q.signals.PendingCallbackCount(), 4u);
    // Runs before the category is switched off, because the delivery lines are logged only when
    // the callbacks run.
    q.signals.FlushQueuedCallbacks();
    GlobalLogger().DisableCategory(VXLog::VALIDATION);

    const std::string tip_hex = tip_hash.ToString();
    const std::string tx_part = "txid=" + tx->GetHash().ToString() + " wtxid=" + tx->GetWitnessTxid().ToString();
    // Lines with "Enqueuing" are written at the raise, those starting with "] " at delivery. The
    // bracket closes the log prefix, so an "Enqueuing UpdatedBlockTip" line cannot satisfy the
    // check for the delivery line.
    for (const std::string& expected : std::vector<std::string>{
             "Enqueuing UpdatedBlockTip: new block hash=" + tip_hex + " fork block hash=null (in IBD=true)",
             "] UpdatedBlockTip: new block hash=" + tip_hex + " fork block hash=null (in IBD=true)",
             "Enqueuing ChainStateFlushed: block hash=null",
             "] ChainStateFlushed: block hash=null",
             "Enqueuing MempoolTransactionsRemovedForBlock: block height=12 txs removed=0",
             "] MempoolTransactionsRemovedForBlock: block height=12 txs removed=0",
             "Enqueuing TransactionRemovedFromMempool: " + tx_part + " reason=sizelimit",
             "ActiveTipChange: new block hash=" + tip_hex + " block height=12",
         }) {
        EXPECT_TRUE(capture.Contains(expected)) << expected;
    }
    EXPECT_FALSE(capture.Contains("Enqueuing ActiveTipChange"));
}
