// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/addressbookpage.h>
#include <qt/addresstablemodel.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/signverifymessagedialog.h>
#include <qt/signverifymessagedialogform.h>
#include <qt/test/wallet/node/real_wallet_fixture.h>
#include <wallet/test/util.h>

#include <key_io.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

namespace {
// Drives the message dialog through its own widgets, over the wallet and model that the base
// fixture sets up. Sign and Verify fill one tab's fields and click its button. The outcome stays
// in the form, where the tests read the signature, the status text and colour, and the mark on the
// signature field. One dialog lasts a whole test, so a later call starts from what the earlier one
// left in the fields. Tests that look at address lists run the event loop first, as the wallet's
// changes reach the address table through it.
class SignVerifyTest : public RealWalletModelTest
{
protected:
    std::unique_ptr<SignVerifyMessageDialog> dialog;

    void SetUp() override
    {
        RealWalletModelTest::SetUp();
        dialog = std::make_unique<SignVerifyMessageDialog>(style.get());
        dialog->setWalletModel(model.get());
    }
    void TearDown() override
    {
        // The dialog holds raw pointers to the style and the model, so it goes before the base
        // fixture tears down.
        dialog.reset();
        RealWalletModelTest::TearDown();
    }
    Ui_SignVerifyMessageDialog& ui() { return *dialog->form(); }
    // Asks the wallet itself for a fresh address with an empty label, without going through the
    // dialog. The type decides which signature form the dialog produces for it.
    QString NewAddressOf(OutputType type)
    {
        const util::Result<OutputDestination> dest{cwallet->NewReceivingDestination(type, "")};
        EXPECT_TRUE(dest);
        return QString::fromStdString(DestinationToAddress(*dest));
    }
    // Returns whatever the output field holds right after the click. A failed signing shows as an
    // empty string, with the reason in statusLabel_SM. It does not switch tabs.
    QString Sign(const QString& address, const QString& message)
    {
        ui().addressIn_SM->setText(address);
        ui().messageIn_SM->setPlainText(message);
        ui().signMessageButton_SM->click();
        return ui().signatureOut_SM->text();
    }
    // Returns nothing: callers read statusLabel_VM and signatureIn_VM afterwards. The verify tab
    // stays in front, so a test that needs the sign tab next has to switch back.
    void Verify(const QString& address, const QString& message, const QString& signature)
    {
        dialog->showVerifyTab(false);
        ui().addressIn_VM->setText(address);
        ui().messageIn_VM->setPlainText(message);
        ui().signatureIn_VM->setText(signature);
        ui().verifyMessageButton_VM->click();
    }
    // Takes the first '#' of the style sheet and the six characters after it, so a sheet with
    // "color: #007d32" gives "#007d32". A sheet without a '#' gives a null string, which equals
    // none of the expected colours.
    static QString Colour(const QLabel* label)
    {
        const QString sheet{label->styleSheet()};
        const int at{int(sheet.indexOf('#'))};
        return at < 0 ? QString{} : sheet.mid(at, 7);
    }
};

//! The key-hash address (regtest) of the key a compact signature recovers to, computed in Python.
std::string RecoveredAddress(const std::string& signature, const std::string& message)
{
    // The message travels as hex, so line breaks and non-ASCII bytes survive the command line. The
    // script prints 'none' when no key can be recovered, which makes the caller's comparison fail,
    // and end='' keeps a newline out of the compared address.
    return wallet::RunPython(
        "import sys; sys.path.insert(0, sys.argv[1]); import message_sign_model as m, key_io\n"
        "from multisig_model import hash160\n"
        "pub = m.recover_compact(sys.argv[2], bytes.fromhex(sys.argv[3]))\n"
        "print(key_io.address('regtest', 'pkh', hash160(pub)) if pub else 'none', end='')",
        std::vector<std::string>{std::string{VESSARO_SOURCE_DIR} + "/test/models", signature,
                                 QByteArray::fromStdString(message).toHex().toStdString()});
}

TEST_F(SignVerifyTest, LegacyAddressSignsTheCompactFormThatPythonRecovers)
{
    const QString address{NewAddressOf(OutputType::LEGACY)};
    // The message holds a line break and a two-byte UTF-8 character, so the signed bytes match the
    // Python model only if the text field and the encoding keep both intact.
    const QString signature{Sign(address, QString::fromUtf8("pay the bearer\non demand \xc3\xa9"))};
    EXPECT_EQ(ui().statusLabel_SM->text(), "<nobr>Message signed.</nobr>");
    EXPECT_EQ(Colour(ui().statusLabel_SM), "#007d32");
    // Base64 writes four characters for each started group of three bytes: 65 bytes start 22
    // groups, and 22 * 4 = 88.
    ASSERT_EQ(signature.size(), 88); // Base64 of 65 bytes: the compact form
    EXPECT_EQ(RecoveredAddress(signature.toStdString(), QString::fromUtf8("pay the bearer\non demand \xc3\xa9").toStdString()),
              address.toStdString());

    Verify(address, QString::fromUtf8("pay the bearer\non demand \xc3\xa9"), signature);
    EXPECT_EQ(ui().statusLabel_VM->text(), "<nobr>Message verified.</nobr>");
    EXPECT_EQ(Colour(ui().statusLabel_VM), "#007d32");
    // The last byte goes from a9 to a8, a single bit, while the length stays the same. That must
    // be enough to fail.
    Verify(address, QString::fromUtf8("pay the bearer\non demand \xc3\xa8"), signature);
    EXPECT_EQ(ui().statusLabel_VM->text(), "<nobr>Message verification failed.</nobr>");
    EXPECT_EQ(Colour(ui().statusLabel_VM), "#ff0000");
    // A signature that decodes but does not match leaves the field unmarked. The mark is kept for
    // text that cannot be decoded.
    EXPECT_TRUE(ui().signatureIn_VM->isValid());
}

TEST_F(SignVerifyTest, OtherAddressKindsSignTheSimpleProof)
{
    for (const OutputType type : {OutputType::BECH32, OutputType::P2SH_SEGWIT, OutputType::BECH32M}) {
        const QString address{NewAddressOf(type)};
        const QString signature{Sign(address, "hello")};
        EXPECT_EQ(ui().statusLabel_SM->text(), "<nobr>Message signed.</nobr>") << address.toStdString();
        // Not the 65-byte compact form: a witness stack.
        EXPECT_NE(QByteArray::fromBase64(signature.toLatin1()).size(), 65);
        Verify(address, "hello", signature);
        EXPECT_EQ(ui().statusLabel_VM->text(), "<nobr>Message verified.</nobr>") << address.toStdString();
        Verify(address, "hellp", signature);
        EXPECT_EQ(ui().statusLabel_VM->text(), "<nobr>Message verification failed.</nobr>") << address.toStdString();
    }
}

TEST_F(SignVerifyTest, SigningFailuresAndVerifyTexts)
{
    EXPECT_TRUE(Sign("not an address", "m").isEmpty());
    EXPECT_EQ(ui().statusLabel_SM->text(), "The entered address is invalid. Please check the address and try again.");
    EXPECT_EQ(Colour(ui().statusLabel_SM), "#ff0000");

    // A key-hash address of a key the wallet does not hold.
    const QString foreign{QString::fromStdString(DestinationToAddress(PKHash{Blob160{}}))};
    // This address decodes, so signing gets past the address check and stops at the missing key,
    // with a status text of its own.
    EXPECT_TRUE(Sign(foreign, "m").isEmpty());
    EXPECT_EQ(ui().statusLabel_SM->text(), "<nobr>Private key for the entered address is not available.</nobr>");

    const QString address{NewAddressOf(OutputType::LEGACY)};
    const QString signature{Sign(address, "m")};
    // The rows start from a valid address and signature and spoil one thing each: the address, the
    // signature's encoding, its presence, or the match between the two. signature_marked is true
    // just where the signature text itself cannot be decoded.
    const struct {
        QString address, signature;
        const char* status;
        bool signature_marked;
    } cases[]{
        {"kvrt1nothing", signature, "The entered address is invalid. Please check the address and try again.", false},
        {address, "***", "The signature could not be decoded. Please check the signature and try again.", true},
        {address, QString{}, "The signature could not be decoded. Please check the signature and try again.", true},
        {foreign, signature, "<nobr>Message verification failed.</nobr>", false},
    };
    for (const auto& c : cases) {
        Verify(c.address, "m", c.signature);
        EXPECT_EQ(ui().statusLabel_VM->text(), c.status) << c.signature.toStdString();
        EXPECT_EQ(Colour(ui().statusLabel_VM), "#ff0000");
        // The last row follows two that mark the field, so it passes only if a new attempt takes
        // the old mark away.
        EXPECT_EQ(ui().signatureIn_VM->isValid(), !c.signature_marked) << c.signature.toStdString();
    }

    // The last row left text in both input lines, the message and the status, so the checks below
    // can pass only through this click.
    ui().clearButton_VM->click();
    EXPECT_TRUE(ui().addressIn_VM->text().isEmpty());
    EXPECT_TRUE(ui().signatureIn_VM->text().isEmpty());
    EXPECT_TRUE(ui().signatureIn_VM->isValid());
    EXPECT_TRUE(ui().messageIn_VM->toPlainText().isEmpty());
    EXPECT_TRUE(ui().statusLabel_VM->text().isEmpty());
}

TEST_F(SignVerifyTest, LockedWalletAsksAndLocksAgain)
{
    ASSERT_TRUE(cwallet->EncryptWithPassphrase(SecureString{"secret"}));
    ASSERT_EQ(model->encryptionStatus(), WalletModel::EncryptedLocked);
    // A locked wallet still hands out addresses. It is the signing that needs the unlock.
    const QString address{NewAddressOf(OutputType::LEGACY)};
    // Nobody answers the prompt: the wallet stays locked.
    EXPECT_TRUE(Sign(address, "m").isEmpty());
    EXPECT_EQ(ui().statusLabel_SM->text(), "Wallet unlock was cancelled.");

    int asked{0};
    // Connected only after the cancelled attempt above. With no receiver object the lambda runs
    // directly inside the emit, so the wallet is already unlocked when the signal returns to its
    // sender.
    QObject::connect(model.get(), &WalletModel::requireUnlock, [&] {
        ++asked;
        EXPECT_TRUE(cwallet->UnlockWithPassphrase(SecureString{"secret"}));
    });
    EXPECT_FALSE(Sign(address, "m").isEmpty());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ui().statusLabel_SM->text(), "<nobr>Message signed.</nobr>");
    // The unlock covers just the one signature: the wallet is locked again once the click returns.
    EXPECT_EQ(model->encryptionStatus(), WalletModel::EncryptedLocked);
}

TEST_F(SignVerifyTest, StatusLinesFollowThePaletteAndFocusClearsThem)
{
    const QString address{NewAddressOf(OutputType::LEGACY)};
    const QString signature{Sign(address, "m")};
    Verify(address, "m", signature);
    dialog->showSignTab(false);
    // Leaves an error on the sign tab beside the success on the verify tab, so both colours can be
    // followed through the palette changes.
    Sign("bad", "m");
    ASSERT_EQ(Colour(ui().statusLabel_VM), "#007d32");
    ASSERT_EQ(Colour(ui().statusLabel_SM), "#ff0000");

    QPalette dark{dialog->palette()};
    // Only the window colour changes, so the lighter status colours must be derived from the
    // background. No event loop runs before the checks: the labels have to be restyled within
    // setPalette.
    dark.setColor(QPalette::Window, QColor{0, 0, 0});
    dialog->setPalette(dark);
    EXPECT_EQ(Colour(ui().statusLabel_VM), "#45deb5");
    EXPECT_EQ(Colour(ui().statusLabel_SM), "#ff8080");
    QPalette light{dialog->palette()};
    light.setColor(QPalette::Window, QColor{255, 255, 255});
    dialog->setPalette(light);
    EXPECT_EQ(Colour(ui().statusLabel_VM), "#007d32");
    EXPECT_EQ(Colour(ui().statusLabel_SM), "#ff0000");

    // A click into the signature output selects all of it and empties the sign tab's status line.
    Sign(address, "m");
    dialog->show();
    // Without a line to clear, the check after the click would prove nothing.
    ASSERT_FALSE(ui().statusLabel_SM->text().isEmpty());
    QTest::mouseClick(ui().signatureOut_SM, Qt::LeftButton);
    EXPECT_TRUE(ui().statusLabel_SM->text().isEmpty());
    EXPECT_EQ(ui().signatureOut_SM->selectedText(), ui().signatureOut_SM->text());
    EXPECT_FALSE(ui().statusLabel_VM->text().isEmpty()); // the other tab keeps its line

    ui().copySignatureButton_SM->click();
    // Compares with the signature from the start of the test, so signing the same message again
    // must also have given the same text.
    EXPECT_EQ(QApplication::clipboard()->text(), signature);
    // Replaces the copied signature, and the fields are cleared next, so the address found at the
    // end can only come from the paste button.
    QApplication::clipboard()->setText(address);
    ui().clearButton_SM->click();
    EXPECT_TRUE(ui().addressIn_SM->text().isEmpty());
    EXPECT_TRUE(ui().signatureOut_SM->text().isEmpty());
    ui().pasteButton_SM->click();
    EXPECT_EQ(ui().addressIn_SM->text(), address);
}

TEST_F(SignVerifyTest, SignAddressBookListsOnlyKeyHashReceivingAddresses)
{
    const QString legacy{NewAddressOf(OutputType::LEGACY)};
    NewAddressOf(OutputType::BECH32);
    NewAddressOf(OutputType::BECH32M);
    QCoreApplication::processEvents();
    QStringList listed;
    // The click below blocks while the modal chooser is open. This timer is queued beforehand and
    // fires in the chooser's own event loop, where it reads the rows and closes the page. Unless
    // the page is closed, the click does not return.
    QTimer::singleShot(0, [&] {
        auto* page{qobject_cast<AddressBookPage*>(QApplication::activeModalWidget())};
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->windowTitle(), "Choose the address to receive coins with");
        // Reads the model of the view, not the address table behind it, so it sees the rows that
        // the chooser really offers.
        const QAbstractItemModel* rows{page->form()->tableView->model()};
        for (int row = 0; row < rows->rowCount(); ++row) {
            listed << rows->index(row, AddressTableModel::AddressColumn).data(Qt::EditRole).toString();
        }
        page->form()->tableView->selectRow(0);
        page->accept();
    });
    ui().addressBookButton_SM->click();
    EXPECT_EQ(listed, QStringList{legacy});
    EXPECT_EQ(ui().addressIn_SM->text(), legacy);
}

TEST_F(SignVerifyTest, AddressWindowsFollowTheWalletAfterTheChooser)
{
    // Both windows exist before the wallet has any of the addresses below, so what they list later
    // must have arrived as updates.
    AddressBookPage sending{style.get(), AddressBookPage::Editing, AddressBookPage::Sending, nullptr};
    sending.setModel(model->addressTableModel());
    AddressBookPage receiving{style.get(), AddressBookPage::Editing, AddressBookPage::Receiving, nullptr};
    receiving.setModel(model->addressTableModel());
    const auto listed = [](const AddressBookPage& page) {
        QStringList addresses;
        const QAbstractItemModel* rows{page.form()->tableView->model()};
        for (int row = 0; row < rows->rowCount(); ++row) {
            addresses << rows->index(row, AddressTableModel::AddressColumn).data(Qt::EditRole).toString();
        }
        return addresses;
    };
    // Opens the chooser with the same queued timer, but rejects it, so only the offered addresses
    // come back and nothing is chosen.
    const auto choose = [&] {
        QStringList offered;
        QTimer::singleShot(0, [&] {
            auto* page{qobject_cast<AddressBookPage*>(QApplication::activeModalWidget())};
            ASSERT_NE(page, nullptr);
            offered = listed(*page);
            page->reject();
        });
        ui().addressBookButton_SM->click();
        return offered;
    };
    const QString first{NewAddressOf(OutputType::LEGACY)};
    QCoreApplication::processEvents();
    EXPECT_EQ(choose(), QStringList{first});

    // Labelled through the wallet, as over RPC: a payee, and new receiving addresses of both kinds.
    const QString payee{QString::fromStdString(DestinationToAddress(PKHash{Blob160{}}))};
    // Written straight to the wallet. The open windows learn of it only when the events are
    // processed.
    ASSERT_TRUE(cwallet->SetAddressBookEntry(DecodeAddress(payee.toStdString()), "Bob", wallet::AddressPurpose::SEND));
    const QString witness{NewAddressOf(OutputType::BECH32)};
    const QString second{NewAddressOf(OutputType::LEGACY)};
    QCoreApplication::processEvents();
    EXPECT_EQ(listed(sending), QStringList{payee});
    EXPECT_EQ(model->addressTableModel()->lookupLabel(payee), "Bob");
    QStringList mine{first, witness, second};
    // Both sides are sorted because the order of the rows is not what is tested.
    std::sort(mine.begin(), mine.end());
    QStringList shown{listed(receiving)};
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, mine);
    // The chooser still offers key hashes only, the new one among them.
    QStringList key_hashes{first, second};
    std::sort(key_hashes.begin(), key_hashes.end());
    QStringList offered{choose()};
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, key_hashes);
}

TEST_F(SignVerifyTest, FormSizeButtonsAndPasteShortcut)
{
    EXPECT_EQ(dialog->minimumSize(), QSize(700, 380));
    EXPECT_TRUE(dialog->isModal());
    // Qt makes push buttons in a dialog auto-default unless told otherwise, and Enter could then
    // press one of them. The search is recursive, so it reaches the buttons of both tabs.
    for (const QPushButton* button : dialog->findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
    }
    const QString legacy{NewAddressOf(OutputType::LEGACY)};
    QCoreApplication::processEvents();
    dialog->showSignTab(true);
    dialog->activateWindow();
    // Shortcuts act in the active window, so the key press has to wait for this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    QApplication::clipboard()->setText(legacy);
    // A button's shortcut clicks it after a short animation.
    QTest::keyClick(dialog.get(), Qt::Key_P, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui().addressIn_SM->text() == legacy; }, 5'000));
}
TEST_F(SignVerifyTest, AltAPressesTheVisibleTabsAddressBookButton)
{
    // Without a wallet the buttons open nothing: only which one is pressed counts.
    SignVerifyMessageDialog bare{style.get()};
    Ui_SignVerifyMessageDialog& form{*bare.form()};
    // The second pass sets the texts again. Qt derives a button's shortcut from the ampersand
    // whenever its text is set, so the clear buttons must lose theirs once more. Otherwise Alt+A
    // would be ambiguous with the address book button.
    for (const bool texts_applied_again : {false, true}) {
        SCOPED_TRACE(texts_applied_again);
        if (texts_applied_again) form.retranslateUi(&bare);
        // The clear buttons keep their underlined A, but it is no shortcut of theirs.
        for (QPushButton* clear : {form.clearButton_SM, form.clearButton_VM}) {
            EXPECT_EQ(clear->text(), "Clear &All");
            EXPECT_TRUE(clear->shortcut().isEmpty()) << clear->objectName().toStdString();
        }
        for (const int tab : {0, 1}) {
            SCOPED_TRACE(tab);
            if (tab == 0) {
                bare.showSignTab(true);
            } else {
                bare.showVerifyTab(true);
            }
            bare.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&bare));
            QPushButton* const book[]{form.addressBookButton_SM, form.addressBookButton_VM};
            // The spies are made anew for each tab, so their counts start at zero and hold this
            // one key press.
            QSignalSpy sign_book{book[0], &QPushButton::clicked}, verify_book{book[1], &QPushButton::clicked};
            QSignalSpy sign_clear{form.clearButton_SM, &QPushButton::clicked}, verify_clear{form.clearButton_VM, &QPushButton::clicked};
            QTest::keyClick(&bare, Qt::Key_A, Qt::AltModifier);
            QSignalSpy& pressed{tab == 0 ? sign_book : verify_book};
            // A button's shortcut clicks it after a short animation.
            EXPECT_TRUE(QTest::qWaitFor([&] { return pressed.count() > 0; }, 5'000));
            EXPECT_EQ(pressed.count(), 1);
            EXPECT_EQ((tab == 0 ? verify_book : sign_book).count(), 0);
            EXPECT_EQ(sign_clear.count(), 0);
            EXPECT_EQ(verify_clear.count(), 0);
        }
    }
}
} // namespace
