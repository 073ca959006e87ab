// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <interfaces/chain.h>

#include <blockfilter.h>
#include <chain.h>
#include <coins.h>
#include <chainparams.h>
#include <common/args.h>
#include <index/blockfilterindex.h>
#include <init.h>
#include <interfaces/handler.h>
#include <kernel/mempool_options.h>
#include <policy/feerate.h>
#include <policy/rbf.h>
#include <kernel/cs_main.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <primitives/block.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <scheduler.h>
#include <txmempool.h>
#include <sync.h>
#include <util/signalinterrupt.h>
#include <util/time.h>
#include <validation.h>
#include <validationinterface.h>

#include <test/common/args_test_util.h>
#include <test/lib/chain_builder.h>
#include <test/lib/failed_check.h>
#include <test/lib/pool_entry.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scoped_data_dir.h>
#include <test/lib/scratch_dir.h>
#include <test/mempool/acceptance_test_util.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <optional>
#include <future>
#include <memory>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

/**
 * A node context around a chain builder's manager, with validation signals on a serviced
 * scheduler. The context borrows the manager and hands it back before the builder goes away.
 */
struct ChainFixture {
    // With load_genesis false and no blocks the chain has no tip at all. With the default the
    // genesis block is there, so `blocks` is also the height of the tip: 5 gives heights 0 to 5.
    explicit ChainFixture(int blocks, bool load_genesis = true) : builder{{}, {}, load_genesis}
    {
        // Extending comes before node.validation_signals exists, so these blocks send nothing
        // through it and the tests start with a quiet queue.
        if (blocks > 0) builder.ExtendBy(blocks);
        // The service thread runs whatever is queued on the scheduler. Without it the waits on the
        // notification queue would have nobody to drain it.
        scheduler.m_service_thread = std::thread{[this] { scheduler.ServiceQueue(); }};
        // This unique_ptr points at an object that the builder owns, so it must be released before
        // it is destroyed. Otherwise the manager would be deleted twice.
        node.chainman.reset(&builder.Chainman());
        // The serial runner puts the callbacks on the scheduler and runs them one after another,
        // in the order they were queued. The tests that compare event lists or queue a marker
        // depend on this order.
        node.validation_signals = std::make_unique<ValidationSignals>(std::make_unique<SerialTaskRunner>(scheduler));
        node.args = &args;
        node.shutdown_signal = &interrupt;
        chain = interfaces::MakeChain(node);
    }
    ~ChainFixture()
    {
        // Stopping first ends the service thread while everything its tasks could use still
        // exists. The release of the manager has to follow, since a running callback could still
        // reach it.
        scheduler.Stop();
        (void)node.chainman.release();
    }

    // The lock covers the lookup alone; the index entry stays valid after it because the block
    // index keeps it. Calling this with cs_main already held also works, as that mutex is
    // recursive.
    const CBlockIndex* At(int height) { return WITH_LOCK(cs_main, return builder.Chainman().ActiveChain().At(height)); }

    // Members are destroyed in reverse order, so whatever is borrowed is declared before its
    // borrower: the builder before the node, the scheduler before the signals that queue on it,
    // the arguments and the interrupt before the node that points at them, and the node before the
    // chain interface.
    test::ChainBuilder builder;
    CScheduler scheduler;
    util::SignalInterrupt interrupt;
    TestArgsManager args;
    node::NodeContext node;
    std::unique_ptr<interfaces::Chain> chain;
};

TEST(ChainInterface, HeightsAndHashes)
{
    // Genesis plus five blocks, so the tip is at height 5. The heights tried below are both ends,
    // one inside, one on each side just outside, and one far beyond the tip.
    ChainFixture f{5};
    EXPECT_EQ(f.chain->getHeight(), 5);
    for (int height : {0, 3, 5}) EXPECT_EQ(f.chain->getBlockHash(height), f.At(height)->GetBlockHash());
    // Heights outside the chain answer plainly instead of reading past either end.
    for (int height : {-1, 6, 1000000}) {
        // The zero hash stands for no such block, so a caller has to compare with it before using
        // the answer.
        EXPECT_EQ(f.chain->getBlockHash(height), uint256{}) << height;
        EXPECT_FALSE(f.chain->haveBlockOnDisk(height)) << height;
    }
    EXPECT_TRUE(f.chain->haveBlockOnDisk(5));
    const CBlockLocator locator{f.chain->getTipLocator()};
    ASSERT_FALSE(locator.vHave.empty());
    // A locator lists hashes from the newest block back. Its first entry is the tip, which is in
    // the active chain, so the fork search stops there and answers 5.
    EXPECT_EQ(locator.vHave.front(), f.At(5)->GetBlockHash());
    EXPECT_EQ(f.chain->findLocatorFork(locator), 5);
    // The locator starts at the block that was asked for and not at the tip. An unknown hash gives
    // an empty locator instead of one that falls back to the tip.
    EXPECT_EQ(f.chain->getActiveChainLocator(f.At(2)->GetBlockHash()).vHave.front(), f.At(2)->GetBlockHash());
    EXPECT_TRUE(f.chain->getActiveChainLocator(uint256::ONE).vHave.empty());
    EXPECT_FALSE(f.chain->havePruned());
    EXPECT_FALSE(f.chain->hasAssumedValidChain());
    // The interface works on the fixture's own context and not on a copy. Other tests rely on that
    // when they put a pool into f.node after the interface was made.
    EXPECT_EQ(f.chain->context(), &f.node);
}

TEST(ChainInterface, EmptyChain)
{
    ChainFixture f{0, /*load_genesis=*/false};
    // No value differs from 0 here: 0 would mean that genesis is the tip, no value that there is
    // no block.
    EXPECT_EQ(f.chain->getHeight(), std::nullopt);
    EXPECT_TRUE(f.chain->getTipLocator().vHave.empty());
    EXPECT_EQ(f.chain->getBlockHash(0), uint256{});
    EXPECT_FALSE(f.chain->haveBlockOnDisk(0));
    // Without a tip to compare with, a non-zero hash waits for the queue instead of failing.
    f.chain->waitForNotificationsIfTipChanged(uint256::ONE);
}

TEST(ChainInterface, FoundBlockFiller)
{
    // A request collects references to the caller's variables, and the lookup writes into them.
    // The request itself can therefore be a temporary, unless its found flag is read afterwards.
    ChainFixture f{3};
    const CBlockIndex* genesis{f.At(0)};
    const CBlockIndex* first{f.At(1)};
    const CBlockIndex* tip{f.At(3)};

    // The median time past of genesis is its own time, of block 1 the later of the two times.
    int64_t time{0}, mtp{0}, max_time{0};
    int height{-1};
    uint256 hash;
    EXPECT_TRUE(f.chain->findBlock(genesis->GetBlockHash(), interfaces::FoundBlock{}.time(time).mtpTime(mtp)));
    EXPECT_EQ(time, genesis->nTime);
    EXPECT_EQ(mtp, genesis->nTime);
    EXPECT_TRUE(f.chain->findBlock(first->GetBlockHash(), interfaces::FoundBlock{}.mtpTime(mtp).maxTime(max_time).height(height)));
    // The median is the middle of the sorted times of the block and its predecessors. With two
    // times, say 100 and 160, the element at index 2 / 2 = 1 is taken, which is 160.
    EXPECT_EQ(mtp, std::max<int64_t>(genesis->nTime, first->nTime));
    // This is the largest time on the path up to the block. It can be later than the block's own
    // time, because a block may carry an earlier time than its parent.
    EXPECT_EQ(max_time, first->chain_time_max);
    EXPECT_EQ(height, 1);

    // The next block of genesis is block 1; the tip has none, so its nested request stays untouched.
    bool in_active{false};
    // The nested request is a named object because both its flag and its hash are read after the
    // call. The outer lookup fills it through the reference, which is how one call answers for two
    // blocks.
    interfaces::FoundBlock next{interfaces::FoundBlock{}.hash(hash)};
    EXPECT_TRUE(f.chain->findBlock(genesis->GetBlockHash(), interfaces::FoundBlock{}.inActiveChain(in_active).nextBlock(next)));
    EXPECT_TRUE(in_active);
    EXPECT_TRUE(next.found);
    EXPECT_EQ(hash, first->GetBlockHash());
    // A request without any outputs still reports through its flag whether a block was found.
    interfaces::FoundBlock after_tip{};
    EXPECT_TRUE(f.chain->findBlock(tip->GetBlockHash(), interfaces::FoundBlock{}.nextBlock(after_tip)));
    EXPECT_FALSE(after_tip.found);

    // A lookup that finds nothing keeps an earlier found flag.
    interfaces::FoundBlock request{};
    EXPECT_TRUE(f.chain->findBlock(tip->GetBlockHash(), request));
    EXPECT_TRUE(request.found);
    EXPECT_FALSE(f.chain->findBlock(uint256::ONE, request));
    EXPECT_TRUE(request.found);

    // The block data is read; a block whose data cannot be read comes back as the null block, found.
    CBlock block;
    EXPECT_TRUE(f.chain->findBlock(tip->GetBlockHash(), interfaces::FoundBlock{}.data(block)));
    EXPECT_EQ(block.GetHash(), tip->GetBlockHash());
    // At() of the fixture gives a const pointer, so the entry is looked up again here to get one
    // whose position can be changed.
    CBlockIndex* writable{WITH_LOCK(cs_main, return f.builder.Chainman().ActiveChain().At(3))};
    const uint32_t data_pos{writable->nDataPos};
    // The position 1 << 30 is 1073741824, far behind the few small blocks written so far, so the
    // read fails. The index entry itself stays, which makes this a known block with unreadable
    // data.
    WITH_LOCK(cs_main, writable->nDataPos = 1u << 30);
    // The block still holds the tip's data from the read above. Finding it null afterwards shows
    // that a failed read overwrites the old contents.
    interfaces::FoundBlock unreadable{interfaces::FoundBlock{}.data(block)};
    EXPECT_TRUE(f.chain->findBlock(tip->GetBlockHash(), unreadable));
    // The true position comes back before the results are judged, so the index is correct again
    // whatever the checks find.
    WITH_LOCK(cs_main, writable->nDataPos = data_pos);
    EXPECT_TRUE(unreadable.found);
    // The null block: every header field zero, no transactions.
    EXPECT_EQ(block.nTime, 0u);
    EXPECT_EQ(block.nBits, 0u);
    EXPECT_EQ(block.nVersion, 0);
    EXPECT_TRUE(block.hashPrevBlock.IsNull());
    EXPECT_TRUE(block.vtx.empty());
}

TEST(ChainInterface, AncestorsAndCommonAncestors)
{
    ChainFixture f{4};
    const CBlockIndex* tip{f.At(4)};
    // A side branch of two blocks on block 2, accepted but not connected.
    BlockValidationState state;
    // The side block gets a time of its own, one second after its parent. A block equal to block 3
    // in every field would have the same hash and would be no branch.
    const CBlock side1_block{f.builder.MakeBlock(*f.At(2), {}, {.time = f.At(2)->nTime + 1})};
    const CBlockIndex* side1{f.builder.Accept(side1_block, state)};
    // The pointer is used as the parent of the next block, so the test has to end here if the
    // block was refused.
    ASSERT_TRUE(side1) << state.ToString();
    // The branch now has heights 3 and 4, the same top height as the active chain. Comparing
    // heights alone could not tell the two tips apart.
    const CBlock side2_block{f.builder.MakeBlock(*side1)};
    const CBlockIndex* side2{f.builder.Accept(side2_block, state)};
    ASSERT_TRUE(side2) << state.ToString();

    int height{-1};
    uint256 hash;
    // A block counts as its own ancestor at its own height. Height 5 lies above the block and -1
    // below genesis, so both are answered with false, as is any height of an unknown block.
    EXPECT_TRUE(f.chain->findAncestorByHeight(tip->GetBlockHash(), 4, interfaces::FoundBlock{}.hash(hash)));
    EXPECT_EQ(hash, tip->GetBlockHash());
    EXPECT_TRUE(f.chain->findAncestorByHeight(tip->GetBlockHash(), 1, interfaces::FoundBlock{}.hash(hash)));
    EXPECT_EQ(hash, f.At(1)->GetBlockHash());
    EXPECT_FALSE(f.chain->findAncestorByHeight(tip->GetBlockHash(), 5));
    EXPECT_FALSE(f.chain->findAncestorByHeight(tip->GetBlockHash(), -1));
    EXPECT_FALSE(f.chain->findAncestorByHeight(uint256::ONE, 0));

    EXPECT_TRUE(f.chain->findAncestorByHash(tip->GetBlockHash(), f.At(2)->GetBlockHash()));
    // The first side block is at height 3, where the tip's ancestor is the active block 3. The
    // hashes differ, so a block at a fitting height is not taken for an ancestor.
    EXPECT_FALSE(f.chain->findAncestorByHash(tip->GetBlockHash(), side1->GetBlockHash()));
    // An unknown block with a known ancestor hash: the ancestor is filled.
    EXPECT_TRUE(f.chain->findAncestorByHash(uint256::ONE, f.At(2)->GetBlockHash(), interfaces::FoundBlock{}.height(height)));
    EXPECT_EQ(height, 2);

    // The variable starts as true, so a false afterwards must have been written by the lookup.
    bool in_active{true};
    EXPECT_TRUE(f.chain->findBlock(side2->GetBlockHash(), interfaces::FoundBlock{}.inActiveChain(in_active)));
    EXPECT_FALSE(in_active);
    interfaces::FoundBlock side_next{};
    EXPECT_TRUE(f.chain->findBlock(side1->GetBlockHash(), interfaces::FoundBlock{}.nextBlock(side_next)));
    // The next block is looked for in the active chain. This block does have a child, the second
    // side block, but that one is not active and so is not reported.
    EXPECT_FALSE(side_next.found);

    int ancestor_height{-1}, height1{-1}, height2{-1};
    // From the tip the path goes 4, 3, 2 and from the side tip 4, 3, 2 over other blocks, so they
    // first meet at height 2. Three separate requests receive the ancestor and the two starting
    // blocks.
    EXPECT_TRUE(f.chain->findCommonAncestor(tip->GetBlockHash(), side2->GetBlockHash(),
                                            interfaces::FoundBlock{}.height(ancestor_height), interfaces::FoundBlock{}.height(height1),
                                            interfaces::FoundBlock{}.height(height2)));
    EXPECT_EQ(ancestor_height, 2);
    EXPECT_EQ(height1, 4);
    EXPECT_EQ(height2, 4);
    // A block with itself: all three are that block.
    uint256 a, b, c;
    EXPECT_TRUE(f.chain->findCommonAncestor(side1->GetBlockHash(), side1->GetBlockHash(), interfaces::FoundBlock{}.hash(a),
                                            interfaces::FoundBlock{}.hash(b), interfaces::FoundBlock{}.hash(c)));
    EXPECT_EQ(a, side1->GetBlockHash());
    EXPECT_EQ(b, side1->GetBlockHash());
    EXPECT_EQ(c, side1->GetBlockHash());
    // One hash unknown: false, but the known block's request is still filled.
    interfaces::FoundBlock none{}, known{}, unknown{};
    // The three flags show which part of the answer can be used after a false: here the second
    // request alone was filled, so a caller must look at the flags and not just at the return
    // value.
    EXPECT_FALSE(f.chain->findCommonAncestor(tip->GetBlockHash(), uint256::ONE, none, known, unknown));
    EXPECT_FALSE(none.found);
    EXPECT_TRUE(known.found);
    EXPECT_FALSE(unknown.found);

    int64_t first_time{0};
    // The search compares the running maximum of the times, which does not fall along the chain,
    // and takes the first block that reaches the wanted time. One second more than the tip's
    // maximum is reached by no block.
    EXPECT_TRUE(f.chain->findFirstBlockWithTimeAndHeight(f.At(3)->chain_time_max, 0,
                                                         interfaces::FoundBlock{}.height(height).time(first_time)));
    EXPECT_EQ(height, 3);
    EXPECT_FALSE(f.chain->findFirstBlockWithTimeAndHeight(tip->chain_time_max + 1, 0));
}

TEST(ChainInterface, HasBlocks)
{
    ChainFixture f{5};
    const uint256 tip{f.At(5)->GetBlockHash()};
    // The check goes down from the given block to the minimum height. A minimum of -100 ends at
    // genesis, and a maximum of 100 above the tip is as good as none.
    EXPECT_TRUE(f.chain->hasBlocks(tip, 0));
    EXPECT_TRUE(f.chain->hasBlocks(tip, -100));
    EXPECT_TRUE(f.chain->hasBlocks(tip, 2, 100));
    EXPECT_FALSE(f.chain->hasBlocks(uint256::ONE, 0));
    CBlockIndex* second{WITH_LOCK(cs_main, return f.builder.Chainman().ActiveChain().At(2))};
    // Clearing the flag makes block 2 look as if its data were gone, although nothing is removed
    // from disk.
    WITH_LOCK(cs_main, second->nStatus &= ~BLOCK_HAVE_DATA);
    // The answers are gathered first and judged after the flag is restored. With block 2 missing,
    // 5 down to 0 meets the gap, 5 down to 3 stops above it, and a maximum of 1 starts below it.
    const bool reaches_missing{f.chain->hasBlocks(tip, 0)};
    const bool above_missing{f.chain->hasBlocks(tip, 3)};
    const bool below_max{f.chain->hasBlocks(tip, 0, 1)};
    const bool missing_on_disk{f.chain->haveBlockOnDisk(2)};
    WITH_LOCK(cs_main, second->nStatus |= BLOCK_HAVE_DATA);
    EXPECT_FALSE(reaches_missing);
    EXPECT_TRUE(above_missing);
    EXPECT_TRUE(below_max);
    EXPECT_FALSE(missing_on_disk);
}

/** A client that records the events it gets, one text each. */
class RecordingClient : public interfaces::Chain::Notifications
{
public:
    // For a registered client these callbacks come on the scheduler's thread, while the test
    // thread reads the events. Each one therefore goes through Add(), which takes the lock.
    void transactionAddedToMempool(const CTransactionRef& tx) override { Add("added " + tx->GetHash().ToString()); }
    void transactionRemovedFromMempool(const CTransactionRef&, MemPoolRemovalReason reason) override
    {
        Add("removed " + std::to_string(static_cast<int>(reason)));
    }
    void blockAttached(ChainstateRole role, const interfaces::BlockInfo& block) override
    {
        Add("attached " + std::to_string(static_cast<int>(role)) + " " + std::to_string(block.height));
    }
    void blockDisconnected(const interfaces::BlockInfo& block) override { Add("disconnected " + std::to_string(block.height)); }
    void tipUpdated() override { Add("tip"); }
    // The number of hashes in the locator is recorded, which is enough to show that the locator
    // arrived. The role is left out of the text, unlike in blockAttached().
    void chainStateFlushed(ChainstateRole, const CBlockLocator& locator) override
    {
        Add("flushed " + std::to_string(locator.vHave.size()));
    }

    // Returns a copy made under the lock, so the caller can compare it while further events
    // arrive. It does not wait for queued events: drain the queue before calling it.
    std::vector<std::string> Events()
    {
        std::lock_guard lock{m_mutex};
        return m_events;
    }

private:
    void Add(std::string event)
    {
        std::lock_guard lock{m_mutex};
        m_events.push_back(std::move(event));
    }
    // Guards the event list, which is written by the notifying thread and read by the test.
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

TEST(ChainInterface, NotificationsProxyReducesTheSixEvents)
{
    ChainFixture f{2};
    auto client{std::make_shared<RecordingClient>()};
    auto handler{f.chain->handleNotifications(client)};
    // The signals are sent by hand, so the chain itself does not change and the expected list
    // depends on nothing but the calls below.
    ValidationSignals& signals{*f.node.validation_signals};
    const CBlockIndex* tip{f.At(2)};
    const auto tx{test::Spend({COutPoint{Txid{}, 0}}, {1})};
    // An empty block is enough, because the height in the recorded events comes from the index
    // entry passed along with it.
    auto block{std::make_shared<const CBlock>()};

    signals.UpdatedBlockTip(tip, nullptr, false);
    // Seven signals go in and six events come out: this one and the tip update before it together
    // give a single "tip".
    signals.ActiveTipChange(*tip, false);
    signals.TransactionAddedToMempool(NewMempoolTransactionInfo{.m_tx = tx, .m_fee = 0, .m_vsize = 0, .m_entry_height = 0, .m_ignore_rejects = {}, .m_in_package = false, .m_chain_current = true, .m_no_mempool_parents = true}, 7);
    signals.TransactionRemovedFromMempool(tx, MemPoolRemovalReason::CONFLICT, 8);
    signals.BlockConnected(ChainstateRole::NORMAL, block, tip);
    signals.BlockDisconnected(block, tip);
    signals.ChainStateFlushed(ChainstateRole::BACKGROUND, CBlockLocator{{uint256::ONE, uint256{}}});
    // The signals are delivered from the queue on another thread. Without this wait the list could
    // be read before the last events are in it.
    f.chain->waitForNotifications();
    EXPECT_EQ(client->Events(), (std::vector<std::string>{
                                    "tip",
                                    "added " + tx->GetHash().ToString(),
                                    "removed " + std::to_string(static_cast<int>(MemPoolRemovalReason::CONFLICT)),
                                    "attached 0 2",
                                    "disconnected 2",
                                    "flushed 2",
                                }));

    // The second call checks that disconnecting again is harmless, which matters because the
    // handler may be disconnected by hand and then destroyed.
    handler->disconnect();
    handler->disconnect();
    signals.UpdatedBlockTip(tip, nullptr, false);
    // The wait gives a wrongly delivered event time to arrive. Without it the count of six could
    // pass merely because the queue had not run yet.
    f.chain->waitForNotifications();
    EXPECT_EQ(client->Events().size(), 6u);
    handler.reset();
}

TEST(ChainInterface, WaitForNotificationsIfTipChanged)
{
    ChainFixture f{2};
    const uint256 tip{f.At(2)->GetBlockHash()};
    // A callback holds the queue until released.
    std::promise<void> release;
    // A plain future can only be moved, which would make the lambda below impossible to copy. The
    // shared one can be captured by value.
    std::shared_future<void> released{release.get_future()};
    f.node.validation_signals->CallFunctionInValidationInterfaceQueue([released] { released.wait(); });
    // The current tip: returns at once, although the queue is held.
    f.chain->waitForNotificationsIfTipChanged(tip);

    // Another hash, or the zero hash: returns only after the queue drained.
    for (const uint256& old_tip : {f.At(1)->GetBlockHash(), uint256{}}) {
        std::atomic<bool> ran{false};
        // This marker is queued behind the holding callback. As the queue keeps its order, the
        // marker having run proves that everything before it has run too.
        f.node.validation_signals->CallFunctionInValidationInterfaceQueue([&ran] { ran = true; });
        // The wait needs a thread of its own, because in the first round this thread still has to
        // release the queue that the waiter depends on.
        std::thread waiter{[&] {
            f.chain->waitForNotificationsIfTipChanged(old_tip);
            EXPECT_TRUE(ran);
        }};
        // The release belongs to the first round, with the hash of block 1. A second set_value()
        // on the same promise would throw, and by the round with the zero hash the queue is
        // already free.
        if (old_tip != uint256{}) release.set_value();
        // The join comes before the end of the round, since both the waiter and the marker use
        // `ran` by reference.
        waiter.join();
    }
}

/** An RPC command whose actor is given; registered through the chain interface. */
CRPCCommand Command(const std::string& name, CRPCCommand::Actor actor)
{
    // Everything but the name and the actor is fixed, so two commands with one name differ in
    // their actor alone. That is what the fall-through test needs.
    return CRPCCommand{"test", name, std::move(actor), {}, 0};
}

UniValue RunCommand(const std::string& name)
{
    // The request goes straight to the command table with an empty parameter array, and an error
    // thrown by the actor passes through to the caller.
    JSONRPCRequest request;
    request.method = name;
    request.params = UniValue{UniValue::VARR};
    return g_rpc_command_table.RunMethod(name, request);
}

int ErrorCode(const std::function<void()>& fn)
{
    // RPC errors are thrown as JSON objects, from which the code is taken. An exception of another
    // type is not caught and fails the test, and 0 means that nothing was thrown.
    try {
        fn();
    } catch (const UniValue& error) {
        return find_value(error, "code").get_int();
    }
    return 0;
}

TEST(ChainInterface, RpcHandlersFallThroughOnWalletNotFound)
{
    ChainFixture f{0};
    // The warm-up state belongs to the whole process, and another test may have ended it already.
    // It has to be over here, as commands are refused until then.
    if (IsRPCInWarmup(nullptr)) FinishRPCWarmup();
    // The return type is spelled out because the body only throws. It would otherwise be deduced
    // as void, which does not fit an actor that returns bool.
    const auto not_found{[](const JSONRPCRequest&, UniValue&, bool) -> bool {
        throw MakeJSONRPCError(-18, "Requested wallet does not exist or is not loaded");
    }};
    const auto other_error{[](const JSONRPCRequest&, UniValue&, bool) -> bool { throw MakeJSONRPCError(-8, "bad"); }};
    const auto answer{[](const JSONRPCRequest&, UniValue& result, bool) {
        result = UniValue{"second"};
        return true;
    }};
    const CRPCCommand first{Command("ifacetest", not_found)};
    const CRPCCommand second{Command("ifacetest", answer)};
    // Handlers of one name are tried in the order of registration. The first throws -18, so the
    // call moves on to the second, which answers.
    auto first_handler{f.chain->handleRpc(first)};
    auto second_handler{f.chain->handleRpc(second)};
    EXPECT_EQ(RunCommand("ifacetest").get_str(), "second");

    // The same error from the last handler reaches the caller.
    second_handler->disconnect();
    second_handler->disconnect();
    // With the second handler gone, the first is also the last one, and there is nobody left to
    // fall through to.
    EXPECT_EQ(ErrorCode([] { RunCommand("ifacetest"); }), -18);

    // Errors other than -18 are never turned into a fall-through.
    const CRPCCommand third{Command("ifacetest2", other_error)};
    const CRPCCommand fourth{Command("ifacetest2", answer)};
    auto third_handler{f.chain->handleRpc(third)};
    auto fourth_handler{f.chain->handleRpc(fourth)};
    // The fourth handler would have answered, so getting -8 shows that the search ended at the
    // third.
    EXPECT_EQ(ErrorCode([] { RunCommand("ifacetest2"); }), -8);

    first_handler.reset();
    third_handler.reset();
    fourth_handler.reset();
    // Once no handler is left under the name, the call ends with -32601, the JSON-RPC code for an
    // unknown method.
    EXPECT_EQ(ErrorCode([] { RunCommand("ifacetest"); }), -32601);
}

TEST(ChainInterface, RpcDisconnectWaitsForARunningCommand)
{
    ChainFixture f{0};
    if (IsRPCInWarmup(nullptr)) FinishRPCWarmup();
    std::promise<void> entered, release;
    std::shared_future<void> released{release.get_future()};
    std::atomic<int> calls{0};
    // The actor captures the promises and the counter by reference. They stay valid because the
    // dispatching thread is joined before the test ends.
    const CRPCCommand command{Command("ifaceslow", [&](const JSONRPCRequest&, UniValue& result, bool) {
        ++calls;
        entered.set_value();
        released.wait();
        result = UniValue{"done"};
        return true;
    })};
    auto handler{f.chain->handleRpc(command)};
    std::thread dispatch{[] { EXPECT_EQ(RunCommand("ifaceslow").get_str(), "done"); }};
    // Waits until the actor is running. Otherwise the disconnect could come first, and the call
    // would find no command instead of a busy one.
    entered.get_future().wait();
    std::atomic<bool> disconnected{false};
    // The disconnect runs on its own thread because it blocks until the command returns, and this
    // thread is the one that lets the command return.
    std::thread disconnect{[&] {
        handler->disconnect();
        disconnected = true;
    }};
    // The command is still running, so the disconnect cannot have finished.
    EXPECT_FALSE(disconnected);
    // The release has to come before both joins: the command waits for it and the disconnect waits
    // for the command, so joining first would hang.
    release.set_value();
    dispatch.join();
    disconnect.join();
    // After the disconnect the name is unknown again, and the unchanged count shows that the actor
    // did not run a second time.
    EXPECT_EQ(ErrorCode([] { RunCommand("ifaceslow"); }), -32601);
    EXPECT_EQ(calls.load(), 1);
}

TEST(ChainInterface, Settings)
{
    const ScopedChain scoped_chain{ChainKind::REGTEST};
    ScratchDir dir;
    ChainFixture f{0};
    AddNodeOptions(f.args, false);
    f.args.AddArg("-cmdline", "", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    ASSERT_TRUE(f.args.Parse({"-regtest", "-datadir=" + PathToUtf8String(dir.path()), "-cmdline=5"}));
    // The settings file belongs to the chain's own directory, so the path is asked for after the
    // arguments were parsed. The directory has to exist before the first write.
    const fs::path file{f.args.GetDataDirectory(true) / "settings.json"};
    fs::create_directories(file.parent_path());
    // Reads the file anew at each call, so the checks can compare what is on disk with what the
    // interface holds in memory.
    const auto file_text{[&] {
        std::ifstream in{file};
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }};
    interfaces::Chain& chain{*f.chain};

    // Without an explicit action the new value goes to memory and to the file in one call.
    EXPECT_TRUE(chain.overwriteRwSetting("wallet", UniValue{"a"}));
    EXPECT_EQ(chain.getRwSetting("wallet").get_str(), "a");
    EXPECT_NE(file_text().find("\"wallet\": \"a\""), std::string::npos) << file_text();

    // An update that gives no action changes the value in memory only and answers false.
    EXPECT_FALSE(chain.updateRwSetting("wallet", [](UniValue& value) -> std::optional<interfaces::SettingsAction> {
        // The callback changes the stored value through the reference. The returned action decides
        // about the write alone, so the change stays in memory even without one.
        value = UniValue{"b"};
        return std::nullopt;
    }));
    EXPECT_EQ(chain.getRwSetting("wallet").get_str(), "b");
    EXPECT_NE(file_text().find("\"wallet\": \"a\""), std::string::npos);

    // Skipping the write keeps the file as it was.
    EXPECT_TRUE(chain.overwriteRwSetting("wallet", UniValue{"c"}, interfaces::SettingsAction::NO_WRITE));
    // Memory now holds "c" while the file still says "a". The next write has to bring them
    // together again.
    EXPECT_NE(file_text().find("\"wallet\": \"a\""), std::string::npos);

    // A new value left null stores nothing, yet the write happens.
    EXPECT_TRUE(chain.updateRwSetting("other", [](UniValue&) { return interfaces::SettingsAction::WRITE_NOW; }));
    EXPECT_TRUE(chain.getRwSetting("other").isNull());
    // A write saves the settings as a whole. This one was asked for by "other", yet it also puts
    // the pending "c" of "wallet" into the file.
    EXPECT_NE(file_text().find("\"wallet\": \"c\""), std::string::npos);

    EXPECT_TRUE(chain.deleteRwSettings("wallet"));
    EXPECT_TRUE(chain.getRwSetting("wallet").isNull());
    // Deleting writes at once as well, so the key is gone from the file and not just from memory.
    EXPECT_EQ(file_text().find("wallet"), std::string::npos);

    // A command-line value is no read-write setting.
    EXPECT_TRUE(chain.getRwSetting("cmdline").isNull());
    // The general lookup does take the command line into account, so the two lookups can give
    // different answers for one name.
    EXPECT_EQ(chain.getSetting("cmdline").get_str(), "5");
    EXPECT_EQ(chain.getSettingsList("cmdline").size(), 1u);
}

} // namespace

TEST(ChainInterface, BlockFilterQueries)
{
    ChainFixture f{3};
    const uint256 hash{f.At(2)->GetBlockHash()};
    const FilterElementSet coinbase_script{{0x51}};
    EXPECT_FALSE(f.chain->hasBlockFilterIndex(BlockFilterType::BASIC));
    // No value means that the question cannot be answered, here for want of an index. It must not
    // be read as false, which says that the block does not match.
    EXPECT_EQ(f.chain->blockFilterMatchesAny(BlockFilterType::BASIC, hash, coinbase_script), std::nullopt);

    ScratchDir dir;
    {
        // The data directory points to the scratch directory just while the index is created, and
        // the end of the block puts the former one back.
        const ScopedDataDir data_dir{dir.path()};
        // The factory makes a second interface over the same node, so the index sees the blocks of
        // this fixture and depends on f.node staying alive.
        ASSERT_TRUE(CreateBlockFilterIndex([&f] { return interfaces::MakeChain(f.node); }, BlockFilterType::BASIC,
                                           1 << 20, true));
    }
    BlockFilterIndex& index{*FindBlockFilterIndex(BlockFilterType::BASIC)};
    ASSERT_TRUE(index.Initialize());
    // The sync runs on this thread and returns once the filters are built, so the queries below
    // need no waiting.
    index.Sync();
    EXPECT_TRUE(f.chain->hasBlockFilterIndex(BlockFilterType::BASIC));
    EXPECT_FALSE(f.chain->hasBlockFilterIndex(BlockFilterType::V0));
    // Every block's coinbase pays to OP_TRUE; a script no block created is not in the filter.
    EXPECT_EQ(f.chain->blockFilterMatchesAny(BlockFilterType::BASIC, hash, coinbase_script), true);
    // A filter can match by chance a script it does not hold, but it does not miss one it holds. A
    // false is therefore a definite answer, and a true is a reason to look at the block.
    EXPECT_EQ(f.chain->blockFilterMatchesAny(BlockFilterType::BASIC, hash, FilterElementSet{{0x00, 0x14, 0x01}}), false);
    EXPECT_EQ(f.chain->blockFilterMatchesAny(BlockFilterType::BASIC, uint256::ONE, coinbase_script), std::nullopt);
    EXPECT_EQ(f.chain->blockFilterMatchesAny(BlockFilterType::V0, hash, coinbase_script), std::nullopt);
    index.StopSync();
    // The indexes are kept in a table for the whole process and use f.node through their chain
    // interface. They have to go before the fixture does.
    DeleteAllBlockFilterIndexes();
}

TEST(ChainInterface, FindCoinsSeesThePoolOverTheChain)
{
    ChainFixture f{1};
    bilingual_str error;
    f.node.mempool = std::make_unique<CTxMemPool>(kernel::MemPoolOptions{}, error);
    const COutPoint spent{f.builder.AddCoin(3 * COIN, test::TrueScript())};
    const COutPoint unspent{f.builder.AddCoin(2 * COIN, test::TrueScript(), /*height=*/1)};
    // Three coins go in and two come out, so the fee is one coin, the value passed to the pool
    // below.
    const CTransactionRef tx{test::Spend({spent}, {COIN, COIN})};
    test::AddToPoolUnchecked(*f.node.mempool, f.builder.Active(), tx, COIN, 1);

    const COutPoint pool_output{tx->GetHash(), 1};
    const COutPoint missing{Txid::FromUint256(uint256::ONE), 0};
    // The missing outpoint starts with a coin of value 5. Finding it spent afterwards shows that
    // the lookup clears an entry it cannot find instead of leaving the caller's old value.
    std::map<COutPoint, Coin> coins{{unspent, Coin{}}, {pool_output, Coin{}}, {missing, Coin{CTxOut{5, CScript{}}, 1, false}}};
    f.chain->findCoins(coins);
    EXPECT_EQ(coins[unspent].out.nValue, 2 * COIN);
    EXPECT_EQ(coins[unspent].nHeight, 1u);
    EXPECT_EQ(coins[pool_output].out.nValue, COIN);
    // An output that exists just in the pool has no block height yet, so it carries the special
    // pool height. Callers have to test for it before using the height in a calculation.
    EXPECT_EQ(coins[pool_output].nHeight, static_cast<uint32_t>(MEMPOOL_HEIGHT));
    EXPECT_TRUE(coins[missing].IsSpent());
    f.node.mempool.reset();
}

TEST(ChainInterface, FindCoinsNeedsThePoolThenTheChainstateManager)
{
    ChainFixture f{0};
    // As long as this object lives, a failed check is thrown and can be caught instead of ending
    // the process.
    const ChecksThrow checks_throw;
    std::map<COutPoint, Coin> coins{{COutPoint{Txid::FromUint256(uint256::ONE), 0}, Coin{}}};
    // Both components are needed, and the pool is checked first. The manager is still there at
    // this point, so the pool must be the one named.
    EXPECT_EQ(FailedCheckOf([&] { f.chain->findCoins(coins); }), (FailedCheck{"node.mempool", "findCoins"}));
    bilingual_str error;
    f.node.mempool = std::make_unique<CTxMemPool>(kernel::MemPoolOptions{}, error);
    (void)f.node.chainman.release();
    // With the pool in place, the check for the manager is the next to fail. Releasing the manager
    // early is fine, as the release in the fixture's destructor then acts on a null pointer.
    EXPECT_EQ(FailedCheckOf([&] { f.chain->findCoins(coins); }), (FailedCheck{"node.chainman", "findCoins"}));
    f.node.mempool.reset();
}

TEST(ChainInterface, BumpFeesWithAndWithoutAPool)
{
    ChainFixture f{1};
    const COutPoint coin{f.builder.AddCoin(3 * COIN, test::TrueScript())};
    const CTransactionRef tx{test::Spend({coin}, {COIN, COIN})};
    const COutPoint first{tx->GetHash(), 0};
    const COutPoint second{tx->GetHash(), 1};
    // A rate far above the one coin of fee the transaction pays.
    const CFeeRate target{50 * COIN};
    // Without a pool every distinct outpoint needs nothing.
    EXPECT_EQ(f.chain->calculateIndividualBumpFees({first, second, first}, target),
              (std::map<COutPoint, CAmount>{{first, 0}, {second, 0}}));
    // The combined answer without a pool is a plain zero and not a missing value, so callers
    // cannot tell it from a transaction that needs no bump.
    EXPECT_EQ(f.chain->calculateCombinedBumpFee({first, second}, target), CAmount{0});

    bilingual_str error;
    f.node.mempool = std::make_unique<CTxMemPool>(kernel::MemPoolOptions{}, error);
    test::AddToPoolUnchecked(*f.node.mempool, f.builder.Active(), tx, COIN, 1);
    const int64_t vsize{WITH_LOCK(f.node.mempool->cs, return f.node.mempool->GetEntry(tx->GetHash())->GetTxSize())};
    // The target is 50 coins per 1000 virtual bytes. A transaction of 100 virtual bytes would need
    // 5 coins, and as it pays one, 4 would be missing.
    const CAmount shortfall{target.FeeForSize(static_cast<uint32_t>(vsize)) - COIN};
    ASSERT_GT(shortfall, 0);
    // Taken one by one, each output has to make up the whole shortfall of its transaction. The
    // combined fee counts that transaction once, so it is the same amount and not the double.
    EXPECT_EQ(f.chain->calculateIndividualBumpFees({first, second}, target),
              (std::map<COutPoint, CAmount>{{first, shortfall}, {second, shortfall}}));
    EXPECT_EQ(f.chain->calculateCombinedBumpFee({first, second}, target), shortfall);
    f.node.mempool.reset();
}

TEST(ChainInterface, PoolAndFeeAnswersWithoutComponents)
{
    ChainFixture f{1};
    const CTransactionRef tx{test::Spend({f.builder.AddCoin(3 * COIN, test::TrueScript())}, {COIN})};
    EXPECT_FALSE(f.chain->isInMempool(tx->GetHash()));
    EXPECT_FALSE(f.chain->hasDescendantsInMempool(tx->GetHash()));
    // The value 7 marks what the call leaves alone: the two counts are set to 0, while the
    // optional size and fees keep their 7. Callers have to initialise those two themselves.
    size_t ancestors{7}, descendants{7}, size{7};
    CAmount fees{7};
    f.chain->getTransactionAncestry(tx->GetHash(), ancestors, descendants, &size, &fees);
    EXPECT_EQ((std::vector<size_t>{ancestors, descendants, size}), (std::vector<size_t>{0, 0, 7}));
    EXPECT_EQ(fees, 7);
    unsigned int ancestor_limit{0}, descendant_limit{0};
    f.chain->getPackageLimits(ancestor_limit, descendant_limit);
    // Without a pool the default limits are reported, so a caller gets usable numbers and not
    // zeros.
    EXPECT_EQ(ancestor_limit, 25u);
    EXPECT_EQ(descendant_limit, 25u);
    EXPECT_TRUE(f.chain->checkChainLimits(tx));
    EXPECT_EQ(f.chain->relayMinFee(), CFeeRate{1000});
    EXPECT_EQ(f.chain->relayIncrementalFee(), CFeeRate{1000});
    EXPECT_EQ(f.chain->relayDustFee(), CFeeRate{3000});
    EXPECT_EQ(f.chain->mempoolMinFee(), CFeeRate{0});
    // A zero rate means that there is no estimate. Taken as a real rate it would stand for a
    // transaction without any fee.
    EXPECT_EQ(f.chain->estimateSmartFee(2, /*conservative=*/false), CFeeRate{0});
    EXPECT_EQ(f.chain->estimateMaxBlocks(), 0u);
    RecordingClient client;
    f.chain->requestMempoolTransactions(client);
    EXPECT_TRUE(client.Events().empty());
    // Judged from the transaction alone.
    EXPECT_EQ(f.chain->isRBFOptIn(*tx), RBFOptInState::RBF_STATE_UNKNOWN);
    CMutableTransaction signalling{*tx};
    // A sequence below 0xfffffffe signals replaceability, and 0 is one. The signal in the
    // transaction itself settles the matter; without it an unconfirmed ancestor could still
    // signal, hence the unknown answer above.
    signalling.vin[0].nSequence = 0;
    EXPECT_EQ(f.chain->isRBFOptIn(CTransaction{signalling}), RBFOptInState::RBF_STATE_REPLACEABLE);
}

TEST(ChainInterface, PoolQueriesAndChainLimits)
{
    ChainFixture f{1};
    kernel::MemPoolOptions options;
    // The count includes the transaction itself, so a limit of 2 allows one unconfirmed parent and
    // no grandparent.
    options.limits.ancestor_count = 2;
    bilingual_str error;
    f.node.mempool = std::make_unique<CTxMemPool>(options, error);
    const CTransactionRef parent{test::Spend({f.builder.AddCoin(3 * COIN, test::TrueScript())}, {COIN, COIN})};
    const CTransactionRef child{test::Spend({COutPoint{parent->GetHash(), 0}}, {COIN / 2})};
    // The grandchild is built but not added to the pool. It serves as the unknown transaction and
    // later as the one that breaks the limit.
    const CTransactionRef grandchild{test::Spend({COutPoint{child->GetHash(), 0}}, {COIN / 4})};
    // The child enters first in time, yet its parent is delivered first.
    test::AddToPoolUnchecked(*f.node.mempool, f.builder.Active(), parent, COIN, 1);
    test::AddToPoolUnchecked(*f.node.mempool, f.builder.Active(), child, COIN / 2, 1);

    EXPECT_TRUE(f.chain->isInMempool(parent->GetHash()));
    EXPECT_FALSE(f.chain->isInMempool(grandchild->GetHash()));
    EXPECT_TRUE(f.chain->hasDescendantsInMempool(parent->GetHash()));
    EXPECT_FALSE(f.chain->hasDescendantsInMempool(child->GetHash()));
    // False covers two cases: the child is in the pool without descendants, and the grandchild is
    // not in the pool at all.
    EXPECT_FALSE(f.chain->hasDescendantsInMempool(grandchild->GetHash()));
    size_t ancestors{0}, descendants{0};
    f.chain->getTransactionAncestry(child->GetHash(), ancestors, descendants);
    // The counts include the transaction itself: the child and its parent make 2, and the parent
    // alone makes 1 below.
    EXPECT_EQ(ancestors, 2u);
    // The largest descendant count among the transaction and its ancestors: the parent's.
    EXPECT_EQ(descendants, 2u);
    f.chain->getTransactionAncestry(parent->GetHash(), ancestors, descendants);
    EXPECT_EQ(ancestors, 1u);
    EXPECT_EQ(descendants, 2u);

    RecordingClient client;
    // The client is not registered here. It is called directly on this thread, so the events are
    // complete on return and no wait is needed.
    f.chain->requestMempoolTransactions(client);
    EXPECT_EQ(client.Events(), (std::vector<std::string>{"added " + parent->GetHash().ToString(),
                                                          "added " + child->GetHash().ToString()}));

    unsigned int ancestor_limit{0}, descendant_limit{0};
    f.chain->getPackageLimits(ancestor_limit, descendant_limit);
    EXPECT_EQ(ancestor_limit, 2u);
    EXPECT_EQ(descendant_limit, 25u);
    // A second child of the parent stays within two ancestors; the grandchild would make three.
    EXPECT_TRUE(f.chain->checkChainLimits(test::Spend({COutPoint{parent->GetHash(), 1}}, {COIN / 2})));
    // The grandchild with its parent and grandparent makes three against a limit of two. The
    // refusal comes with a text for the user, and the pool is not changed by asking.
    const util::Result<void> refused{f.chain->checkChainLimits(grandchild)};
    EXPECT_FALSE(refused);
    EXPECT_FALSE(util::ErrorString(refused).original.empty());
    // In the pool and signalling nothing.
    EXPECT_EQ(f.chain->isRBFOptIn(*child), RBFOptInState::RBF_STATE_FINAL);
    EXPECT_EQ(f.chain->relayMinFee(), options.min_relay_fee_rate);
    f.node.mempool.reset();
}

TEST(ChainInterface, BroadcastKeepsTheMaximumFee)
{
    const ScopedChain scoped_chain{ChainKind::REGTEST};
    ChainFixture f{1};
    bilingual_str error;
    f.node.mempool = std::make_unique<CTxMemPool>(kernel::MemPoolOptions{}, error);
    // Two coins of fee, one allowed: refused, and the pool stays empty.
    const COutPoint coin{f.builder.AddCoin(3 * COIN, acceptance_test::AnyoneP2WSH())};
    // Three coins go in and one comes out, which leaves a fee of two coins, or 200000000 of the
    // smallest unit.
    const CTransactionRef tx{acceptance_test::Tx({coin}, {COIN})};
    std::string err;
    EXPECT_FALSE(f.chain->broadcastTransaction(tx, COIN, /*relay=*/false, err));
    EXPECT_EQ(err, "Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)");
    EXPECT_FALSE(f.chain->isInMempool(tx->GetHash()));
    // One quintar below the fee is still too little; the fee itself is allowed.
    err.clear();
    // The limit of 199999999 is below the fee of 200000000, while the equal limit further down
    // passes: a fee is refused when it is greater than the limit. The error text was cleared
    // before, so the message must be a new one.
    EXPECT_FALSE(f.chain->broadcastTransaction(tx, 2 * COIN - 1, /*relay=*/false, err));
    EXPECT_EQ(err, "Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)");
    EXPECT_FALSE(f.chain->isInMempool(tx->GetHash()));
    err.clear();
    EXPECT_TRUE(f.chain->broadcastTransaction(tx, 2 * COIN, /*relay=*/false, err)) << err;
    EXPECT_TRUE(f.chain->isInMempool(tx->GetHash()));
    // Without relay the transaction is not marked for announcement. With relay it is, though no
    // peer manager runs in this process to be told now.
    EXPECT_TRUE(f.node.mempool->GetUnbroadcastTxs().empty());
    const CTransactionRef relayed{acceptance_test::Tx({f.builder.AddCoin(3 * COIN, acceptance_test::AnyoneP2WSH())}, {COIN})};
    EXPECT_TRUE(f.chain->broadcastTransaction(relayed, 2 * COIN, /*relay=*/true, err)) << err;
    // The first transaction is in the pool too but was sent without relay, so the set holds the
    // second one alone.
    EXPECT_EQ(f.node.mempool->GetUnbroadcastTxs(), std::set<Txid>{relayed->GetHash()});
    f.node.mempool.reset();
}

TEST(ChainInterface, PruneLocksAndThePruneHeight)
{
    const ScopedChain scoped_chain{ChainKind::REGTEST};
    ChainFixture f{5};
    EXPECT_FALSE(f.chain->pruneLockExists("test"));
    node::PruneLockInfo lock;
    lock.desc = "test lock";
    lock.height_first = 2;
    lock.height_last = 4;
    lock.temporary = false;
    // The lock covers heights 2 to 4 and is found by its name. Deleting it under that name is what
    // makes pruneLockExists() answer false again.
    EXPECT_TRUE(f.chain->updatePruneLock("test", lock, /*sync=*/true));
    EXPECT_TRUE(f.chain->pruneLockExists("test"));
    EXPECT_FALSE(f.chain->pruneLockExists("other"));
    EXPECT_TRUE(f.chain->deletePruneLock("test"));
    EXPECT_FALSE(f.chain->pruneLockExists("test"));

    // Every block has its data: nothing is pruned.
    EXPECT_EQ(f.chain->getPruneHeight(), std::nullopt);
    // The data of blocks 1 and 2 gone: the prune height is the last block without it.
    {
        LOCK(cs_main);
        for (const int h : {1, 2}) {
            // Changes the flags in the index and leaves the files alone. At() takes cs_main a
            // second time here, which its recursive mutex allows.
            const_cast<CBlockIndex*>(f.At(h))->nStatus &= ~(BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO);
        }
    }
    // Genesis still has its data, yet the answer is 2: the gap nearest to the tip decides, and
    // what lies below it is not considered.
    EXPECT_EQ(f.chain->getPruneHeight(), std::optional<int>{2});
    // The tip without its data: everything up to it counts as pruned.
    {
        LOCK(cs_main);
        const_cast<CBlockIndex*>(f.At(5))->nStatus &= ~BLOCK_HAVE_DATA;
    }
    // Blocks 3 and 4 still have their data, but with the tip missing no unbroken run of blocks
    // reaches it, so the height is the tip's own, 5.
    EXPECT_EQ(f.chain->getPruneHeight(), std::optional<int>{5});
}

TEST(ChainInterface, ReadyToBroadcastOnlyAfterTheDownloadAndWithoutABlockLoad)
{
    const ScopedChain scoped_chain{ChainKind::REGTEST};
    ChainFixture f{2};
    // The builder's blocks are far older than the clock: still in the initial download.
    EXPECT_TRUE(f.chain->isInitialBlockDownload());
    EXPECT_FALSE(f.chain->isReadyToBroadcast());
    // A recent tip ends the download.
    SetMockTime(std::chrono::seconds{int64_t{f.At(2)->nTime} + 60});
    // The state is kept and not worked out at each query, so moving the clock to a minute after
    // the tip has no effect until it is updated here.
    WITH_LOCK(cs_main, f.builder.Chainman().UpdateIBDStatus());
    ASSERT_FALSE(f.chain->isInitialBlockDownload());
    EXPECT_TRUE(f.chain->isReadyToBroadcast());
    node::BlockManager& blockman{f.builder.Chainman().m_blockman};
    // Each of the two flags is changed alone and put back before the next, so each false answer
    // has a single cause.
    blockman.m_importing = true;
    EXPECT_FALSE(f.chain->isReadyToBroadcast());
    blockman.m_importing = false;
    blockman.m_files_indexed = false;
    EXPECT_FALSE(f.chain->isReadyToBroadcast());
    blockman.m_files_indexed = true;
    EXPECT_TRUE(f.chain->isReadyToBroadcast());
    // The mocked clock is shared by the whole process, and zero gives the real time back to the
    // tests that follow.
    SetMockTime(std::chrono::seconds{0});
}

TEST(ChainInterface, PoolLoadedOnceItsFileWasOffered)
{
    const ScopedChain scoped_chain{ChainKind::REGTEST};
    ChainFixture f{0};
    // No pool: nothing to wait for.
    EXPECT_TRUE(f.chain->isMempoolLoaded());
    bilingual_str error;
    f.node.mempool = std::make_unique<CTxMemPool>(kernel::MemPoolOptions{}, error);
    EXPECT_FALSE(f.chain->isMempoolLoaded());
    // Setting the mark is all that happens here. No pool file is read and the pool stays empty, so
    // the answer depends on the attempt and not on the contents.
    f.node.mempool->MarkLoadAttempted(true);
    EXPECT_TRUE(f.chain->isMempoolLoaded());
}
