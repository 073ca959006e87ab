// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_WALLETCONTROLLERACTIVITY_H
#define VESSARO_QT_WALLETCONTROLLERACTIVITY_H

#include <qt/guiutil.h>
#include <qt/threadhandoffs.h>
#include <support/allocators/secure.h>
#include <util/fs.h>
#include <util/translation.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class AskPassphraseDialog;
class CreateWalletDialog;
class QProgressDialog;
class QWidget;
class WalletController;
class WalletModel;
namespace interfaces {
class Wallet;
} // namespace interfaces

/** One slow wallet operation: a busy dialog, the work on the controller's thread, the outcome
 *  reported on the GUI thread; it deletes itself when finished. */
class WalletControllerActivity : public QObject
{
    Q_OBJECT

public:
    WalletControllerActivity(WalletController* wallet_controller, QWidget* parent_widget);

Q_SIGNALS:
    void finished();

protected:
    void showBusyDialog(const QString& title, const QString& text, bool minimized = false);
    //! Takes the busy dialog away before a box of the outcome opens. The dialog shows itself only
    //! on a later pass of the event loop; an outcome that comes first would otherwise open its box
    //! under a busy dialog that then appears on top of it, application-modal, and that nothing closes
    //! while the box waits for an answer nobody can give.
    void closeBusyDialog();
    //! The text of a failure raised in the work, reported as an escaped exception of the activity's class.
    bilingual_str reportedFailure(std::exception_ptr error) const;
    //! The model of a wallet the loader handed over, made on the controller's thread; none when
    //! the wallet interface cannot read the wallet (a record whose amounts no sum can hold, say),
    //! and then `error` says why and the wallet is unloaded: nothing but RPC would reach it, and no
    //! other way of opening a wallet leaves one loaded without a model. No other wallet's model
    //! depends on it.
    WalletModel* modelForWallet(std::unique_ptr<interfaces::Wallet> wallet, bilingual_str& error);
    //! Message boxes for the error or the warnings, in the activity's own titles.
    void reportErrorsAndWarnings(const QString& failure_title, const QString& warning_title);
    //! Queues the work on the controller's thread, then the report step on the activity (the GUI
    //! thread). What the work raises, a failed check included, is the activity's failure with the
    //! exception's text: the report still runs, so its busy dialog, which has no cancel button,
    //! closes and the user is told. Nothing may leave the work there: that thread's event loop
    //! would end the program without a word.
    template <typename Activity, typename Work>
    void queueWork(std::chrono::milliseconds delay, Work work, void (Activity::*report)(),
                   std::chrono::milliseconds report_delay = std::chrono::milliseconds{0})
    {
        Activity* const activity{static_cast<Activity*>(this)};
        auto queued{GUIUtil::ExceptionSafe(metaObject()->className(), [this, activity, work = std::move(work), report, report_delay] {
            try {
                work();
            } catch (...) {
                m_error_message = reportedFailure(std::current_exception());
            }
            ThreadHandoffs::Post(activity, [&] { QTimer::singleShot(report_delay, activity, report); });
        })};
        ThreadHandoffs::Post(m_wallet_controller_worker, [&] { QTimer::singleShot(delay, m_wallet_controller_worker, std::move(queued)); });
    }

    WalletController* const m_wallet_controller;
    //! The context of queued work: the controller's activity worker.
    QObject* const m_wallet_controller_worker;
    QWidget* const m_parent_widget;
    WalletModel* m_wallet_model{nullptr};
    //! Null once closed, also when the user closed it.
    QPointer<QProgressDialog> m_busy_dialog;
    bilingual_str m_error_message;
    std::vector<bilingual_str> m_warning_message;
};

/** The wallets the node loaded before the GUI came up. */
class LoadWalletsActivity : public WalletControllerActivity
{
    Q_OBJECT

public:
    using WalletControllerActivity::WalletControllerActivity;
    void run(bool show_loading_minimized);

private:
    void reportOutcome();

    //! Each wallet that got no model, with why, in the order of the list.
    std::vector<std::pair<std::string, bilingual_str>> m_open_failures;
};

class OpenWalletActivity : public WalletControllerActivity
{
    Q_OBJECT

public:
    using WalletControllerActivity::WalletControllerActivity;
    void run(const std::string& path);

Q_SIGNALS:
    void opened(WalletModel* wallet_model);

private:
    void reportOutcome();
};

class RestoreWalletActivity : public WalletControllerActivity
{
    Q_OBJECT

public:
    using WalletControllerActivity::WalletControllerActivity;
    void run(const fs::path& backup_file, const std::string& wallet_name);

Q_SIGNALS:
    void restored(WalletModel* wallet_model);

private:
    void reportOutcome();
};

/** A new wallet: the create-wallet dialog, the passphrase when encrypting, then the creation. */
class CreateWalletActivity : public WalletControllerActivity
{
    Q_OBJECT

public:
    CreateWalletActivity(WalletController* wallet_controller, QWidget* parent_widget);
    ~CreateWalletActivity() override;
    void run();

Q_SIGNALS:
    void created(WalletModel* wallet_model);

private:
    void promptPassphrase();
    void startCreation();
    void reportOutcome();

    SecureString m_passphrase;
    CreateWalletDialog* m_create_wallet_dialog{nullptr};
    AskPassphraseDialog* m_passphrase_dialog{nullptr};
};

/** A legacy wallet turned into descriptor wallets, after the user confirmed. */
class MigrateWalletActivity : public WalletControllerActivity
{
    Q_OBJECT

public:
    using WalletControllerActivity::WalletControllerActivity;
    void run(const std::string& name);

Q_SIGNALS:
    void migrated(WalletModel* wallet_model);

private:
    void reportOutcome();

    QString m_success_message;
};

#endif // VESSARO_QT_WALLETCONTROLLERACTIVITY_H
