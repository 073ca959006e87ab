// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The wallet's database transactions begin only under the wallet lock: work of a user that writes
// in one transaction runs beside the block and pool notifications, which hold the lock and then
// begin their own, without either waiting for the other for good.

#include <wallet/test/node_wallet_fixture.h>

#include <addresstype.h>
#include <key.h>
#include <pubkey.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace wallet {
namespace {

class LockOrderTest : public NodeWalletTest
{
protected:
    /** Waits for the future; a wait that outlasts a generous bound means two threads wait for each
     *  other, and neither can be joined: the process ends with the failure. */
    static void AwaitOrDie(std::future<void>& done, const char* what)
    {
        if (done.wait_for(std::chrono::minutes{5}) == std::future_status::ready) return done.get();
        std::fprintf(stderr, "%s did not finish: the threads wait for each other\n", what);
        std::fflush(nullptr);
        std::_Exit(EXIT_FAILURE);
    }
};

TEST_F(LockOrderTest, AddressBookRemovalsRunBesideBlocksAndPoolPayments)
{
    auto wallet{CreateWallet("book")};
    ASSERT_TRUE(wallet) << m_error.original;
    std::vector<OutputDestination> foreign;
    for (int i{0}; i < 8; ++i) foreign.emplace_back(PKHash{CreateRandomPrivateKey(/*compressed=*/true).DerivePublicKey()});
    std::vector<CScript> scripts;
    for (int i{0}; i < 40; ++i) scripts.push_back(NewScript(*wallet));

    std::atomic<bool> mining{true};
    std::atomic<int> removals{0};
    std::atomic<int> refused{0};
    std::packaged_task<void()> remover{[&] {
        while (mining.load()) {
            for (const OutputDestination& dest : foreign) {
                if (!wallet->SetAddressBookEntry(dest, "payee", AddressPurpose::SEND) || !wallet->DelAddressBook(dest)) {
                    ++refused;
                }
                ++removals;
            }
        }
    }};
    std::future<void> removed{remover.get_future()};
    std::thread remover_thread{std::move(remover)};

    // Every payment reaches the pool first and a block next: both notifications write.
    std::vector<CTransactionRef> payments;
    std::packaged_task<void()> miner{[&] {
        for (const CScript& script : scripts) {
            const CTransactionRef payment{m_node->Pay(script, 50'000)};
            if (!m_node->Submit(payment).empty()) throw std::runtime_error("payment refused by the pool");
            m_node->Mine({payment});
            payments.push_back(payment);
        }
    }};
    std::future<void> mined{miner.get_future()};
    std::thread miner_thread{std::move(miner)};

    AwaitOrDie(mined, "mining");
    mining = false;
    AwaitOrDie(removed, "removing");
    miner_thread.join();
    remover_thread.join();

    EXPECT_GT(removals.load(), 0);
    EXPECT_EQ(refused.load(), 0);
    ASSERT_EQ(payments.size(), scripts.size());
    for (const CTransactionRef& payment : payments) {
        EXPECT_TRUE(std::holds_alternative<WalletTxConfirmed>(StateOf(*wallet, payment)));
    }
    for (const OutputDestination& dest : foreign) EXPECT_FALSE(wallet->LookupAddressBookEntry(dest));
}

} // namespace
} // namespace wallet
