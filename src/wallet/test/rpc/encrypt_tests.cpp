// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/server.h>
#include <support/allocators/secure.h>
#include <sync.h>
#include <univalue.h>
#include <util/time.h>
#include <wallet/rpc/encrypt.h>
#include <wallet/test/rpc/rpc_test_util.h>
#include <wallet/test/util.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <gtest/gtest.h>

#include <array>
#include <barrier>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wallet {
namespace {

// Drives the wallet commands that encrypt, unlock, lock and change a passphrase, and checks their
// answers, their exact error texts and which refusal wins when several apply. A test makes a
// wallet, calls commands on it by wallet name, then compares the lock state, `m_relock_time` and
// the timers kept by `TimerChain`. A kept timer runs only when the test runs it, and the node
// clock stands still until `SetMockTime` moves it, so each relock time is an exact sum such as NOW
// + 60. The later tests add competing threads and databases that refuse writes or rewrites.
constexpr int64_t NOW{1'700'000'000};
const std::string PASSPHRASE{"correct horse"};

/** A chain that keeps the RPC timers a test fires by hand, or hands them to the real timer table. */
class TimerChain : public TestChain
{
public:
    // `seconds` is the delay that was asked for, counted from the call, not a point on the node
    // clock.
    struct Timer {
        std::function<void()> fn;
        int64_t seconds;
    };
    // A timer set under a name already in the map replaces the earlier one, so a second unlock of
    // the same wallet leaves one entry, with the newer callback and delay.
    void rpcRunLater(const std::string& name, std::function<void()> fn, int64_t seconds) override
    {
        // With the flag set nothing is kept here, and an exception from the real timer table
        // passes straight on to the command.
        if (use_rpc_timers) return RPCRunLater(name, std::move(fn), seconds);
        timers[name] = Timer{std::move(fn), seconds};
    }
    /** Runs and removes the timer `name`; false when there is none. */
    bool Fire(const std::string& name)
    {
        const auto it{timers.find(name)};
        if (it == timers.end()) return false;
        // The callback is moved out and its entry erased before it runs, because it may set timers
        // itself. An entry it adds, even under the same name, then survives, and no iterator is
        // used after the map has changed.
        const Timer timer{std::move(it->second)};
        timers.erase(it);
        timer.fn();
        return true;
    }

    bool use_rpc_timers{false};
    std::map<std::string, Timer> timers;
};

class EncryptCommandTest : public WalletRpcCommandTest
{
protected:
    void SetUp() override
    {
        WalletRpcCommandTest::SetUp();
        // This must come before a wallet is made: a wallet is handed the chain pointer when it is
        // constructed, so one built earlier would set its timers elsewhere.
        m_chain = &m_timer_chain;
        SetMockTime(NOW);
    }
    // The mock clock is global, so it is released here and does not leak into the tests that run
    // next.
    void TearDown() override
    {
        SetMockTime(0);
        WalletRpcCommandTest::TearDown();
    }
    // Encrypting leaves the wallet locked, so a test starts from a locked wallet with no relock
    // time. The passphrase is copied into a `SecureString` because that is the type the wallet
    // takes.
    std::shared_ptr<CWallet> Encrypted(const std::string& name = "w")
    {
        std::unique_ptr<CWallet> wallet{MakeDescriptorWallet(name)};
        SecureString passphrase{PASSPHRASE.begin(), PASSPHRASE.end()};
        EXPECT_TRUE(wallet->EncryptWithPassphrase(passphrase));
        return Add(std::move(wallet));
    }
    // Reads the field under the wallet mutex. Zero means that no relock is due, which is the state
    // after a lock or a failed unlock.
    static int64_t RelockTime(const CWallet& wallet) { return WITH_LOCK(wallet.m_wallet_mutex, return wallet.m_relock_time); }

    TimerChain m_timer_chain;
};

TEST_F(EncryptCommandTest, UnlockSetsTheRelockTimeOnTheNodeClockWithTheClamp)
{
    const std::shared_ptr<CWallet> wallet{Encrypted()};
    ASSERT_TRUE(wallet->IsWalletLocked());
    EXPECT_TRUE(Call("w", "walletpassphrase", {PASSPHRASE, 60}).isNull());
    EXPECT_FALSE(wallet->IsWalletLocked());
    EXPECT_EQ(RelockTime(*wallet), NOW + 60);
    ASSERT_TRUE(m_timer_chain.timers.contains("lockwallet(w)"));
    EXPECT_EQ(m_timer_chain.timers.at("lockwallet(w)").seconds, 60);

    // The wallet is still unlocked here, and unlocking again is allowed. The 200'000'000 seconds
    // asked for are cut to 100'000'000, and the cut value must reach the relock time, the timer
    // delay and `unlocked_until` alike: 1'700'000'000 + 100'000'000 = 1'800'000'000.
    EXPECT_EQ(Error("w", "walletpassphrase", {PASSPHRASE, 200'000'000}), "ok");
    EXPECT_EQ(RelockTime(*wallet), NOW + 100'000'000);
    EXPECT_EQ(m_timer_chain.timers.at("lockwallet(w)").seconds, 100'000'000);
    EXPECT_EQ(Call("w", "getwalletinfo")["unlocked_until"].get_int64(), NOW + 100'000'000);
}

TEST_F(EncryptCommandTest, UnlockChecksComeInTheirOrder)
{
    Add(MakeDescriptorWallet("plain"));
    const std::string unencrypted{"-15: Error: running with an unencrypted wallet, but walletpassphrase was called."};
    // The arguments break two more rules, an empty passphrase and a negative timeout, so this
    // answer shows that the encryption state is looked at before either of them.
    EXPECT_EQ(Error("plain", "walletpassphrase", {"", -1}), unencrypted);
    EXPECT_EQ(Error("plain", "walletpassphrase", {PASSPHRASE, 10}), unencrypted);
    EXPECT_EQ(Error("plain", "walletlock"),
              "-15: Error: running with an unencrypted wallet, but walletlock was called.");
    EXPECT_EQ(Error("plain", "walletpassphrasechange", {"a", "b"}),
              "-15: Error: running with an unencrypted wallet, but walletpassphrasechange was called.");

    const std::shared_ptr<CWallet> wallet{Encrypted()};
    // Both arguments are bad again, now on an encrypted wallet: the timeout is reported first, and
    // the empty passphrase only once the timeout is valid.
    EXPECT_EQ(Error("w", "walletpassphrase", {"", -1}), "-8: Timeout cannot be negative.");
    EXPECT_EQ(Error("w", "walletpassphrase", {"", 10}), "-8: passphrase cannot be empty");
    EXPECT_EQ(Error("w", "walletpassphrase", {"wrong", 10}), "-14: Error: The wallet passphrase entered was incorrect.");
    // The explicit length 2 is needed because a string built from a plain literal would end at the
    // NUL. The result is the 13 right characters followed by a NUL and an "x", 15 bytes in all.
    const std::string with_nul{PASSPHRASE + std::string{"\0x", 2}};
    EXPECT_TRUE(Error("w", "walletpassphrase", {with_nul, 10})
                    .starts_with("-14: Error: The wallet passphrase entered is incorrect. It contains a null character"));
    // A pass phrase is used whole: everything before the NUL byte alone does not unlock either way.
    EXPECT_TRUE(wallet->IsWalletLocked());
    // None of the refused calls may leave a trace: a timer or relock time set before the
    // passphrase was checked would show up here.
    EXPECT_TRUE(m_timer_chain.timers.empty());
    EXPECT_EQ(RelockTime(*wallet), 0);
}

TEST_F(EncryptCommandTest, ThePassphraseIsStretchedWithoutTheWalletLock)
{
    const std::shared_ptr<CWallet> wallet{Encrypted()};
    // Block notifications and other wallet work take the wallet lock: they must not wait for the
    // stretching, right or wrong passphrase alike.
    std::vector<bool> free;
    // The probe adds an entry to `free` for each stretching, true when the wallet lock could be
    // had at that moment. Comparing with a vector of one true therefore checks two things: the
    // lock was free, and the key was stretched once for the call.
    ProbeWalletLockWhileStretching(*wallet, free);
    EXPECT_EQ(Error("w", "walletpassphrase", {"wrong", 10}), "-14: Error: The wallet passphrase entered was incorrect.");
    EXPECT_EQ(free, std::vector<bool>{true});
    EXPECT_TRUE(wallet->IsWalletLocked());
    EXPECT_EQ(RelockTime(*wallet), 0);

    // The probe keeps writing to the same vector, so the entry of the wrong passphrase has to go
    // before the next call is judged.
    free.clear();
    EXPECT_TRUE(Call("w", "walletpassphrase", {PASSPHRASE, 60}).isNull());
    EXPECT_EQ(free, std::vector<bool>{true});
    EXPECT_FALSE(wallet->IsWalletLocked());
    EXPECT_EQ(RelockTime(*wallet), NOW + 60);
    EXPECT_EQ(m_timer_chain.timers.at("lockwallet(w)").seconds, 60);
    // The hook refers to the local `free`, which is destroyed before `wallet`, so it is taken off
    // while both still exist.
    wallet->m_before_stretching = nullptr;
}

// A relock task remembers the relock time it was made for and acts only while the wallet still has
// that same time. The test runs callbacks out of turn to show that a task whose time was replaced,
// or whose wallet is gone, changes nothing.
TEST_F(EncryptCommandTest, RelockTasksThatWereSupersededOrOutlivedTheirWalletDoNothing)
{
    const std::shared_ptr<CWallet> wallet{Encrypted()};
    Call("w", "walletpassphrase", {PASSPHRASE, 100});
    // This is a copy, since the next unlock overwrites the map entry of the same name. It belongs
    // to relock time NOW + 100, while the second unlock sets NOW + 5 + 10 = NOW + 15.
    const std::function<void()> first{m_timer_chain.timers.at("lockwallet(w)").fn};
    SetMockTime(NOW + 5);
    Call("w", "walletpassphrase", {PASSPHRASE, 10});
    first();
    EXPECT_FALSE(wallet->IsWalletLocked()) << "the first task was superseded by the second unlock";
    // The clock still reads NOW + 5 when this locks the wallet: the task compares relock times and
    // does not check that its time has come.
    EXPECT_TRUE(m_timer_chain.Fire("lockwallet(w)"));
    EXPECT_TRUE(wallet->IsWalletLocked());
    EXPECT_EQ(RelockTime(*wallet), 0);

    // walletlock leaves the timer pending; it finds its time gone and leaves a later unlock alone.
    Call("w", "walletpassphrase", {PASSPHRASE, 10});
    const std::function<void()> stale{m_timer_chain.timers.at("lockwallet(w)").fn};
    Call("w", "walletlock");
    EXPECT_TRUE(wallet->IsWalletLocked());
    // The clock has to move here. The stale task belongs to NOW + 15, and unlocking for 10 seconds
    // at NOW + 5 again would give the same time, so the task would rightly lock the wallet. One
    // second later the new time is NOW + 16 and the two differ.
    SetMockTime(NOW + 6);
    Call("w", "walletpassphrase", {PASSPHRASE, 10});
    stale();
    EXPECT_FALSE(wallet->IsWalletLocked());

    // A task holds no reference: once the wallet is gone it finds nothing to lock.
    const int64_t current{RelockTime(*wallet)};
    // Declared outside the block so that it outlives `other`. After the removal from the context
    // and the end of the block no owner is left, which the `expired` check confirms before the
    // task is tried.
    std::weak_ptr<CWallet> unloaded;
    {
        std::shared_ptr<CWallet> other{Encrypted("other")};
        unloaded = other;
        std::vector<bilingual_str> warnings;
        ASSERT_TRUE(RemoveWalletFromContext(m_context, other, std::nullopt, warnings));
    }
    EXPECT_TRUE(unloaded.expired());
    EXPECT_EQ(WalletRelockTask(unloaded, current).TryRelock(), WalletRelockTask::Outcome::WALLET_GONE);
    // The same relock time with a living wallet does lock it, so the outcome above came from the
    // missing wallet and not from the time.
    EXPECT_EQ(WalletRelockTask(wallet, current).TryRelock(), WalletRelockTask::Outcome::LOCKED);
    EXPECT_TRUE(wallet->IsWalletLocked());
}

TEST_F(EncryptCommandTest, ARelockMeetingABusyWalletReturnsAtOnceAndTriesAgainOnItsOwnTimer)
{
    const std::shared_ptr<CWallet> wallet{Encrypted()};
    Call("w", "walletpassphrase", {PASSPHRASE, 2});
    // A rescan holds the master-key mutex for its whole run; the relock runs on the event loop.
    std::promise<void> held, release;
    // The mutex is held by another thread so that the relock, run on this one, meets a lock it
    // does not own. `held` reports that the mutex is taken, and firing before that could let the
    // relock win; `release` lets the holder go.
    std::thread holder{[&] {
        LOCK(wallet->m_master_key_mutex);
        held.set_value();
        release.get_future().wait();
    }};
    held.get_future().wait();
    // True says only that the timer existed and ran. The relock itself failed, as the next checks
    // show: the wallet is still open and a retry is due in one second.
    EXPECT_TRUE(m_timer_chain.Fire("lockwallet(w)"));
    EXPECT_FALSE(wallet->IsWalletLocked());
    ASSERT_TRUE(m_timer_chain.timers.contains("lockwallet(w)#1"));
    EXPECT_EQ(m_timer_chain.timers.at("lockwallet(w)#1").seconds, 1);
    // Still busy: the next attempt goes to the other retry timer, never to the one running.
    EXPECT_TRUE(m_timer_chain.Fire("lockwallet(w)#1"));
    ASSERT_TRUE(m_timer_chain.timers.contains("lockwallet(w)#2"));
    EXPECT_FALSE(m_timer_chain.timers.contains("lockwallet(w)#1"));
    release.set_value();
    // `set_value` merely allows the holder to go on. Only after the join is the mutex surely free,
    // so that the last retry cannot meet it busy.
    holder.join();
    EXPECT_TRUE(m_timer_chain.Fire("lockwallet(w)#2"));
    EXPECT_TRUE(wallet->IsWalletLocked());
    EXPECT_EQ(RelockTime(*wallet), 0);
    EXPECT_TRUE(m_timer_chain.timers.empty());

    // The wallet lock busy counts the same; a retry of a superseded unlock still does nothing.
    Call("w", "walletpassphrase", {PASSPHRASE, 2});
    // This is NOW + 2, the time both tasks below are built with. The unlock at NOW + 30 for 50
    // seconds moves the wallet to NOW + 80, so the later task no longer matches.
    const int64_t first_time{RelockTime(*wallet)};
    {
        std::promise<void> wallet_held, wallet_release;
        std::thread other{[&] {
            LOCK(wallet->m_wallet_mutex);
            wallet_held.set_value();
            wallet_release.get_future().wait();
        }};
        wallet_held.get_future().wait();
        EXPECT_EQ(WalletRelockTask(wallet, first_time).TryRelock(), WalletRelockTask::Outcome::BUSY);
        wallet_release.set_value();
        other.join();
    }
    SetMockTime(NOW + 30);
    Call("w", "walletpassphrase", {PASSPHRASE, 50});
    EXPECT_EQ(WalletRelockTask(wallet, first_time, 1).TryRelock(), WalletRelockTask::Outcome::SUPERSEDED);
    EXPECT_FALSE(wallet->IsWalletLocked());
}

// The passphrase is right, so the failure comes from setting the timer. An unlock without a timer
// would never end by itself, hence the wallet must be locked again and its relock time back at
// zero when the error is returned.
TEST_F(EncryptCommandTest, WithoutATimerBackendTheUnlockIsUndone)
{
    const std::shared_ptr<CWallet> wallet{Encrypted()};
    m_timer_chain.use_rpc_timers = true;
    EXPECT_EQ(Error("w", "walletpassphrase", {PASSPHRASE, 60}), "-32603: No timer handler registered for RPC");
    EXPECT_TRUE(wallet->IsWalletLocked());
    EXPECT_EQ(RelockTime(*wallet), 0);
    EXPECT_EQ(Call("w", "getwalletinfo")["unlocked_until"].get_int64(), 0);
}

TEST_F(EncryptCommandTest, EncryptionAndPassphraseChangeRefusalsInTheirOrder)
{
    auto watch_only{OpenWallet("watch")};
    ASSERT_EQ(watch_only->LoadWallet(), WalletLoadResult::RESULT_OK);
    watch_only->InitWalletFlags(WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    Add(std::move(watch_only));
    // The empty passphrase would be refused too, so this shows that the lack of private keys is
    // reported first.
    EXPECT_EQ(Error("watch", "encryptwallet", {""}),
              "-16: Error: wallet does not contain private keys, nothing to encrypt.");

    const std::shared_ptr<CWallet> plain{Add(MakeDescriptorWallet("plain"))};
    EXPECT_EQ(Error("plain", "encryptwallet", {""}), "-8: passphrase cannot be empty");
    {
        // The reservation lasts as long as this object. The block ends it, which is why the same
        // `encryptwallet` call succeeds right after.
        WalletRescanReserver reserver{*plain};
        ASSERT_TRUE(reserver.TryReserve(/*with_passphrase=*/true));
        EXPECT_EQ(Error("plain", "encryptwallet", {PASSPHRASE}),
                  "-4: Error: the wallet is currently being used to rescan the blockchain for related transactions. "
                  "Please call `abortrescan` before encrypting the wallet.");
    }
    EXPECT_EQ(Call("plain", "encryptwallet", {PASSPHRASE}).get_str(),
              "wallet encrypted; The keypool has been flushed and a new HD seed was generated. You need to make a new "
              "backup with the backupwallet RPC.");
    EXPECT_TRUE(plain->IsWalletLocked());
    EXPECT_EQ(Error("plain", "encryptwallet", {""}),
              "-15: Error: running with an encrypted wallet, but encryptwallet was called.");

    {
        WalletRescanReserver reserver{*plain};
        ASSERT_TRUE(reserver.TryReserve(/*with_passphrase=*/true));
        const std::string prefix{"-4: Error: the wallet is currently being used to rescan the blockchain for related "
                                 "transactions. Please call `abortrescan` before "};
        // Both passphrases are empty, yet the rescan is what gets reported: it is checked before
        // the arguments.
        EXPECT_EQ(Error("plain", "walletpassphrasechange", {"", ""}), prefix + "changing the passphrase.");
        EXPECT_EQ(Error("plain", "walletlock"), prefix + "locking the wallet.");
        // Unlocking is not refused during such a rescan.
        EXPECT_EQ(Error("plain", "walletpassphrase", {PASSPHRASE, 10}), "ok");
    }
    EXPECT_EQ(Error("plain", "walletpassphrasechange", {PASSPHRASE, ""}), "-8: passphrase cannot be empty");
    // A NUL byte in the new pass phrase is kept: only the whole text unlocks afterwards.
    const std::string with_nul{std::string{"new\0one", 7}};
    EXPECT_EQ(Error("plain", "walletpassphrasechange", {PASSPHRASE, with_nul}), "ok");
    // This relies on the unlock made inside the block above: the wallet was open when its
    // passphrase was changed.
    EXPECT_FALSE(plain->IsWalletLocked()) << "an unlocked wallet stays unlocked";
    Call("plain", "walletlock");
    EXPECT_EQ(Error("plain", "walletpassphrase", {"new", 10}), "-14: Error: The wallet passphrase entered was incorrect.");
    EXPECT_EQ(Error("plain", "walletpassphrase", {with_nul, 10}), "ok");
    // A wrong old pass phrase leaves the wallet locked, even when it was unlocked.
    EXPECT_EQ(Error("plain", "walletpassphrasechange", {"wrong", "other"}),
              "-14: Error: The wallet passphrase entered was incorrect.");
    EXPECT_TRUE(plain->IsWalletLocked());
    EXPECT_TRUE(Error("plain", "walletpassphrasechange", {std::string{"x\0", 2}, "other"})
                    .starts_with("-14: Error: The old wallet passphrase entered is incorrect. It contains a null"));
}

TEST_F(EncryptCommandTest, ARefusedRewriteIsInTheAnswerAndTheChangeStands)
{
    // The two commands report a refused rewrite differently. Encryption returns its normal text
    // with a warning added, while the passphrase change throws error -4 although the new
    // passphrase is already in force.
    const std::string encrypted{"wallet encrypted; The keypool has been flushed and a new HD seed was generated. You "
                                "need to make a new backup with the backupwallet RPC. Warning: the wallet file could "
                                "not be rewritten: keys from before the encryption may remain in it unencrypted."};
    const std::string changed{"-4: Passphrase changed, but the wallet file could not be rewritten: the master key "
                              "under the old passphrase may remain in it."};
    for (const auto& [name, format] : WritableDatabaseFormats()) {
        SCOPED_TRACE(name);
        RewriteRefusingDatabase* refusing;
        const std::shared_ptr<CWallet> wallet{Add(MakeRewriteRefusingWallet(name, format, refusing))};
        RewriteRefusingDatabase& db{*refusing};
        ASSERT_EQ(wallet->GetWalletDatabase().FormatName(), name);

        // Each command twice at once, the text answer or the "code: message" of each: one of the two
        // takes effect, the other is refused by the state the first one left.
        const auto twice{[&](const std::string& command, const std::array<std::vector<UniValue>, 2>& args) {
            // Neither thread calls the command before both have arrived, which makes the two calls
            // overlap as far as possible.
            std::barrier start{2};
            std::array<std::string, 2> outcomes;
            std::vector<std::thread> threads;
            for (size_t i = 0; i < 2; ++i) {
                // `i` is captured by value because the loop goes on changing it. Each thread
                // writes only its own element of `outcomes`, so no lock is needed, and the joins
                // below end both threads before the locals they refer to go away.
                threads.emplace_back([&, i] {
                    start.arrive_and_wait();
                    UniValue answer;
                    outcomes[i] = ErrorOf([&] { answer = Call(name, command, args[i]); });
                    // A text answer replaces the "ok" of `ErrorOf`. After an error `answer` is
                    // still null and the "code: message" stays; a null answer without an error
                    // stays "ok".
                    if (answer.isStr()) outcomes[i] = answer.get_str();
                });
            }
            for (std::thread& t : threads) t.join();
            return outcomes;
        }};
        const auto encryptions{twice("encryptwallet", {{{"one"}, {"two"}}})};
        // Either thread may win. If the first outcome is not the success text the second is taken
        // as the winner, and the next check fails if that one did not succeed either.
        const size_t encrypted_by{encryptions[0] == encrypted ? 0u : 1u};
        EXPECT_EQ(encryptions[encrypted_by], encrypted);
        // The other one finds the wallet encrypted, before or after it took the wallet's locks.
        EXPECT_TRUE(encryptions[1 - encrypted_by].starts_with("-15: ") ||
                    encryptions[1 - encrypted_by] == "-16: Error: Failed to encrypt the wallet.")
            << encryptions[1 - encrypted_by];
        const std::string first{encrypted_by == 0 ? "one" : "two"};

        // Both threads give the same old passphrase, the one that won above. The first change
        // makes it invalid, so the slower call is refused as a wrong passphrase.
        const auto changes{twice("walletpassphrasechange", {{{first, "new one"}, {first, "new two"}}})};
        const size_t changed_by{changes[0] == changed ? 0u : 1u};
        EXPECT_EQ(changes[changed_by], changed);
        EXPECT_EQ(changes[1 - changed_by], "-14: Error: The wallet passphrase entered was incorrect.");
        // One refusal comes from the encryption and one from the change. The two losing calls must
        // not have reached the rewrite, or the count would be higher.
        EXPECT_EQ(db.refused.load(), 2);

        // The change stands: only its passphrase opens the wallet.
        const std::string second{changed_by == 0 ? "new one" : "new two"};
        EXPECT_EQ(Error(name, "walletpassphrase", {first, 10}), "-14: Error: The wallet passphrase entered was incorrect.");
        EXPECT_EQ(Error(name, "walletpassphrase", {second, 10}), "ok");
        // A change whose rewrite goes through answers null again.
        db.refuse_rewrite = false;
        EXPECT_TRUE(Call(name, "walletpassphrasechange", {second, "third"}).isNull());
        EXPECT_EQ(Error(name, "walletpassphrase", {"third", 10}), "ok");
    }
}

// The old passphrase given is right and only the storing fails, so the command must answer -4 and
// not the -14 of a wrong passphrase, and must keep the old passphrase working.
TEST_F(EncryptCommandTest, ANewPassphraseThatCannotBeStoredIsNotCalledWrong)
{
    for (const auto& [name, format] : WritableDatabaseFormats()) {
        SCOPED_TRACE(name);
        auto owned{std::make_unique<FailingWritesDatabase>(OpenWalletFormat(m_dir / PathFromUtf8String(name), format))};
        // Taken before `owned` is moved into the wallet. Moving the pointer does not move the
        // database, so the reference stays good while the wallet lives.
        FailingWritesDatabase& db{*owned};
        auto made{std::make_unique<CWallet>(m_chain, name, std::move(owned))};
        made->m_keypool_target = KEYPOOL_TARGET;
        SetupTestDescriptors(*made);
        const std::shared_ptr<CWallet> wallet{Add(std::move(made))};
        ASSERT_TRUE(Call(name, "encryptwallet", {"old"}).isStr());
        // The change's first write is the new "mkey" record.
        db.changes = 0;
        // The count was reset just above because `encryptwallet` has already written records; from
        // zero, number 1 is the first write of the passphrase change.
        db.fail_at = 1;
        EXPECT_EQ(Error(name, "walletpassphrasechange", {"old", "new"}),
                  "-4: Error: the new passphrase could not be stored; the old passphrase stays in force.");
        db.fail_at = 0;
        EXPECT_EQ(Error(name, "walletpassphrasechange", {"wrong", "new"}),
                  "-14: Error: The wallet passphrase entered was incorrect.");
        // Asks the wallet directly: the failed change must not have put the new key in memory
        // either, or "new" would open it here.
        EXPECT_FALSE(wallet->UnlockWithPassphrase("new"));
        EXPECT_TRUE(wallet->UnlockWithPassphrase("old"));
    }
}

} // namespace
} // namespace wallet
