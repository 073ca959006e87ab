// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/test/modal_answerer.h>
#include <qt/test/wallet/wallet_model_fixture.h>
#include <qt/test/wallet/wallet_tx_builder.h>
#include <qt/transactiontablemodel.h>

#include <wallet/coincontrol.h>

#include <key_io.h>

#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>

namespace {
// Exercises the wallet model against a fake wallet whose state the tests change directly. Wallet
// notifications are raised by calling the stored callbacks, Drain delivers what was queued for the
// GUI thread, and pollBalanceChanged then decides whether balances are read. Further tests cover
// unlocking, encryption status, address checks, and dialogs that must be answered while a model
// call is still blocked in them. Counters in the fake wallet and signal spies show how often
// something happened, not just that it did.
class WalletModelTest : public WalletModelFixture
{
};

TEST_F(WalletModelTest, TwoNoticesBetweenTicksCauseOneRead)
{
    model->pollBalanceChanged();
    EXPECT_EQ(wallet->balance_reads, 0); // no tip, no notice: no wallet call
    wallet->transaction_fn(uint256::ONE, 0);
    wallet->transaction_fn(uint256::ONE, 1);
    // The notices must be delivered before the poll, or it would find nothing to do.
    Drain();
    model->pollBalanceChanged();
    // The first poll used up the pending check that both notices share, so this one does not read
    // again.
    model->pollBalanceChanged();
    EXPECT_EQ(wallet->balance_reads, 1);
}

TEST_F(WalletModelTest, FailedTryLockKeepsTheForcedCheck)
{
    wallet->transaction_fn(uint256::ONE, 0);
    Drain();
    wallet->busy = true;
    // The wallet cannot be locked now, so the poll gives up without a read and without waiting.
    // The notice must stay pending, or the change to 5 below would go unseen until another notice
    // or tip.
    model->pollBalanceChanged();
    EXPECT_EQ(wallet->balance_reads, 0);
    wallet->busy = false;
    wallet->balances.trusted_balance = 5;
    QSignalSpy changed{model.get(), &WalletModel::balanceChanged};
    model->pollBalanceChanged();
    EXPECT_EQ(wallet->balance_reads, 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model->cachedBalance().trusted_balance, 5);
    // The successful read cleared the pending check.
    model->pollBalanceChanged();
    EXPECT_EQ(wallet->balance_reads, 1);
}

TEST_F(WalletModelTest, NewTipIsAppliedOnlyOnceTheWalletProcessedIt)
{
    QSignalSpy changed{model.get(), &WalletModel::balanceChanged};
    QSignalSpy confirmations{model->transactionTableModel(), &QAbstractItemModel::dataChanged};
    // The tip moves on the client side while the wallet's last_block stays behind. Balances read
    // in that state belong to the old block.
    NewTip(7);
    // The wallet still reports the old block: nothing applied, asked again next tick.
    model->pollBalanceChanged();
    model->pollBalanceChanged();
    EXPECT_EQ(wallet->balance_reads, 2);
    EXPECT_EQ(confirmations.count(), 0);
    // Now the wallet's block matches the model's best block, so the next read can be applied and
    // the tip recorded as processed.
    wallet->last_block = model->bestBlockHash();
    model->pollBalanceChanged();
    EXPECT_EQ(wallet->balance_reads, 3);
    EXPECT_EQ(model->lastBlockProcessed(), wallet->last_block);
    // Equal balances: the tip and the confirmations refresh without a balance signal.
    EXPECT_EQ(changed.count(), 0);
    // Both dataChanged signals come from the single poll above, since the count was still 0 before
    // it.
    EXPECT_EQ(confirmations.count(), 2);
    // With the tip recorded, nothing is left to ask for and the count of reads stays at 3.
    model->pollBalanceChanged();
    EXPECT_EQ(wallet->balance_reads, 3);
}

TEST_F(WalletModelTest, OnlyAmountsCountAsAChange)
{
    QSignalSpy changed{model.get(), &WalletModel::balanceChanged};
    interfaces::WalletBalances balances;
    // The flag on its own is no change, so the cached balances are not replaced and the cached
    // flag stays false.
    balances.has_watch_only = true;
    model->applyBalances(balances);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(model->cachedBalance().has_watch_only);
    // One differing amount replaces the cached balances as a whole, which brings the flag along.
    balances.watch_immature_balance = 1;
    model->applyBalances(balances);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(model->cachedBalance().has_watch_only);
}

TEST_F(WalletModelTest, UnlockSessions)
{
    struct Case {
        bool keys_disabled;
        bool encrypted;
        bool locked;
        bool user_unlocks;
        bool valid;
        bool signal;
        bool locked_after;
    };
    const Case cases[]{
        {true, true, true, false, true, false, true},    // no private keys: valid, never asks
        {false, false, false, false, true, false, false}, // not encrypted
        {false, true, false, false, true, false, false},  // unlocked: valid, no relock
        {false, true, true, true, true, true, true},      // locked, unlocked by the user: relocked after
        {false, true, true, false, false, true, true},    // locked, cancelled: invalid, never locks
    };
    for (const Case& c : cases) {
        wallet->private_keys_disabled = c.keys_disabled;
        // An empty optional stands for a wallet that is not encrypted.
        wallet->passphrase = c.encrypted ? std::optional<SecureString>{"pw"} : std::nullopt;
        wallet->locked = c.locked;
        int asked{0};
        // Plays the user's part. The handler runs inside acquireUnlock, so the wallet is already
        // unlocked, or still locked after a cancel, when the session is created.
        const auto connection{QObject::connect(model.get(), &WalletModel::requireUnlock, [&] {
            ++asked;
            if (c.user_unlocks) model->setLocked(false, "pw");
        })};
        int locks_seen{0};
        {
            // The inner scope ends the session before the lock state is checked: its destructor
            // relocks the wallet if the session was the one that had it unlocked. A wallet that
            // was already unlocked stays so.
            const WalletModel::UnlockSession session{model->acquireUnlock()};
            EXPECT_EQ(session.isValid(), c.valid);
            locks_seen = wallet->locked;
        }
        EXPECT_EQ(asked, c.signal ? 1 : 0);
        EXPECT_EQ(wallet->locked, c.locked_after);
        (void)locks_seen;
        // The handler refers to asked and c of this round. Left connected, it would run in the
        // next round with references to variables that no longer exist.
        QObject::disconnect(connection);
    }
}

TEST_F(WalletModelTest, EncryptionStatusAndItsSignal)
{
    QSignalSpy changed{model.get(), &WalletModel::encryptionStatusChanged};
    EXPECT_EQ(model->encryptionStatus(), WalletModel::NotEncrypted);
    // A notice without a real change of status emits nothing, because the model compares with the
    // status it last announced.
    wallet->status_fn();
    Drain();
    EXPECT_EQ(changed.count(), 0);
    ASSERT_EQ(model->encryptWithPassphrase("secret"), wallet::PassphraseOutcome::DONE);
    // The status is read from the wallet itself and is right before any notice arrives. The signal
    // needs the notice and its delivery.
    EXPECT_EQ(model->encryptionStatus(), WalletModel::EncryptedLocked);
    wallet->status_fn();
    Drain();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(model->setLocked(false, "wrong"));
    EXPECT_TRUE(model->setLocked(false, "secret"));
    EXPECT_EQ(model->encryptionStatus(), WalletModel::EncryptedUnlocked);
    EXPECT_EQ(model->replacePassphrase("secret", "new"), wallet::PassphraseOutcome::DONE);
    // Changing the fake wallet directly turns it into one without private keys, and the next query
    // shows it at once.
    wallet->passphrase.reset();
    wallet->private_keys_disabled = true;
    EXPECT_EQ(model->encryptionStatus(), WalletModel::NoPrivateKeys);
}

TEST_F(WalletModelTest, SpendableBalanceCountsWatchOnlyOnlyWithoutKeys)
{
    interfaces::WalletBalances balances;
    balances.trusted_balance = 100;
    balances.watch_trusted_balance = 20;
    balances.has_watch_only = true;
    model->applyBalances(balances);
    EXPECT_EQ(model->spendableBalance(nullptr), 100);
    // Without private keys the watch-only amount counts as spendable: 100 + 20 = 120. With keys it
    // is left out.
    wallet->private_keys_disabled = true;
    EXPECT_EQ(model->spendableBalance(nullptr), 120);
    // A coin control with no inputs selected gives the same result as a null one.
    wallet::CoinControl control;
    EXPECT_EQ(model->spendableBalance(&control), 120);
    // One selected input makes the cached total useless, so the wallet is asked for the amount
    // instead.
    control.SelectInput(COutPoint{Txid::FromUint256(uint256::ONE), 0});
    EXPECT_EQ(model->spendableBalance(&control), 0); // the fake wallet's answer for pre-selected inputs
}

TEST_F(WalletModelTest, NotificationsArriveOnTheGuiThread)
{
    QSignalSpy progress{model.get(), &WalletModel::showProgress};
    QSignalSpy watch_only{model.get(), &WalletModel::notifyWatchonlyChanged};
    QSignalSpy unload{model.get(), &WalletModel::unload};
    QSignalSpy addresses{model.get(), &WalletModel::canGetAddressesChanged};
    // The callbacks may come from another thread, so the model queues these two and the spies see
    // nothing until Drain has run.
    wallet->progress_fn("Rescanning…", 40);
    wallet->watch_only_fn(true);
    EXPECT_EQ(progress.count(), 0); // queued
    Drain();
    ASSERT_EQ(progress.count(), 1);
    EXPECT_EQ(progress[0][0].toString(), "Rescanning…");
    EXPECT_EQ(progress[0][1].toInt(), 40);
    // The model's own flag is updated by the same delivery that emits the signal.
    EXPECT_TRUE(model->haveWatchOnly());
    EXPECT_EQ(watch_only.count(), 1);
    // Raised on the GUI thread itself, these run at once.
    wallet->unload_fn();
    wallet->availability_fn();
    EXPECT_EQ(unload.count(), 1);
    EXPECT_EQ(addresses.count(), 1);
}

TEST_F(WalletModelTest, WithoutAClientModelOnlyNoticesCauseReads)
{
    // Without a client model there is no best block to compare with, so the hash is null and a
    // poll cannot notice a new tip. A transaction notice still forces a read.
    model->attachClientModel(nullptr);
    EXPECT_TRUE(model->bestBlockHash().IsNull());
    model->pollBalanceChanged();
    EXPECT_EQ(wallet->balance_reads, 0);
    wallet->transaction_fn(uint256::ONE, 0);
    Drain();
    model->pollBalanceChanged();
    EXPECT_EQ(wallet->balance_reads, 1);
}

TEST_F(WalletModelTest, NamesAndAddresses)
{
    // walletName passes the empty name through, while displayName replaces it with a text that can
    // be shown.
    wallet->name = "";
    EXPECT_EQ(model->walletName(), "");
    EXPECT_FALSE(model->displayName().isEmpty());
    // The model takes the name from the wallet when asked, so the new name appears without any
    // notice.
    wallet->name = "savings";
    EXPECT_EQ(model->displayName(), "savings");
    EXPECT_FALSE(WalletModel::isValidAddress("not an address"));
}
} // namespace

#include <qt/test/wallet/wallet_tx_builder.h>

#include <key_io.h>

namespace {
TEST_F(WalletModelTest, AddressReuseChecks)
{
    const QString used{QString::fromStdString(DestinationToAddress(KeyHashDest(1)))};
    const QString fresh{QString::fromStdString(DestinationToAddress(KeyHashDest(2)))};
    // Marks the first address as used in the fake wallet. The transaction added below serves the
    // search by output instead.
    wallet->used.insert(used.toStdString());
    WalletTxBuilder b;
    // Output 0 pays the fresh address and output 1 the used one, so a search for the used address
    // must report index 1.
    b.Input(0).Output(5, KeyHashDest(2), 2, 2).Output(7, KeyHashDest(1), 2, 2);
    wallet->Add(b.wtx);

    const VessaroAddressUnusedInWalletValidator validator{*model};
    for (const QString& address : {used, fresh, QString{"no address"}, QString{}}) {
        // validate takes its text by reference and may rewrite it, hence the copy and the
        // comparison with the original afterwards.
        QString text{address};
        int pos{0};
        const QValidator::State state{validator.validate(text, pos)};
        // A used address is the one reason for Invalid. Text that is no address, and empty text,
        // have to remain acceptable here so that typing is not blocked.
        EXPECT_EQ(state == QValidator::Invalid, model->isAnyAddressUsed({address}));
        EXPECT_NE(state, QValidator::Intermediate);
        EXPECT_EQ(text, address);
    }
    int calls{0};
    // An empty list of addresses finds nothing and does not call back.
    EXPECT_FALSE(model->findAddressUsage({}, [&](const QString&, const interfaces::WalletTx&, uint32_t) { ++calls; }));
    EXPECT_EQ(calls, 0);
    std::vector<std::pair<QString, uint32_t>> found;
    EXPECT_TRUE(model->findAddressUsage({used}, [&](const QString& address, const interfaces::WalletTx&, uint32_t n) {
        found.emplace_back(address, n);
    }));
    EXPECT_EQ(found, (std::vector<std::pair<QString, uint32_t>>{{used, 1}}));
}
} // namespace

namespace {
TEST_F(WalletModelTest, ShowingAnAddressOnTheSignerReportsItsFailures)
{
    const std::string address{DestinationToAddress(KeyHashDest(1))};
    {
        // Shown: no box.
        ModalAnswerer answerer;
        model->showAddressOnSigner(address);
        EXPECT_TRUE(answerer.texts().isEmpty());
    }
    // The two ways to fail lead to different boxes: a returned error gives a warning, a thrown
    // exception a critical one.
    const std::vector<std::pair<std::function<util::Result<void>()>, QString>> failures{
        {[]() -> util::Result<void> { return util::Error{Untranslated("Signer did not respond")}; }, "Signer error"},
        {[]() -> util::Result<void> { throw std::runtime_error("signer process failed"); }, "Can't display address"},
    };
    for (const auto& [answer, title] : failures) {
        wallet->on_show_address = answer;
        QString seen_title, seen_text;
        QMessageBox::Icon icon{QMessageBox::NoIcon};
        // Must be queued before the call, which blocks in the box's own event loop. The timer
        // fires inside that loop, reads the box and closes it so that the call can return.
        QTimer::singleShot(0, [&] {
            auto* box{qobject_cast<QMessageBox*>(QApplication::activeModalWidget())};
            ASSERT_NE(box, nullptr);
            seen_title = box->windowTitle();
            seen_text = box->text();
            icon = box->icon();
            box->accept();
        });
        model->showAddressOnSigner(address);
        EXPECT_EQ(seen_title, title);
        EXPECT_EQ(seen_text, title == "Signer error" ? "Signer did not respond" : "signer process failed");
        EXPECT_EQ(icon, title == "Signer error" ? QMessageBox::Warning : QMessageBox::Critical);
    }
}
} // namespace

namespace {
TEST_F(WalletModelTest, FeeBumpsThatCannotBeDraftedSignedOrCommitted)
{
    // The draft succeeds, so the confirmation box appears and each later stage can be made to fail
    // in turn.
    wallet->bump_drafted = true;
    // Removes the waiting time before the confirmation can be answered.
    model->m_fee_bump_confirm_delay = 0;
    uint256 new_txid;
    // Gives the same answer to the boxes of one attempt. The first has to be the confirmation; the
    // title and text of the second are returned. value() yields an empty string when no second box
    // appeared, so the comparison fails instead of the index.
    const auto bump = [&](int button) {
        ModalAnswerer answerer{button};
        EXPECT_FALSE(model->bumpTransactionFee(uint256::ONE, new_txid));
        EXPECT_EQ(answerer.titles().value(0), "Confirm fee bump");
        return std::make_pair(answerer.titles().value(1), answerer.texts().value(1));
    };
    EXPECT_EQ(bump(QMessageBox::Yes), std::make_pair(QString{"Fee bump error"}, QString{"Can't sign transaction."}));
    // Signing now works and the attempt gets as far as the commit, which fails.
    wallet->bump_signs = true;
    EXPECT_EQ(bump(QMessageBox::Yes),
              std::make_pair(QString{"Fee bump error"},
                             QString{"Could not commit transaction<br />(Transaction has been mined, or is conflicted "
                                     "with a mined transaction)"}));
    // Without keys the box offers the unsigned draft; a draft the wallet cannot fill is refused.
    wallet->private_keys_disabled = true;
    // Makes filling the draft fail with an error value, so Save cannot produce a draft.
    wallet->on_fill = [](bool, PartiallySignedTransaction&, bool&) -> std::optional<common::PSBTError> {
        return common::PSBTError::INPUTS_MISSING_OR_SPENT;
    };
    EXPECT_EQ(bump(QMessageBox::Save), std::make_pair(QString{"Fee bump error"}, QString{"Can't draft transaction."}));
    // None of the three failed attempts may write to the caller's transaction id.
    EXPECT_TRUE(new_txid.IsNull());
}
} // namespace
