// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/walletcontrolleractivity.h>

#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <wallet/walletutil.h>
#include <qt/askpassphrasedialog.h>
#include <qt/createwalletdialog.h>
#include <qt/guiutil.h>
#include <qt/walletcontroller.h>
#include <logging.h>
#include <util/exception.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>

#include <chrono>
#include <stdexcept>

using namespace std::chrono_literals;

// Runs the GUI's wallet operations (loading at start-up, opening, restoring, creating, migrating)
// as objects that free themselves when done. A run() gathers the user's input, shows a busy dialog
// and gives queueWork a lambda for the wallet loader and a reportOutcome method for the result.
// The two halves share member fields: the lambda fills the error, the warnings and the model, and
// reportOutcome reads them. Paths that end an activity, cancelled dialogs included, emit
// finished(), which must come after the last use of the object's results.
WalletControllerActivity::WalletControllerActivity(WalletController* wallet_controller, QWidget* parent_widget)
    : QObject(wallet_controller), m_wallet_controller(wallet_controller),
      m_wallet_controller_worker(wallet_controller->activityWorker()), m_parent_widget(parent_widget)
{
    // Deferred deletion is needed because finished() is emitted from inside the activity's own
    // methods and dialog handlers; a direct delete would destroy the object while they still run.
    connect(this, &WalletControllerActivity::finished, this, &QObject::deleteLater);
}

void WalletControllerActivity::showBusyDialog(const QString& title, const QString& text, bool minimized)
{
    auto* dialog{new QProgressDialog(m_parent_widget)};
    // The dialog may delete itself on close, so the pointer kept here must be one that turns null
    // with it; closeBusyDialog deletes through it.
    m_busy_dialog = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Covers the ends that do not close the dialog themselves. The deletion tied to finished() is
    // connected earlier but deferred, so this slot still runs on a live object.
    connect(this, &WalletControllerActivity::finished, this, &WalletControllerActivity::closeBusyDialog);
    dialog->setWindowTitle(title);
    dialog->setLabelText(text);
    // An empty range makes Qt show a busy indicator instead of a percentage: the loader calls
    // report no progress here.
    dialog->setRange(0, 0);
    dialog->setCancelButton(nullptr);
    dialog->setWindowModality(Qt::ApplicationModal);
    GUIUtil::PrepareProgressDialog(dialog);
    // QProgressDialog expects to be started by setting its value to the minimum, so this follows
    // setRange.
    dialog->setValue(0);
    if (minimized) dialog->showMinimized();
}

// Usually runs twice, first from reportOutcome and again through finished(). The second call finds
// a null pointer, and deleting null does nothing.
void WalletControllerActivity::closeBusyDialog()
{
    // Deleted at once, not closed: a closed dialog whose first showing is still pending would be
    // shown by that pending step inside the box's own event loop.
    delete m_busy_dialog.data();
}

namespace {
//! The exception's text, for a box.
bilingual_str FailureText(std::exception_ptr error, const char* context, bool report)
{
    try {
        // Rethrowing is the way to get the type back out of an exception_ptr, so that a
        // std::exception can give its own text and anything else gets a fixed one.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        if (report) PrintExceptionContinue(&e, context);
        // Untranslated fills the original text too, which is the field the report methods test to
        // tell failure from success.
        return Untranslated(e.what());
    } catch (...) {
        if (report) PrintExceptionContinue(nullptr, context);
        return Untranslated("Unknown failure occurred.");
    }
}
} // namespace

// className() goes through the virtual metaObject(), so the log names the concrete activity, such
// as OpenWalletActivity, and not this base class.
bilingual_str WalletControllerActivity::reportedFailure(std::exception_ptr error) const
{
    return FailureText(std::move(error), metaObject()->className(), /*report=*/true);
}

// Turns a thrown failure into a null result plus a filled error, so that the queued lambdas can go
// on and reportOutcome can show the reason. On success the error is left untouched.
WalletModel* WalletControllerActivity::modelForWallet(std::unique_ptr<interfaces::Wallet> wallet, bilingual_str& error)
{
    // Copied before the move below: the catch block needs the name when the wallet handle is
    // already gone.
    const std::string name{wallet->getWalletName()};
    try {
        // The controller also makes a model when the loader announces a loaded wallet. This call
        // may therefore find that one by name and return it, and the handle passed in is then
        // dropped.
        return m_wallet_controller->modelForWallet(std::move(wallet));
    } catch (...) {
        // As the loader reports the same failure when the model is made while it loads the wallet,
        // and as it then drops the wallet. Not a fault of the program: the box tells the user.
        error = FailureText(std::current_exception(), metaObject()->className(), /*report=*/false);
        LogWarning("Wallet %s could not be opened and is unloaded: %s\n", name, error.original);
        m_wallet_controller->node().walletLoader().unloadWalletByName(name);
        return nullptr;
    }
}

// An error takes precedence: warnings are shown only when there is none, joined into one box with
// a line for each. With neither, no box appears.
void WalletControllerActivity::reportErrorsAndWarnings(const QString& failure_title, const QString& warning_title)
{
    if (!m_error_message.original.empty()) {
        QMessageBox::critical(m_parent_widget, failure_title, QString::fromStdString(m_error_message.translated));
    } else if (!m_warning_message.empty()) {
        QStringList texts;
        for (const bilingual_str& warning : m_warning_message) texts << QString::fromStdString(warning.translated);
        QMessageBox::warning(m_parent_widget, warning_title, texts.join("\n"));
    }
}

void LoadWalletsActivity::run(bool show_loading_minimized)
{
    showBusyDialog(tr("Load Wallets"), tr("Loading wallets…"), show_loading_minimized);
    queueWork(0ms, [this] {
        // Taken by non-const reference because each handle is moved out of the list into
        // modelForWallet.
        for (auto& wallet : m_wallet_controller->node().walletLoader().listLoadedWallets()) {
            // A wallet that gets no model is unloaded and named in the report; the others still open.
            const std::string name{wallet->getWalletName()};
            // A fresh error for each wallet keeps a reason paired with its own name. If two of
            // three wallets fail, m_open_failures gets two entries and the third wallet still has
            // its model.
            bilingual_str error;
            if (!modelForWallet(std::move(wallet), error)) m_open_failures.emplace_back(name, std::move(error));
        }
    }, &LoadWalletsActivity::reportOutcome);
}

void LoadWalletsActivity::reportOutcome()
{
    // The busy dialog is application-modal and would block input to the box below, so it goes
    // first.
    closeBusyDialog();
    // One box for all of them, once every wallet has been tried: a box per wallet would hold the
    // next one back until it is answered, and each would have to name its wallet anyway.
    QStringList failures;
    for (const auto& [name, reason] : m_open_failures) {
        failures << tr("The wallet '%1' could not be opened and was closed: %2")
                        .arg(GUIUtil::DisplayNameForWallet(name), QString::fromStdString(reason.translated));
    }
    // An error that belongs to no single wallet comes last, after the lines for each wallet.
    if (!m_error_message.original.empty()) failures << QString::fromStdString(m_error_message.translated);
    if (!failures.isEmpty()) {
        // In the title opening a wallet from the menu uses for the same failure. Plain text: a
        // wallet's name is the user's own.
        QMessageBox box{QMessageBox::Critical, QCoreApplication::translate("OpenWalletActivity", "Open wallet failed"),
                        failures.join("\n"), QMessageBox::Ok, m_parent_widget};
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    Q_EMIT finished();
}

void OpenWalletActivity::run(const std::string& path)
{
    const QString name{GUIUtil::DisplayNameForWallet(path)};
    // The label contains markup, so the name is escaped: a wallet called "a<b" must appear as
    // typed.
    showBusyDialog(tr("Open Wallet"), tr("Opening Wallet <b>%1</b>…").arg(GUIUtil::EscapeHtml(name)));
    // The path is captured by value, since run() returns before the work is done.
    queueWork(0ms, [this, path] {
        auto wallet{m_wallet_controller->node().walletLoader().loadWalletByName(path, m_warning_message)};
        if (wallet) {
            // A wallet can load and still get no model. The error is then set here, and the box is
            // the same as for a failed load.
            m_wallet_model = modelForWallet(std::move(*wallet), m_error_message);
        } else {
            m_error_message = util::ErrorString(wallet);
        }
    }, &OpenWalletActivity::reportOutcome);
}

void OpenWalletActivity::reportOutcome()
{
    closeBusyDialog();
    reportErrorsAndWarnings(tr("Open wallet failed"), tr("Open wallet warning"));
    // Warnings do not stop the wallet from opening: the signal follows once the user has dismissed
    // the warning box.
    if (m_wallet_model) Q_EMIT opened(m_wallet_model);
    Q_EMIT finished();
}

void RestoreWalletActivity::run(const fs::path& backup_file, const std::string& wallet_name)
{
    showBusyDialog(tr("Restore Wallet"),
                   tr("Restoring Wallet <b>%1</b>…").arg(GUIUtil::EscapeHtml(QString::fromStdString(wallet_name))));
    queueWork(0ms, [this, backup_file, wallet_name] {
        auto wallet{m_wallet_controller->node().walletLoader().restoreWalletFromBackup(backup_file, wallet_name,
                                                                                     m_warning_message)};
        if (wallet) {
            m_wallet_model = modelForWallet(std::move(*wallet), m_error_message);
        } else {
            m_error_message = util::ErrorString(wallet);
        }
    }, &RestoreWalletActivity::reportOutcome);
}

// One box at most is shown: error, warnings or success. A wallet restored with warnings gets only
// the warning box but is still announced through restored().
void RestoreWalletActivity::reportOutcome()
{
    closeBusyDialog();
    reportErrorsAndWarnings(tr("Restore wallet failed"), tr("Restore wallet warning"));
    if (m_error_message.original.empty() && m_warning_message.empty()) {
        QMessageBox::information(m_parent_widget, tr("Restore wallet message"), "Wallet restored successfully \n");
    }
    if (m_wallet_model) Q_EMIT restored(m_wallet_model);
    Q_EMIT finished();
}

CreateWalletActivity::CreateWalletActivity(WalletController* wallet_controller, QWidget* parent_widget)
    : WalletControllerActivity(wallet_controller, parent_widget)
{
    // The passphrase dialog writes into this string. With room for the longest passphrase up
    // front, even a short one sits in the string's own allocation, and filling it needs no
    // reallocation.
    m_passphrase.reserve(AskPassphraseDialog::MAX_PASSPHRASE_SIZE);
}

CreateWalletActivity::~CreateWalletActivity()
{
    // The destroyed handlers reset these pointers when a dialog goes earlier, for instance with
    // its parent widget, so nothing is deleted twice.
    delete m_create_wallet_dialog;
    delete m_passphrase_dialog;
}

void CreateWalletActivity::run()
{
    m_create_wallet_dialog = new CreateWalletDialog(m_parent_widget);
    std::vector<std::unique_ptr<interfaces::ExternalSigner>> signers;
    try {
        signers = m_wallet_controller->node().getExternalSigners();
    } catch (const std::runtime_error& e) {
        QMessageBox box{QMessageBox::Critical, tr("Can't list signers"),
                        tr("Unable to execute external signer script. Please check that the script signer path is correct "
                           "and that the script is functional.")};
        box.setDetailedText(QString::fromStdString(e.what()));
        box.exec();
        // Creation goes on without an external signer; a failing script does not end the activity.
        signers.clear();
    }
    if (signers.size() > 1) {
        QMessageBox::critical(nullptr, tr("Too many external signers found"),
                              "More than one external signer found. Please connect only one at a time.");
        // One signer is handed to the dialog, but with two or more none is: the list is emptied
        // and no choice is offered.
        signers.clear();
    }
    m_create_wallet_dialog->setExternalSigners(signers);
    m_create_wallet_dialog->setWindowModality(Qt::ApplicationModal);
    m_create_wallet_dialog->show();
    // Connecting after show() loses no signal, because show() returns at once and the user's
    // answer arrives later through the event loop.
    connect(m_create_wallet_dialog, &QObject::destroyed, this, [this] { m_create_wallet_dialog = nullptr; });
    connect(m_create_wallet_dialog, &QDialog::rejected, this, [this] { Q_EMIT finished(); });
    // The dialog must outlive its acceptance: its fields are read here and again in startCreation,
    // possibly only after the passphrase has been entered.
    connect(m_create_wallet_dialog, &QDialog::accepted, this, [this] {
        if (m_create_wallet_dialog->encryptWalletChecked()) {
            promptPassphrase();
        } else {
            startCreation();
        }
    });
}

// The dialog writes through the pointer to m_passphrase, which startCreation's work reads later.
// Cancelling here ends the whole activity and does not lead back to the first dialog.
void CreateWalletActivity::promptPassphrase()
{
    m_passphrase_dialog = new AskPassphraseDialog(AskPassphraseDialog::EncryptWallet, m_parent_widget, &m_passphrase);
    m_passphrase_dialog->setWindowModality(Qt::ApplicationModal);
    m_passphrase_dialog->show();
    connect(m_passphrase_dialog, &QObject::destroyed, this, [this] { m_passphrase_dialog = nullptr; });
    connect(m_passphrase_dialog, &QDialog::accepted, this, [this] { startCreation(); });
    connect(m_passphrase_dialog, &QDialog::rejected, this, [this] { Q_EMIT finished(); });
}

void CreateWalletActivity::startCreation()
{
    // Name and options are read from the dialog now, so that the queued work uses copies and
    // touches no widget.
    const QString name{m_create_wallet_dialog->walletName()};
    showBusyDialog(tr("Create Wallet"), tr("Creating Wallet <b>%1</b>…").arg(GUIUtil::EscapeHtml(name)));
    // Each ticked option sets its own bit independently: blank and descriptor together give both
    // flags, no ticks give zero.
    uint64_t flags{0};
    if (m_create_wallet_dialog->disablePrivkeysChecked()) flags |= wallet::WALLET_FLAG_DISABLE_PRIVATE_KEYS;
    if (m_create_wallet_dialog->blankWalletChecked()) flags |= wallet::WALLET_FLAG_BLANK_WALLET;
    if (m_create_wallet_dialog->descriptorChecked()) flags |= wallet::WALLET_FLAG_DESCRIPTORS;
    if (m_create_wallet_dialog->externalSignerChecked()) flags |= wallet::WALLET_FLAG_EXTERNAL_SIGNER;
    queueWork(500ms, [this, name = name.toStdString(), flags] {
        // Without encryption the passphrase dialog was never shown, and m_passphrase is passed on
        // empty.
        auto wallet{m_wallet_controller->node().walletLoader().createWalletByName(name, m_passphrase, flags,
                                                                                m_warning_message)};
        if (wallet) {
            m_wallet_model = modelForWallet(std::move(*wallet), m_error_message);
        } else {
            m_error_message = util::ErrorString(wallet);
        }
    }, &CreateWalletActivity::reportOutcome, 500ms);
}

void CreateWalletActivity::reportOutcome()
{
    closeBusyDialog();
    reportErrorsAndWarnings(tr("Create wallet failed"), tr("Create wallet warning"));
    if (m_wallet_model) Q_EMIT created(m_wallet_model);
    Q_EMIT finished();
}

void MigrateWalletActivity::run(const std::string& name)
{
    QMessageBox box{m_parent_widget};
    box.setWindowTitle(tr("Migrate wallet"));
    box.setText(tr("Are you sure you wish to migrate the wallet <i>%1</i>?").arg(GUIUtil::EscapeHtml(GUIUtil::DisplayNameForWallet(name))));
    box.setInformativeText(
        tr("Migrating the wallet will convert this wallet to one or more descriptor wallets. A new wallet backup will need "
           "to be made.\nIf this wallet contains any watchonly scripts, a new wallet will be created which contains those "
           "watchonly scripts.\nIf this wallet contains any solvable but not watched scripts, a different and new wallet "
           "will be created which contains those scripts.\n\nThe migration process will create a backup of the wallet "
           "before migrating. This backup file will be named <wallet name>-<timestamp>.legacy.bak and can be found in the "
           "directory for this wallet. In the event of an incorrect migration, the backup can be restored with the "
           "\"Restore Wallet\" functionality."));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Yes);
    // A migration given up before it starts still finishes the activity: that frees it and ends
    // the wait of whoever listens for the end.
    if (box.exec() != QMessageBox::Yes) {
        Q_EMIT finished();
        return;
    }

    // Reserved so that even a short passphrase is held in locked memory, here and in the copy
    // the worker takes.
    SecureString passphrase{PassphraseBuffer()};
    // For an unencrypted wallet no question is asked and the passphrase stays empty.
    if (m_wallet_controller->node().walletLoader().isWalletEncrypted(name)) {
        // exec() blocks until the user answers, so the dialog may write into a local variable.
        AskPassphraseDialog dialog{AskPassphraseDialog::UnlockForMigration, m_parent_widget, &passphrase};
        if (dialog.exec() != QDialog::Accepted) {
            Q_EMIT finished();
            return;
        }
    }
    showBusyDialog(tr("Migrate Wallet"), tr("Migrating Wallet <b>%1</b>…").arg(GUIUtil::EscapeHtml(QString::fromStdString(name))));
    SecureString passphrase_copy{PassphraseBuffer()};
    // assign() fills the buffer reserved above; initialising the copy directly from the passphrase
    // could size it by the text and lose the reservation.
    passphrase_copy.assign(passphrase);
    queueWork(0ms, [this, name, passphrase = std::move(passphrase_copy)] {
        auto result{m_wallet_controller->node().walletLoader().migrateLegacyWallet(name, passphrase)};
        if (result) {
            const auto display = [](const std::string& n) { return GUIUtil::EscapeHtml(GUIUtil::DisplayNameForWallet(n)); };
            // Composed before the model is made. If making it fails, reportOutcome shows the error
            // instead of this text.
            m_success_message = tr("The wallet '%1' was migrated successfully.").arg(display(name));
            // The extra wallets are optional: each sentence is added only when the result carries
            // that name, so the message has one to three sentences.
            if (result->watchonly_name) {
                m_success_message += " " + tr("Watchonly scripts have been migrated to a new wallet named '%1'.").arg(display(*result->watchonly_name));
            }
            if (result->solvables_name) {
                m_success_message += " " + tr("Solvable but not watched scripts have been migrated to a new wallet named '%1'.")
                                               .arg(display(*result->solvables_name));
            }
            m_wallet_model = modelForWallet(std::move(result->wallet), m_error_message);
        } else {
            m_error_message = util::ErrorString(result);
        }
    }, &MigrateWalletActivity::reportOutcome);
}

// Unlike the other activities, this one collects no warnings, so the outcome is either the error
// or the success message.
void MigrateWalletActivity::reportOutcome()
{
    closeBusyDialog();
    if (!m_error_message.original.empty()) {
        QMessageBox::critical(m_parent_widget, tr("Migration failed"), QString::fromStdString(m_error_message.translated));
    } else {
        QMessageBox::information(m_parent_widget, tr("Migration Successful"), m_success_message);
    }
    if (m_wallet_model) Q_EMIT migrated(m_wallet_model);
    Q_EMIT finished();
}
