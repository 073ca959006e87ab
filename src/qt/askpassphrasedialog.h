// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_ASKPASSPHRASEDIALOG_H
#define VESSARO_QT_ASKPASSPHRASEDIALOG_H

#include <support/allocators/secure.h>

#include <QDialog>
#include <QString>

#include <array>

class QLineEdit;
class Ui_AskPassphraseDialog;
class WalletModel;

/** An empty secure string with room for the longest passphrase the dialog accepts, so that even a
 *  short passphrase is kept in the locked pool and wiped there (a short text would otherwise live
 *  inside the string object, where no allocator sees it). */
SecureString PassphraseBuffer();

/** Asks for wallet passphrases: to encrypt, unlock, change the passphrase, or before a migration. */
class AskPassphraseDialog : public QDialog
{
    Q_OBJECT

public:
    enum Mode {
        EncryptWallet = 0,
        UnlockWallet = 1,
        ChangeWalletPassphrase = 2,
        UnlockForMigration = 3,
    };
    static constexpr int MAX_PASSPHRASE_SIZE{1024};

    AskPassphraseDialog(Mode mode, QWidget* parent, SecureString* passphrase_out = nullptr);
    ~AskPassphraseDialog() override;

    void setWalletModel(WalletModel* model) { m_model = model; }
    void accept() override;
    Ui_AskPassphraseDialog* form() const { return m_ui; }

public Q_SLOTS:
    void textChanged();
    void secureClearPassFields();
    void toggleShowPassword(bool show);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    void showCapsWarning(bool on);
    //! Takes a passphrase field's text off the X selection, wiping the clipboard's copy.
    void dropFieldSelection();
    //! Holds the texts the fields show now and wipes those they showed before. Shown in clear,
    //! each is a copy of a passphrase that the field frees, unwiped, when it lays out a new text.
    void keepShownTexts();

    Ui_AskPassphraseDialog* const m_ui;
    const Mode m_mode;
    WalletModel* m_model{nullptr};
    bool m_caps_lock{false};
    SecureString* const m_passphrase_out;
    std::array<QString, 3> m_shown;
};

#endif // VESSARO_QT_ASKPASSPHRASEDIALOG_H
