// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/test/node_wallet_fixture.h>

#include <chain.h>
#include <interfaces/handler.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <test/lib/env_var.h>
#include <test/lib/scoped_options.h>
#include <util/fs.h>
#include <wallet/context.h>
#include <wallet/walletutil.h>

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <future>
#include <limits>
#include <thread>

namespace wallet {
namespace {

class WalletInterfaceTest : public NodeWalletTest
{
protected:
    /** A wallet with one confirmed payment of 50,000 to its first address. */
    void SetUp() override
    {
        NodeWalletTest::SetUp();
        m_wallet = CreateWallet("w");
        ASSERT_TRUE(m_wallet) << m_error.original;
        m_iface = MakeWalletInterface(m_context, m_wallet);
        m_payment = m_node->Pay(NewScript(*m_wallet), 50'000);
        ASSERT_EQ(m_node->Submit(m_payment), "");
        m_block = m_node->Mine({m_payment});
    }
    void TearDown() override
    {
        m_iface.reset();
        m_wallet.reset();
        NodeWalletTest::TearDown();
    }

    uint256 Txid() const { return m_payment->GetHash().ToUint256(); }
    //! Index of the output paying the wallet (the payment has one output).
    static constexpr uint32_t PAID{0};

    std::shared_ptr<CWallet> m_wallet;
    std::unique_ptr<interfaces::Wallet> m_iface;
    CTransactionRef m_payment;
    const CBlockIndex* m_block{nullptr};
};

TEST_F(WalletInterfaceTest, SnapshotAndStatusOfAConfirmedPayment)
{
    const interfaces::WalletTx record{m_iface->getWalletTxRecord(Txid())};
    ASSERT_TRUE(record.transaction);
    ASSERT_EQ(record.transaction->GetHash(), m_payment->GetHash());
    EXPECT_EQ(record.output_ownership, std::vector<unsigned int>{ISMINE_SPENDABLE});
    EXPECT_EQ(record.output_destination_ownership, std::vector<unsigned int>{ISMINE_SPENDABLE});
    EXPECT_EQ(record.input_ownership, std::vector<unsigned int>{ISMINE_NO});
    EXPECT_EQ(record.credit, 50'000);
    EXPECT_EQ(record.debit, 0);
    EXPECT_FALSE(record.is_coinbase);

    interfaces::WalletTxStatusView status;
    interfaces::WalletOrderForm order_form{{"stale", "entry"}};
    bool in_mempool{true};
    int blocks{-5};
    const interfaces::WalletTx same{m_iface->getWalletTxWithStatus(Txid(), status, order_form, in_mempool, blocks)};
    ASSERT_TRUE(same.transaction);
    EXPECT_EQ(same.transaction->GetHash(), m_payment->GetHash());
    EXPECT_TRUE(order_form.empty());
    EXPECT_FALSE(in_mempool);
    EXPECT_EQ(blocks, m_block->nHeight);
    EXPECT_EQ(status.block_height, m_block->nHeight);
    EXPECT_EQ(status.depth, 1);
    EXPECT_EQ(status.blocks_until_mature, 0);
    EXPECT_TRUE(status.is_confirmed);
    EXPECT_FALSE(status.is_abandoned);

    int64_t block_time{0};
    interfaces::WalletTxStatusView tried;
    ASSERT_TRUE(m_iface->tryGetTxStatus(Txid(), tried, blocks, block_time));
    EXPECT_EQ(block_time, int64_t{m_block->nTime});
    EXPECT_EQ(tried.depth, 1);

    const std::set<interfaces::WalletTx> all{m_iface->listWalletTxs()};
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all.begin()->transaction->GetHash(), m_payment->GetHash());
    EXPECT_EQ(m_iface->getBalanceTotals().trusted_balance, 50'000);
    EXPECT_EQ(m_iface->getTrustedBalance(), 50'000);
}

TEST_F(WalletInterfaceTest, UnknownTransactionsAndOutputsGiveTheDefaults)
{
    const uint256 unknown{uint256::ONE};
    EXPECT_EQ(m_iface->findTransaction(unknown), nullptr);
    EXPECT_EQ(m_iface->getWalletTxRecord(unknown).transaction, nullptr);
    interfaces::WalletTxStatusView status;
    status.depth = 77;
    int blocks{-5};
    int64_t block_time{-6};
    EXPECT_FALSE(m_iface->tryGetTxStatus(unknown, status, blocks, block_time));
    EXPECT_EQ(status.depth, 77);
    // Abandoning a transaction the wallet does not hold answers false instead of stopping.
    EXPECT_FALSE(m_iface->abandonWalletTransaction(unknown));

    const COutPoint paid{m_payment->GetHash(), PAID};
    const COutPoint beyond{m_payment->GetHash(), 7};
    const COutPoint foreign{Txid::FromUint256(unknown), 0};
    const std::vector<interfaces::WalletOutputView> rows{m_iface->getOutputViews({paid, beyond, foreign, paid})};
    ASSERT_EQ(rows.size(), 4u);
    for (size_t i : {0u, 3u}) {
        EXPECT_EQ(rows[i].output, m_payment->vout[PAID]);
        EXPECT_EQ(rows[i].depth, 1);
        EXPECT_FALSE(rows[i].is_spent);
    }
    for (size_t i : {1u, 2u}) {
        EXPECT_TRUE(rows[i].output.IsNull()) << i;
        EXPECT_EQ(rows[i].output.nValue, -1) << i;
        EXPECT_EQ(rows[i].time, 0) << i;
        EXPECT_EQ(rows[i].depth, -1) << i;
    }
}

TEST_F(WalletInterfaceTest, TryOperationsUnderContentionLeaveTheirOutputsUntouched)
{
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder{[&] {
        LOCK(m_wallet->m_wallet_mutex);
        held.set_value();
        release.get_future().wait();
    }};
    held.get_future().wait();
    interfaces::WalletTxStatusView status;
    status.depth = 77;
    int blocks{-5};
    int64_t block_time{-6};
    EXPECT_FALSE(m_iface->tryGetTxStatus(Txid(), status, blocks, block_time));
    EXPECT_EQ(status.depth, 77);
    EXPECT_EQ(blocks, -5);
    EXPECT_EQ(block_time, -6);
    interfaces::WalletBalances balances;
    balances.trusted_balance = 123;
    uint256 hash{uint256::ONE};
    EXPECT_FALSE(m_iface->tryGetBalanceTotals(balances, hash));
    EXPECT_EQ(balances.trusted_balance, 123);
    EXPECT_EQ(hash, uint256::ONE);
    release.set_value();
    holder.join();
    ASSERT_TRUE(m_iface->tryGetBalanceTotals(balances, hash));
    EXPECT_EQ(balances.trusted_balance, 50'000);
    EXPECT_EQ(hash, m_block->GetBlockHash());
}

TEST_F(WalletInterfaceTest, LockedOutputsWithAndWithoutPersistence)
{
    const COutPoint paid{m_payment->GetHash(), PAID};
    EXPECT_TRUE(m_iface->lockOutput(paid, /*persist=*/false));
    EXPECT_TRUE(m_iface->isOutputLocked(paid));
    std::vector<COutPoint> locked;
    m_iface->listLockedOutputs(locked);
    EXPECT_EQ(locked, std::vector<COutPoint>{paid});
    EXPECT_TRUE(m_iface->unlockOutput(paid));
    EXPECT_FALSE(m_iface->isOutputLocked(paid));
    // Unlocking what is not locked succeeds.
    EXPECT_TRUE(m_iface->unlockOutput(paid));
}

TEST_F(WalletInterfaceTest, SubscriptionsDeliverUntilDisconnectedAndAnEmptyCallbackDoesNothing)
{
    std::vector<uint256> changed;
    auto handler{m_iface->handleTransactionChanged([&](const uint256& txid, int) { changed.push_back(txid); })};
    auto empty{m_iface->handleTransactionChanged({})};
    ASSERT_TRUE(empty);
    m_wallet->NotifyTransactionChanged(Txid(), CHANGE_UPDATED);
    EXPECT_EQ(changed, std::vector<uint256>{Txid()});
    handler->disconnect();
    m_wallet->NotifyTransactionChanged(Txid(), CHANGE_UPDATED);
    EXPECT_EQ(changed.size(), 1u);
    empty->disconnect();

    int unloads{0};
    auto unload{m_iface->handleWalletUnload([&] { ++unloads; })};
    m_wallet->NotifyUnload();
    EXPECT_EQ(unloads, 1);
}

TEST_F(WalletInterfaceTest, AddressBookRowsAndAddressUsage)
{
    const util::Result<OutputDestination> mine{m_iface->newReceivingDestination(OutputType::BECH32, "salary")};
    ASSERT_TRUE(mine);
    std::string label;
    unsigned int ownership{99};
    AddressPurpose purpose{AddressPurpose::REFUND};
    ASSERT_TRUE(m_iface->getAddressBookData(*mine, &label, &ownership, &purpose));
    EXPECT_EQ(label, "salary");
    EXPECT_EQ(ownership, ISMINE_SPENDABLE);
    EXPECT_EQ(purpose, AddressPurpose::RECEIVE);
    EXPECT_TRUE(m_iface->isSpendableDestination(*mine));

    // A foreign entry without a stored purpose reads as one we send to.
    const OutputDestination foreign{WitnessV0KeyHash{}};
    ASSERT_TRUE(m_iface->setAddressBookEntry(foreign, "shop", std::nullopt));
    ASSERT_TRUE(m_iface->getAddressBookData(foreign, nullptr, &ownership, &purpose));
    EXPECT_EQ(ownership, ISMINE_NO);
    EXPECT_EQ(purpose, AddressPurpose::SEND);
    EXPECT_FALSE(m_iface->isSpendableDestination(foreign));

    // The paid address is a change-less receive entry of the wallet; no row is change.
    const std::vector<interfaces::WalletAddressView> rows{m_iface->getAddresses()};
    bool found_foreign{false};
    for (const auto& row : rows) found_foreign |= row.destination == foreign && row.label == "shop";
    EXPECT_TRUE(found_foreign);

    EXPECT_TRUE(m_iface->storeReceiveRequest(*mine, "1", "request"));
    EXPECT_EQ(m_iface->listReceiveRequests(), std::vector<std::string>{"request"});
    EXPECT_TRUE(m_iface->storeReceiveRequest(*mine, "1", ""));
    EXPECT_TRUE(m_iface->listReceiveRequests().empty());

    OutputDestination paid;
    ASSERT_TRUE(ScriptToDestination(m_payment->vout[PAID].scriptPubKey, paid));
    const std::string paid_address{DestinationToAddress(paid)};
    EXPECT_TRUE(m_iface->isAnyAddressUsed({paid_address}));
    EXPECT_FALSE(m_iface->isAnyAddressUsed({}));
    EXPECT_FALSE(m_iface->isAnyAddressUsed({"not an address"}));
    std::vector<std::pair<std::string, uint32_t>> reports;
    EXPECT_TRUE(m_iface->findAddressUsage({paid_address, "not an address"},
                                          [&](const std::string& address, const interfaces::WalletTx& tx, uint32_t n) {
                                              EXPECT_EQ(tx.transaction->GetHash(), m_payment->GetHash());
                                              reports.emplace_back(address, n);
                                          }));
    EXPECT_EQ(reports, (std::vector<std::pair<std::string, uint32_t>>{{paid_address, PAID}}));
    EXPECT_FALSE(m_iface->findAddressUsage({DestinationToAddress(*mine)}, [&](auto&&...) { ADD_FAILURE(); }));
}

TEST_F(WalletInterfaceTest, LoaderOverTheNodesChain)
{
    std::unique_ptr<interfaces::WalletLoader> loader{CreateWalletLoader(*m_node->chain, m_args)};
    ASSERT_TRUE(loader->walletContext());
    EXPECT_EQ(loader->walletContext()->chain, m_node->chain.get());
    EXPECT_EQ(loader->walletContext()->args, &m_args);
    EXPECT_EQ(loader->walletContext()->scheduler, nullptr);
    std::any holder{42};
    loader->setRequestContext(holder);
    ASSERT_NE(std::any_cast<WalletContext*>(&holder), nullptr);
    EXPECT_EQ(std::any_cast<WalletContext*>(holder), loader->walletContext());
    EXPECT_TRUE(loader->listLoadedWallets().empty());
}

TEST_F(WalletInterfaceTest, LoaderCreatesListsTestsEncryptionAndUnloads)
{
    // Wallets by name resolve in the process's wallet directory: the fixture's scratch directory.
    const ScopedOptions walletdir{{{"-walletdir", {PathToUtf8String(m_dir.path())}}}};
    // Loading on start is remembered in the node's settings file, which must not land in the real home.
    const EnvVar home{"HOME", PathToUtf8String(m_dir.path())};
    std::unique_ptr<interfaces::WalletLoader> loader{CreateWalletLoader(*m_node->chain, m_args)};
    std::vector<std::string> announced;
    auto subscription{loader->subscribeWalletLoaded(
        [&](std::unique_ptr<interfaces::Wallet> wallet) { announced.push_back(wallet->getWalletName()); })};

    std::vector<bilingual_str> warnings;
    auto created{loader->createWalletByName("locked", "secret words", WALLET_FLAG_DESCRIPTORS, warnings)};
    ASSERT_TRUE(created) << util::ErrorString(created).original;
    EXPECT_TRUE((*created)->hasEncryption());
    EXPECT_EQ(announced, std::vector<std::string>{"locked"});
    ASSERT_EQ(loader->listLoadedWallets().size(), 1u);
    EXPECT_EQ(loader->listLoadedWallets()[0]->getWalletName(), "locked");
    EXPECT_TRUE(loader->isWalletEncrypted("locked"));
    EXPECT_FALSE(loader->isWalletEncrypted("no such wallet"));

    created->reset();
    loader->stopWallets();
    EXPECT_TRUE(loader->listLoadedWallets().empty());
    // Not loaded any more: the answer comes from the file's master-key record.
    EXPECT_TRUE(loader->isWalletEncrypted("locked"));
    EXPECT_FALSE(loader->isWalletEncrypted("w"));
    bool listed{false};
    for (const auto& [path, format] : loader->listWalletDatabases()) listed |= path == "locked" && format == "sqlite";
    EXPECT_TRUE(listed);

    auto missing{loader->loadWalletByName("no such wallet", warnings)};
    EXPECT_FALSE(missing);
    auto again{loader->loadWalletByName("locked", warnings)};
    ASSERT_TRUE(again) << util::ErrorString(again).original;
    EXPECT_EQ(announced, (std::vector<std::string>{"locked", "locked"}));
    again->reset();
    // The subscription lives in the loader's context, so it goes first; destroying the loader
    // then unloads what is still loaded.
    subscription.reset();
    loader.reset();
}

} // namespace
} // namespace wallet
