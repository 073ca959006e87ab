// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chain.h>
#include <common/args.h>
#include <node/wallet_tx_signal.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <test/common/args_test_util.h>
#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>
#include <test/zmq/zmq_test_util.h>
#include <uint256.h>
#include <util/strencodings.h>
#include <zmq/zmqnotificationinterface.h>
#include <zmq/zmqpublishnotifier.h>
#include <zmq/zmqrpc.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <zmq.h>

#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Transactions whose serializations and ids come from test/models/zmq_messages.py.
const std::string NOWIT_HEX{"0200000001111111111111111111111111111111111111111111111111111111111111111101000000"
                            "00ffffffff018813000000000000015100000000"};
const std::string NOWIT_TXID{"c418785eb5f03c5f6485e136ea8f94eb8989387b994804601f92c96abce4e7f8"};
const std::string WIT_HEX{"020000000001012222222222222222222222222222222222222222222222222222222222222222000000"
                          "0000fdffffff01102700000000000001510102abcd07000000"};
const std::string WIT_TXID{"61abb5a92339bfd156d56484f1f756ea21b335bfcd77cc17ab5cc856acd8cd09"};

CTransactionRef NoWitnessTx()
{
    CMutableTransaction tx;
    tx.version = 2;
    tx.vin.emplace_back(Txid::FromUint256(uint256{"1111111111111111111111111111111111111111111111111111111111111111"}), 1);
    tx.vout.emplace_back(5000, CScript() << OP_1);
    tx.nLockTime = 0;
    return MakeTransactionRef(std::move(tx));
}

CTransactionRef WitnessTx()
{
    CMutableTransaction tx;
    tx.version = 2;
    tx.vin.emplace_back(Txid::FromUint256(uint256{"2222222222222222222222222222222222222222222222222222222222222222"}), 0,
                        CScript(), 0xfffffffd);
    tx.vin[0].scriptWitness.stack.push_back({0xab, 0xcd});
    tx.vout.emplace_back(10000, CScript() << OP_1);
    tx.nLockTime = 7;
    return MakeTransactionRef(std::move(tx));
}

const uint256 BLOCK_HASH{"00000000a1b2c3d4e5f60718293a4b5c6d7e8f90112233445566778899aabbcc"};
const uint256 FORK_HASH{"0000000011111111111111111111111111111111111111111111111111111111"};

NewMempoolTransactionInfo PoolInfo(const CTransactionRef& tx)
{
    return NewMempoolTransactionInfo{tx, 0, 0, 0, {}, false, true, true};
}

class ZmqInterfaceTest : public ::testing::Test
{
protected:
    ScratchDir m_dir{"vessaro_zmq_"};
    TestArgsManager m_args;
    std::vector<std::string> m_block_reads;
    bool m_block_readable{true};
    //! Run inside the block reader, as the node's runs with the main lock taken.
    std::function<void()> m_during_block_read;
    CBlockIndex m_index;
    CBlockIndex m_fork;

    ZmqInterfaceTest()
    {
        for (const std::string key : {"pubhashblock", "pubhashtx", "pubhashwallettx", "pubrawblock", "pubrawtx",
                                      "pubrawwallettx", "pubsequence"}) {
            m_args.AddArg("-zmq" + key + "=<address>", "", ArgsManager::ANY_VALUE, OptionCategory::ZEROMQ_NOTIFICATION);
            m_args.AddArg("-zmq" + key + "hwm=<n>", "", ArgsManager::ANY_VALUE, OptionCategory::ZEROMQ_NOTIFICATION);
        }
        m_index.phashBlock = &BLOCK_HASH;
        m_fork.phashBlock = &FORK_HASH;
    }

    std::string Ipc(const std::string& name) const { return "ipc://" + PathToUtf8String(m_dir / PathFromUtf8String(name)); }

    std::unique_ptr<CZMQNotificationInterface> Create(const std::vector<std::string>& words)
    {
        EXPECT_TRUE(m_args.Parse(words));
        return CZMQNotificationInterface::Create(
            [this](std::vector<std::byte>& out, const CBlockIndex& index) {
                m_block_reads.push_back(index.GetBlockHash().GetHex());
                if (m_during_block_read) m_during_block_read();
                if (!m_block_readable) return false;
                for (const unsigned char c : std::string{"stored block"}) out.push_back(std::byte{c});
                return true;
            },
            m_args);
    }

    /** An interface and a subscriber connected to `addr`, after the handshake. */
    struct Running {
        std::unique_ptr<CZMQNotificationInterface> iface;
        std::unique_ptr<ZmqSubscriber> sub;
    };
    Running Start(const std::string& addr, const std::vector<std::string>& words)
    {
        Running r{Create(words), nullptr};
        if (!r.iface) {
            ADD_FAILURE() << "no interface";
            return r;
        }
        r.sub = std::make_unique<ZmqSubscriber>(addr);
        Handshake(*r.sub);
        return r;
    }

    /**
     * A subscriber only receives what is published after its subscription reached the publisher.
     * Wallet transactions are sent until one arrives; the configuration must include a
     * hash-wallet-transaction notifier on the address, whose own counter is the only one consumed.
     * Every probe sent after the first one heard is heard too, in order, however late: what comes
     * up to the last probe's hash is taken, so that the test finds only what that probe sent after
     * its hash still queued, whether or not the machine's load delayed the first one heard.
     */
    static void Handshake(ZmqSubscriber& sub)
    {
        const CTransactionRef probe{NoWitnessTx()};
        uint32_t sent{0};
        const auto deadline{std::chrono::steady_clock::now() + test::EVENT_DEADLINE};
        while (std::chrono::steady_clock::now() < deadline) {
            NotifyAnyWalletTransaction(probe, uint256{});
            ++sent;
            if (auto msg{sub.Receive(20)}) {
                // The subscription can take hold between two messages of one probe.
                while (msg->topic() != "hashwallettx-mempool" || msg->sequence() + 1 < sent) {
                    ASSERT_NE(msg->topic().find("wallettx-mempool"), std::string::npos) << msg->topic();
                    msg = sub.Receive();
                    ASSERT_TRUE(msg.has_value()) << "probe lost, of " << sent;
                }
                return;
            }
        }
        FAIL() << "subscriber never connected";
    }
};

struct Expected {
    std::string topic;
    std::string body_hex;
    uint32_t sequence;
};

void ExpectMessages(ZmqSubscriber& sub, const std::vector<Expected>& expected)
{
    for (const Expected& e : expected) {
        const auto msg{sub.Receive()};
        ASSERT_TRUE(msg.has_value()) << "missing " << e.topic;
        ASSERT_EQ(msg->frames.size(), 3U);
        EXPECT_EQ(msg->topic(), e.topic);
        EXPECT_EQ(msg->body_hex(), e.body_hex) << e.topic;
        EXPECT_EQ(msg->frames[2].size(), 4U);
        EXPECT_EQ(msg->sequence(), e.sequence) << e.topic;
    }
}

TEST_F(ZmqInterfaceTest, NoAddressMeansNoInterface)
{
    EXPECT_EQ(Create({"-zmqpubhashtxhwm=5", "-zmqpubrawblockhwm=7"}), nullptr);
}

TEST_F(ZmqInterfaceTest, MessagesAndForwardingRules)
{
    const std::string addr{Ipc("all")};
    // Given out of table order on purpose: the notifiers still follow the table.
    auto [iface, subscriber]{Start(addr, {"-zmqpubsequence=" + addr, "-zmqpubrawtx=" + addr, "-zmqpubhashwallettx=" + addr,
                                         "-zmqpubhashtx=" + addr, "-zmqpubhashblock=" + addr})};
    ASSERT_NE(iface, nullptr);
    ZmqSubscriber& sub{*subscriber};
    // One socket serves every notifier of the address.
    EXPECT_EQ(g_zmq_publishers_by_address.count(addr), 5U);

    const CTransactionRef nowit{NoWitnessTx()};
    const CTransactionRef wit{WitnessTx()};

    iface->TransactionAddedToMempool(PoolInfo(nowit), 0x0102030405060708ULL);
    ExpectMessages(sub, {{"hashtx", NOWIT_TXID, 0},
                         {"rawtx", NOWIT_HEX, 0},
                         {"sequence", NOWIT_TXID + "41" + "0807060504030201", 0}});
    iface->TransactionAddedToMempool(PoolInfo(wit), 1);
    ExpectMessages(sub, {{"hashtx", WIT_TXID, 1},
                         {"rawtx", WIT_HEX, 1},
                         {"sequence", WIT_TXID + "41" + "0100000000000000", 1}});
    iface->TransactionRemovedFromMempool(nowit, MemPoolRemovalReason::EXPIRY, 0xff);
    ExpectMessages(sub, {{"sequence", NOWIT_TXID + "52" + "ff00000000000000", 2}});

    // Neither the initial download nor a tip that only went back publishes a tip message.
    iface->UpdatedBlockTip(&m_index, &m_fork, /*fInitialDownload=*/true);
    iface->UpdatedBlockTip(&m_fork, &m_fork, /*fInitialDownload=*/false);
    iface->UpdatedBlockTip(&m_index, &m_fork, /*fInitialDownload=*/false);
    ExpectMessages(sub, {{"hashblock", BLOCK_HASH.GetHex(), 0}});
    EXPECT_EQ(BLOCK_HASH.GetHex(), "00000000a1b2c3d4e5f60718293a4b5c6d7e8f90112233445566778899aabbcc");

    auto block{std::make_shared<CBlock>()};
    block->vtx = {nowit, wit};
    // The background chainstate re-validates old blocks: nothing is published for them.
    iface->BlockConnected(ChainstateRole::BACKGROUND, block, &m_index);
    // A block's transactions come before its block event.
    iface->BlockConnected(ChainstateRole::NORMAL, block, &m_index);
    ExpectMessages(sub, {{"hashtx", NOWIT_TXID, 2},
                         {"rawtx", NOWIT_HEX, 2},
                         {"hashtx", WIT_TXID, 3},
                         {"rawtx", WIT_HEX, 3},
                         {"sequence", BLOCK_HASH.GetHex() + "43", 3}});
    iface->BlockDisconnected(block, &m_index);
    ExpectMessages(sub, {{"hashtx", NOWIT_TXID, 4},
                         {"rawtx", NOWIT_HEX, 4},
                         {"hashtx", WIT_TXID, 5},
                         {"rawtx", WIT_HEX, 5},
                         {"sequence", BLOCK_HASH.GetHex() + "44", 4}});
    EXPECT_FALSE(sub.Receive(0).has_value());

    iface.reset();
    EXPECT_EQ(g_zmq_publishers_by_address.count(addr), 0U);
}

TEST_F(ZmqInterfaceTest, RawBlockReadFromStorage)
{
    const std::string addr{Ipc("raw")};
    auto [iface, subscriber]{Start(addr, {"-zmqpubrawblock=" + addr, "-zmqpubhashwallettx=" + addr})};
    ASSERT_NE(iface, nullptr);
    ZmqSubscriber& sub{*subscriber};

    m_block_readable = false;
    iface->UpdatedBlockTip(&m_index, &m_fork, false);
    m_block_readable = true;
    iface->UpdatedBlockTip(&m_index, &m_fork, false);
    // The unreadable block consumed no sequence number.
    ExpectMessages(sub, {{"rawblock", HexOf("stored block"), 0}});
    EXPECT_EQ(m_block_reads, (std::vector<std::string>{BLOCK_HASH.GetHex(), BLOCK_HASH.GetHex()}));
}

TEST_F(ZmqInterfaceTest, BlockReadHoldsNoPublishingLock)
{
    // The node's reader takes cs_main, and wallets record transactions (raising the wallet slot) with
    // cs_main held: a wallet slot must get through while a block is being read, or the two wait on
    // each other for good. Two raw block notifiers share the one read.
    const std::string addr{Ipc("rawread")};
    auto [iface, subscriber]{Start(addr, {"-zmqpubrawblock=" + addr, "-zmqpubrawblock=" + addr, "-zmqpubhashwallettx=" + addr})};
    ASSERT_NE(iface, nullptr);
    ZmqSubscriber& sub{*subscriber};

    const CTransactionRef wit{WitnessTx()};
    std::thread wallet;
    std::promise<void> published;
    bool slot_got_through{false};
    m_during_block_read = [&] {
        if (wallet.joinable()) return;
        wallet = std::thread{[&] {
            NotifyAnyWalletTransaction(wit, uint256{});
            published.set_value();
        }};
        slot_got_through = published.get_future().wait_for(test::EVENT_DEADLINE) == std::future_status::ready;
    };
    iface->UpdatedBlockTip(&m_index, &m_fork, false);
    wallet.join();
    EXPECT_TRUE(slot_got_through);
    EXPECT_EQ(m_block_reads, (std::vector<std::string>{BLOCK_HASH.GetHex()}));

    // The handshake's probes left their counter running; the new tip's block comes once per notifier.
    const uint32_t h{static_cast<const CZMQAbstractPublishNotifier*>(iface->ListNotifiers().front())->GetMessageSequence()};
    ExpectMessages(sub, {{"hashwallettx-mempool", WIT_TXID, h - 1},
                         {"rawblock", HexOf("stored block"), 0},
                         {"rawblock", HexOf("stored block"), 0}});
}

TEST_F(ZmqInterfaceTest, WalletTopicsAndCounters)
{
    const std::string addr{Ipc("wallet")};
    auto [iface, subscriber]{Start(addr, {"-zmqpubhashwallettx=" + addr, "-zmqpubrawwallettx=" + addr})};
    ASSERT_NE(iface, nullptr);
    ZmqSubscriber& sub{*subscriber};

    const uint256 one{"0000000000000000000000000000000000000000000000000000000000000001"};
    const CTransactionRef wit{WitnessTx()};
    const auto counter{[&](size_t i) {
        return static_cast<const CZMQAbstractPublishNotifier*>(*std::next(iface->ListNotifiers().begin(), i))->GetMessageSequence();
    }};
    // Every probe went through both notifiers; the raw one of the probe that arrived is still queued.
    const uint32_t h{counter(0)};
    const uint32_t r{counter(1)};
    ASSERT_EQ(h, r);
    ExpectMessages(sub, {{"rawwallettx-mempool", NOWIT_HEX, r - 1}});
    NotifyAnyWalletTransaction(wit, uint256{});
    NotifyAnyWalletTransaction(wit, one);
    NotifyAnyWalletTransaction(wit, BLOCK_HASH);
    ExpectMessages(sub, {{"hashwallettx-mempool", WIT_TXID, h},
                         {"rawwallettx-mempool", WIT_HEX, r},
                         {"hashwallettx-block", WIT_TXID, h + 1},
                         {"rawwallettx-block", WIT_HEX, r + 1},
                         {"hashwallettx-block", WIT_TXID, h + 2},
                         {"rawwallettx-block", WIT_HEX, r + 2}});

    // After shutdown the slot is disconnected: raising the signal reaches nobody.
    iface.reset();
    NotifyAnyWalletTransaction(wit, uint256{});
}

TEST_F(ZmqInterfaceTest, SequenceCounterWrapsIntoSecondByte)
{
    const std::string addr{Ipc("count")};
    auto [iface, subscriber]{Start(addr, {"-zmqpubhashtx=" + addr, "-zmqpubhashwallettx=" + addr})};
    ASSERT_NE(iface, nullptr);
    ZmqSubscriber& sub{*subscriber};
    const CTransactionRef tx{NoWitnessTx()};
    for (int i{0}; i < 257; ++i) iface->TransactionAddedToMempool(PoolInfo(tx), 0);
    for (uint32_t i{0}; i < 257; ++i) {
        const auto msg{sub.Receive()};
        ASSERT_TRUE(msg.has_value());
        const std::string expected{i == 0 ? "00000000" : i == 255 ? "ff000000" : i == 256 ? "00010000" : HexOf(msg->frames[2])};
        EXPECT_EQ(HexOf(msg->frames[2]), expected);
        EXPECT_EQ(msg->sequence(), i);
    }
}

TEST_F(ZmqInterfaceTest, OptionsListedInCreationOrder)
{
    const std::string a{Ipc("a")};
    const std::string b{Ipc("b")};
    const std::string c_path{PathToUtf8String(m_dir / PathFromUtf8String("c"))};
    auto iface{Create({"-zmqpubsequence=" + a, "-zmqpubhashtx=" + b, "-zmqpubhashtx=" + a, "-zmqpubrawtx=unix:" + c_path,
                       "-zmqpubhashblock=" + b, "-zmqpubrawtxhwm=0", "-zmqpubhashtxhwm=4294967301",
                       "-zmqpubsequencehwm=-1", "-zmqpubhashblockhwm=4294967295"})};
    ASSERT_NE(iface, nullptr);

    g_zmq_interface = std::move(iface);
    CRPCCommandTable table;
    RegisterZMQRPCs(table);
    JSONRPCRequest request;
    request.params = UniValue{UniValue::VARR};
    FinishRPCWarmup();
    const UniValue listed{table.RunMethod("getzmqnotifications", request)};
    g_zmq_interface.reset();

    // 2^32 + 5 keeps its low 32 bits; -1 and 2^32 - 1 (negative as 32 bits) keep the default.
    const std::vector<std::tuple<std::string, std::string, int>> expected{
        {"pubhashblock", b, 1000},
        {"pubhashtx", b, 5},
        {"pubhashtx", a, 5},
        {"pubrawtx", "ipc://" + c_path, 0},
        {"pubsequence", a, 1000},
    };
    ASSERT_EQ(listed.size(), expected.size());
    for (size_t i{0}; i < expected.size(); ++i) {
        const UniValue& o{listed[i]};
        ASSERT_EQ(o.getKeys(), (std::vector<std::string>{"type", "address", "hwm"}));
        EXPECT_EQ(o["type"].get_str(), std::get<0>(expected[i]));
        EXPECT_EQ(o["address"].get_str(), std::get<1>(expected[i]));
        EXPECT_EQ(o["hwm"].get_int(), std::get<2>(expected[i]));
    }

    // Without an interface the command answers with an empty array.
    EXPECT_EQ(table.RunMethod("getzmqnotifications", request).write(), "[]");
}

TEST_F(ZmqInterfaceTest, UnixPrefixRewrite)
{
    // Only a leading "unix:" is rewritten; the rest of the text is kept as typed.
    const std::string path{PathToUtf8String(m_dir / PathFromUtf8String("u"))};
    auto iface{Create({"-zmqpubrawtx=unix:" + path})};
    ASSERT_NE(iface, nullptr);
    ASSERT_EQ(iface->ListNotifiers().size(), 1U);
    EXPECT_EQ(iface->ListNotifiers().front()->GetAddress(), "ipc://" + path);
}

TEST_F(ZmqInterfaceTest, BindFailureDiscardsEverythingAndIsLogged)
{
    // Another program already holds the second address.
    void* ctx{zmq_ctx_new()};
    void* other{zmq_socket(ctx, ZMQ_PUB)};
    const std::string taken{"tcp://127.0.0.1:*"};
    ASSERT_EQ(zmq_bind(other, taken.c_str()), 0);
    char endpoint[256];
    size_t endpoint_size{sizeof(endpoint)};
    ASSERT_EQ(zmq_getsockopt(other, ZMQ_LAST_ENDPOINT, endpoint, &endpoint_size), 0);
    const std::string busy{endpoint};

    const std::string free_addr{Ipc("free")};
    {
        LogCapture log;
        EXPECT_EQ(Create({"-zmqpubhashblock=" + free_addr, "-zmqpubrawtx=" + busy}), nullptr);
        // Written although the zmq debug category is off.
        EXPECT_TRUE(log.Contains("ZMQ notifier pubrawtx at " + busy + " could not be set up: Failed to bind address: " +
                                 zmq_strerror(EADDRINUSE)))
            << (log.Lines().empty() ? "" : log.Lines().back());
    }
    // The notifier that had bound was shut down with the rest: its address can be bound again.
    EXPECT_EQ(g_zmq_publishers_by_address.size(), 0U);
    void* again{zmq_socket(ctx, ZMQ_PUB)};
    EXPECT_EQ(zmq_bind(again, free_addr.c_str()), 0);

    const int linger{0};
    zmq_setsockopt(again, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_setsockopt(other, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_close(again);
    zmq_close(other);
    zmq_ctx_term(ctx);
}

TEST_F(ZmqInterfaceTest, WalletAndValidationThreadsShareOneSocketSafely)
{
    const std::string addr{Ipc("threads")};
    // The first notifier of the address creates the socket: no send limit, so nothing is dropped.
    auto [iface, subscriber]{Start(addr, {"-zmqpubhashtx=" + addr, "-zmqpubhashtxhwm=0", "-zmqpubhashwallettx=" + addr})};
    ASSERT_NE(iface, nullptr);
    ZmqSubscriber& sub{*subscriber};
    const uint32_t wallet_start{
        static_cast<const CZMQAbstractPublishNotifier*>(iface->ListNotifiers().back())->GetMessageSequence()};

    constexpr uint32_t N{1000};
    const CTransactionRef tx{WitnessTx()};
    std::thread wallet{[&] {
        for (uint32_t i{0}; i < N; ++i) NotifyAnyWalletTransaction(tx, uint256{});
    }};
    for (uint32_t i{0}; i < N; ++i) iface->TransactionAddedToMempool(PoolInfo(tx), i);
    wallet.join();

    uint32_t next_tx{0};
    uint32_t next_wallet{wallet_start};
    for (uint32_t i{0}; i < 2 * N; ++i) {
        const auto msg{sub.Receive()};
        ASSERT_TRUE(msg.has_value());
        ASSERT_EQ(msg->frames.size(), 3U);
        EXPECT_EQ(msg->body_hex(), WIT_TXID);
        if (msg->topic() == "hashtx") {
            EXPECT_EQ(msg->sequence(), next_tx++);
        } else {
            EXPECT_EQ(msg->topic(), "hashwallettx-mempool");
            EXPECT_EQ(msg->sequence(), next_wallet++);
        }
    }
    EXPECT_EQ(next_tx, N);
}

} // namespace
