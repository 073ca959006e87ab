// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/askpassphrasedialog.h>

#include <interfaces/wallet.h>
#include <qt/askpassphrasedialogform.h>
#include <qt/guiutil.h>
#include <qt/walletmodel.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include <stdexcept>
#include <utility>

// Runs the passphrase dialog from field setup to the wallet call. The constructor shows the fields
// its mode needs; after that each edit passes through textChanged(), which enables OK, and
// keepShownTexts(), which tracks the displayed copies. accept() moves the passphrases out of the
// fields into secure strings, then gives them to the wallet model or to the caller's
// m_passphrase_out, depending on the mode. A wallet model must be set before accept() can unlock,
// change a passphrase, or encrypt without an out string.
SecureString PassphraseBuffer()
{
    SecureString buffer;
    buffer.reserve(AskPassphraseDialog::MAX_PASSPHRASE_SIZE);
    return buffer;
}

namespace {
//! After a change that took effect: when the wallet file could not be rewritten, it may still hold
//! what the change replaced, and the user must know that it (and every copy of it) needs the care
//! it needed before. The outcome is the change's own, read under the lock the change held: a
//! later change by another caller cannot stand in for it.
void WarnIfFileNotRewritten(QWidget* parent, wallet::PassphraseOutcome outcome, const QString& text)
{
    // The other outcomes pass silently, so callers can call this after any change that took effect
    // without testing the outcome first.
    if (outcome != wallet::PassphraseOutcome::DONE_NOT_REWRITTEN) return;
    QMessageBox::warning(parent, AskPassphraseDialog::tr("Wallet file not rewritten"), text);
}
} // namespace

AskPassphraseDialog::AskPassphraseDialog(Mode mode, QWidget* parent, SecureString* passphrase_out)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_ui(new Ui_AskPassphraseDialog), m_mode(mode), m_passphrase_out(passphrase_out)
{
    // Must come first: it creates the widgets, and the pointers in m_ui are unset until then.
    m_ui->setupUi(this);
    for (QLineEdit* edit : {m_ui->passEdit1, m_ui->passEdit2, m_ui->passEdit3}) {
        edit->setMinimumSize(edit->sizeHint());
        edit->setMaxLength(MAX_PASSPHRASE_SIZE);
        // Lets the dialog see a field's key presses before the field does. Its own event() gets
        // only the keys that the focused field leaves unhandled.
        edit->installEventFilter(this);
    }
    switch (m_mode) {
    case EncryptWallet:
        setWindowTitle(tr("Encrypt wallet"));
        m_ui->warningLabel->setText(tr("Enter the new passphrase for the wallet.<br/>Please use a passphrase of <b>ten or "
                                       "more random characters</b>, or <b>eight or more words</b>."));
        // A wallet being encrypted has no old passphrase to ask for, so only the two fields for
        // the new one remain.
        m_ui->passLabel1->hide();
        m_ui->passEdit1->hide();
        break;
    case UnlockWallet:
    case UnlockForMigration:
        setWindowTitle(tr("Unlock wallet"));
        m_ui->warningLabel->setText(tr("This operation needs your wallet passphrase to unlock the wallet."));
        // Only the first row is left; the hidden fields stay empty and accept() reads empty
        // strings from them.
        for (QWidget* w : std::initializer_list<QWidget*>{m_ui->passLabel2, m_ui->passEdit2, m_ui->passLabel3, m_ui->passEdit3}) {
            w->hide();
        }
        break;
    case ChangeWalletPassphrase:
        setWindowTitle(tr("Change passphrase"));
        m_ui->warningLabel->setText(tr("Enter the old passphrase and new passphrase for the wallet."));
        break;
    }
    // Called by hand because the signals are not connected yet. The fields are empty here, so OK
    // starts out disabled.
    textChanged();
    connect(m_ui->toggleShowPasswordButton, &QCheckBox::toggled, this, &AskPassphraseDialog::toggleShowPassword);
    for (QLineEdit* edit : {m_ui->passEdit1, m_ui->passEdit2, m_ui->passEdit3}) {
        connect(edit, &QLineEdit::textChanged, this, &AskPassphraseDialog::textChanged);
        connect(edit, &QLineEdit::textChanged, this, &AskPassphraseDialog::keepShownTexts);
    }
    // A field shown in clear hands its selected text to the X selection, where any program may
    // read it and a middle-click pastes it. It is taken back before the event loop runs again, so
    // no request for it is ever answered.
    if (QClipboard* clipboard{QGuiApplication::clipboard()}; clipboard->supportsSelection()) {
        // With the dialog as receiver, Qt ends this connection when the dialog is destroyed,
        // although the clipboard lives on.
        connect(clipboard, &QClipboard::selectionChanged, this, &AskPassphraseDialog::dropFieldSelection);
    }
    GUIUtil::AddCloseShortcut(this);
}

AskPassphraseDialog::~AskPassphraseDialog()
{
    secureClearPassFields();
    // The fields are children that QWidget destroys after this body has run. With the filter
    // removed, their late events do not come back to a handler that reads m_ui.
    for (QLineEdit* edit : {m_ui->passEdit1, m_ui->passEdit2, m_ui->passEdit3}) edit->removeEventFilter(this);
    // These texts are held apart from the fields, so clearing the fields does not cover them.
    for (QString& shown : m_shown) GUIUtil::WipeIfSole(shown);
    // Frees only the struct of pointers; the widgets belong to the dialog's tree.
    delete m_ui;
}

void AskPassphraseDialog::keepShownTexts()
{
    // The order matters: m_shown[i] holds the text of edits[i], so each field must keep the same
    // position on every call.
    const QLineEdit* const edits[]{m_ui->passEdit1, m_ui->passEdit2, m_ui->passEdit3};
    for (size_t i = 0; i < m_shown.size(); ++i) GUIUtil::KeepShownText(edits[i], m_shown[i]);
}

void AskPassphraseDialog::textChanged()
{
    // Tests only for emptiness. With "abc" and "abd" as the new passphrases OK is enabled, and
    // accept() reports the mismatch.
    bool enable{false};
    switch (m_mode) {
    case EncryptWallet: enable = !m_ui->passEdit2->text().isEmpty() && !m_ui->passEdit3->text().isEmpty(); break;
    case UnlockWallet:
    case UnlockForMigration: enable = !m_ui->passEdit1->text().isEmpty(); break;
    case ChangeWalletPassphrase:
        enable = !m_ui->passEdit1->text().isEmpty() && !m_ui->passEdit2->text().isEmpty() &&
                 !m_ui->passEdit3->text().isEmpty();
        break;
    }
    m_ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(enable);
}

void AskPassphraseDialog::toggleShowPassword(bool show)
{
    m_ui->toggleShowPasswordButton->setDown(show);
    for (QLineEdit* edit : {m_ui->passEdit1, m_ui->passEdit2, m_ui->passEdit3}) {
        edit->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    }
    // Changing the echo mode alters what is displayed without emitting textChanged, so the
    // connected slot would not run by itself.
    keepShownTexts();
}

void AskPassphraseDialog::dropFieldSelection()
{
    GUIUtil::DropSelectionOf({m_ui->passEdit1, m_ui->passEdit2, m_ui->passEdit3});
}

void AskPassphraseDialog::secureClearPassFields()
{
    // Done before the wipe, while the fields still hold the text whose selection is being taken
    // back.
    dropFieldSelection();
    GUIUtil::WipeLineEdit(m_ui->passEdit1);
    GUIUtil::WipeLineEdit(m_ui->passEdit2);
    GUIUtil::WipeLineEdit(m_ui->passEdit3);
}

namespace {
bool HasNul(const SecureString& text)
{
    // SecureString counts its length, so the search also sees a zero byte in the middle, where a C
    // string would end. The answer only selects which error text is shown.
    return text.find('\0') != SecureString::npos;
}
} // namespace

void AskPassphraseDialog::accept()
{
    // Unlocking and changing always go through the model, so without one the dialog stays open
    // with its fields untouched. Migration never uses it, and encryption uses it only when there
    // is no out string.
    if (!m_model && m_mode != EncryptWallet && m_mode != UnlockForMigration) return;
    SecureString old_pass{PassphraseBuffer()}, new_pass1{PassphraseBuffer()}, new_pass2{PassphraseBuffer()};
    // The fields are emptied as they are read. Any path below that leaves the dialog open
    // therefore shows empty fields, and the user has to type again.
    GUIUtil::WipeLineEdit(m_ui->passEdit1, &old_pass);
    GUIUtil::WipeLineEdit(m_ui->passEdit2, &new_pass1);
    GUIUtil::WipeLineEdit(m_ui->passEdit3, &new_pass2);

    switch (m_mode) {
    case EncryptWallet: {
        // textChanged() disables OK on an empty field, but accept() can also be called directly,
        // so the check is repeated. Leaving the switch here keeps the dialog open.
        if (new_pass1.empty() || new_pass2.empty()) break;
        QMessageBox confirm{QMessageBox::Question, tr("Confirm wallet encryption"),
                            tr("Warning: If you encrypt your wallet and lose your passphrase, you will <b>LOSE ALL OF YOUR "
                               "VESSAROS</b>!") +
                                "<br><br>" + tr("Are you sure you wish to encrypt your wallet?"),
                            QMessageBox::Yes | QMessageBox::Cancel, this};
        confirm.button(QMessageBox::Yes)->setText(tr("Continue"));
        confirm.button(QMessageBox::Cancel)->setText(tr("Back"));
        // Makes a reflexive Enter go back instead of confirming.
        confirm.setDefaultButton(QMessageBox::Cancel);
        if (confirm.exec() != QMessageBox::Yes) break;
        if (new_pass1 != new_pass2) {
            QMessageBox::critical(this, tr("Wallet encryption failed"), tr("The supplied passphrases do not match."));
            break;
        }
        const QString reminder{tr("Remember that encrypting your wallet cannot fully protect your vessaros from being "
                                  "stolen by malware infecting your computer.")};
        // With an out string the dialog only collects the passphrase: nothing is encrypted here,
        // and the caller acts on the result once the dialog is accepted.
        if (m_passphrase_out) {
            // Filled before the question is asked, which is why the refusing branch has to clear
            // it again.
            m_passphrase_out->assign(new_pass1);
            const QMessageBox::StandardButton answer{QMessageBox::warning(
                this, tr("Wallet to be encrypted"),
                "<qt>" + tr("Your wallet is about to be encrypted. ") + reminder + " " +
                    tr("Are you sure you wish to encrypt your wallet?") + "</b></qt>",
                QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel)};
            // Only the accepting answer is a yes: a box closed another way (the shutdown poll rejects
            // it, which answers no button at all) confirms nothing.
            if (answer == QMessageBox::Yes) {
                // The qualified call closes the dialog. A plain accept() would enter this override
                // again, with the fields already wiped.
                QDialog::accept();
            } else {
                m_passphrase_out->clear();
                QDialog::reject();
            }
            break;
        }
        // The outcome is declared in the condition so that the warning below can tell a full
        // success from one where the file was not rewritten.
        if (const wallet::PassphraseOutcome outcome{m_model->encryptWithPassphrase(new_pass1)}; wallet::TookEffect(outcome)) {
            QMessageBox::warning(
                this, tr("Wallet encrypted"),
                "<qt>" + tr("Your wallet is now encrypted. ") + reminder + "<br><br><b>" +
                    tr("IMPORTANT: Any previous backups you have made of your wallet file should be replaced with the "
                       "newly generated, encrypted wallet file. For security reasons, previous backups of the "
                       "unencrypted wallet file will become useless as soon as you start using the new, encrypted "
                       "wallet.") +
                    "</b></qt>");
            WarnIfFileNotRewritten(this, outcome,
                                   tr("The wallet was encrypted, but its file could not be rewritten: keys from "
                                      "before the encryption may remain in it unencrypted."));
        } else {
            QMessageBox::critical(this, tr("Wallet encryption failed"),
                                  tr("Wallet encryption failed due to an internal error. Your wallet was not encrypted."));
        }
        // Reached after success and failure alike. The other modes stay open after a failed wallet
        // call so that the user can try again.
        QDialog::accept();
        break;
    }
    case UnlockWallet:
        // Besides returning false for a refused passphrase, the unlock may throw. The exception's
        // text is then shown and the dialog stays open.
        try {
            if (m_model->setLocked(false, old_pass)) {
                // Handed over only once the wallet has accepted it, so the caller never receives a
                // passphrase that failed to unlock.
                if (m_passphrase_out) m_passphrase_out->assign(old_pass);
                QDialog::accept();
            } else if (!HasNul(old_pass)) {
                QMessageBox::critical(this, tr("Wallet unlock failed"),
                                      tr("The passphrase entered for the wallet decryption was incorrect."));
            } else {
                QMessageBox::critical(this, tr("Wallet unlock failed"),
                                      tr("The passphrase entered for the wallet decryption is incorrect. It contains a "
                                         "null character (ie - a zero byte). If the passphrase was set with a version of "
                                         "this software prior to 25.0, please try again with only the characters up to — "
                                         "but not including — the first null character. If this is successful, please "
                                         "set a new passphrase to avoid this issue in the future."));
            }
        } catch (const std::runtime_error& e) {
            QMessageBox::critical(this, tr("Wallet unlock failed"), e.what());
        }
        break;
    case ChangeWalletPassphrase:
        // Compared before the wallet is called, so a typing slip changes nothing.
        if (new_pass1 != new_pass2) {
            QMessageBox::critical(this, tr("Wallet encryption failed"), tr("The supplied passphrases do not match."));
            break;
        }
        if (const wallet::PassphraseOutcome outcome{m_model->replacePassphrase(old_pass, new_pass1)};
            wallet::TookEffect(outcome)) {
            QMessageBox::information(this, tr("Wallet encrypted"), tr("Wallet passphrase was successfully changed."));
            WarnIfFileNotRewritten(this, outcome,
                                   tr("Passphrase changed, but the wallet file could not be rewritten: the master "
                                      "key under the old passphrase may remain in it."));
            QDialog::accept();
        } else if (outcome == wallet::PassphraseOutcome::NOT_STORED) {
            // Tested before the search for a zero byte: here storing failed, so blaming the old
            // passphrase would mislead the user.
            QMessageBox::critical(this, tr("Passphrase change failed"),
                                  tr("The new passphrase could not be stored. The old passphrase stays in force."));
        } else if (!HasNul(old_pass)) {
            QMessageBox::critical(this, tr("Passphrase change failed"),
                                  tr("The passphrase entered for the wallet decryption was incorrect."));
        } else {
            QMessageBox::critical(this, tr("Passphrase change failed"),
                                  tr("The old passphrase entered for the wallet decryption is incorrect. It contains a "
                                     "null character (ie - a zero byte). If the passphrase was set with a version of "
                                     "this software prior to 25.0, please try again with only the characters up to — "
                                     "but not including — the first null character."));
        }
        break;
    case UnlockForMigration:
        // Handed over unchecked, since no wallet is asked here. A wrong passphrase also closes the
        // dialog as accepted, and the caller finds out when using it.
        if (m_passphrase_out) m_passphrase_out->assign(old_pass);
        QDialog::accept();
        break;
    }
}

void AskPassphraseDialog::showCapsWarning(bool on)
{
    // Remembered so that event() can flip it on the next Caps Lock press.
    m_caps_lock = on;
    m_ui->capsLabel->setText(on ? tr("Warning: The Caps Lock key is on!") : QString{});
}

bool AskPassphraseDialog::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key{static_cast<QKeyEvent*>(event)};
        // The lock state is tracked, not queried, so it may begin wrong: with Caps Lock already
        // on, the first press would set it to true while the lock goes off. The next letter typed
        // in a field corrects it.
        if (key->key() == Qt::Key_CapsLock) m_caps_lock = !m_caps_lock;
        showCapsWarning(m_caps_lock);
    }
    return QDialog::event(event);
}

bool AskPassphraseDialog::eventFilter(QObject* object, QEvent* event)
{
    // Whatever the event makes the field lay out again, the copy it showed so far stays held here.
    keepShownTexts();
    if (event->type() == QEvent::KeyPress) {
        const auto* key{static_cast<QKeyEvent*>(event)};
        const QString text{key->text()};
        // Keys such as Shift alone carry no text, and text[0] needs at least one character.
        if (!text.isEmpty()) {
            const QChar c{text[0]};
            const bool shift{(key->modifiers() & Qt::ShiftModifier) != 0};
            // Case that contradicts Shift means the lock is on. Shift with 'a' or no Shift with
            // 'A' turns the warning on; Shift with 'A' or no Shift with 'a' falls through to the
            // next test and turns it off. Digits and punctuation match neither test and leave the
            // warning as it was.
            if ((shift && c >= 'a' && c <= 'z') || (!shift && c >= 'A' && c <= 'Z')) {
                showCapsWarning(true);
            } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c.unicode() > 127 && c.isLetter())) {
                // A letter beyond ASCII, such as 'é', also lands here whatever its case, because
                // the test above compares only ASCII ranges.
                showCapsWarning(false);
            }
        }
    }
    // The filter only watches; it consumes no key itself and leaves the decision to QDialog.
    return QDialog::eventFilter(object, event);
}
