// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/createwalletdialog.h>
#include <qt/createwalletdialogform.h>

#include <interfaces/node.h>

#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
// Checks how the check boxes of the wallet creation dialog constrain one another, first with no
// external signer and then with one. Each test hands its signer list to the dialog, drives the
// widgets through the form and compares the checked and enabled state of the boxes after each
// change. The steps build on each other within a test, because a box's state depends on what was
// checked before, so reordering them changes what the expectations mean. NamedSigner supplies just
// the name that the dialog offers as wallet name.
class NamedSigner : public interfaces::ExternalSigner
{
public:
    std::string getName() override { return "ledger"; }
};

struct State {
    bool checked;
    bool enabled;
};

// Compares both halves of the state without stopping the test; the text in what tells which step
// failed, as the same box is checked several times.
void Expect(const QCheckBox* box, State state, const char* what)
{
    EXPECT_EQ(box->isChecked(), state.checked) << what;
    EXPECT_EQ(box->isEnabled(), state.enabled) << what;
}

TEST(CreateWalletDialogTest, RulesWithoutASigner)
{
    CreateWalletDialog dialog{nullptr};
    dialog.setExternalSigners({});
    Ui_CreateWalletDialog& ui{*dialog.form()};
    QPushButton* ok{ui.buttonBox->button(QDialogButtonBox::Ok)};
    EXPECT_EQ(ok->text(), "Create");
    EXPECT_FALSE(ok->isEnabled());
    Expect(ui.descriptor_checkbox, {true, true}, "descriptor");
    Expect(ui.external_signer_checkbox, {false, false}, "signer");
    // One character is enough to enable the button, and deleting it disables the button again.
    QTest::keyClicks(ui.wallet_name_line_edit, "w");
    EXPECT_TRUE(ok->isEnabled());
    QTest::keyClick(ui.wallet_name_line_edit, Qt::Key_Backspace);
    EXPECT_FALSE(ok->isEnabled());

    ui.disable_privkeys_checkbox->setChecked(true);
    ui.encrypt_wallet_checkbox->setChecked(true); // disabled boxes can still be set by a program
    ui.encrypt_wallet_checkbox->setChecked(false);
    ui.disable_privkeys_checkbox->setChecked(false);
    // Both boxes were cleared just before, so the states below follow from encryption alone.
    ui.encrypt_wallet_checkbox->setChecked(true);
    Expect(ui.disable_privkeys_checkbox, {false, false}, "no keys under encryption");
    Expect(ui.external_signer_checkbox, {false, false}, "signer under encryption");
    ui.encrypt_wallet_checkbox->setChecked(false);
    Expect(ui.disable_privkeys_checkbox, {false, true}, "no keys again");
    // Ending encryption frees the box above but not this one, which needs a signer in the list as
    // well.
    Expect(ui.external_signer_checkbox, {false, false}, "still no signer");

    ui.blank_wallet_checkbox->setChecked(true);
    // Checking this box clears and disables the blank box, although blank was chosen first.
    ui.disable_privkeys_checkbox->setChecked(true);
    Expect(ui.blank_wallet_checkbox, {false, false}, "blank under no keys");
    Expect(ui.encrypt_wallet_checkbox, {false, false}, "encryption under no keys");
    ui.disable_privkeys_checkbox->setChecked(false);
    ui.blank_wallet_checkbox->setChecked(true);
    Expect(ui.disable_privkeys_checkbox, {false, false}, "no keys under blank");
    EXPECT_TRUE(dialog.blankWalletChecked());
    EXPECT_TRUE(dialog.descriptorChecked());
}

TEST(CreateWalletDialogTest, OneSigner)
{
    CreateWalletDialog dialog{nullptr};
    std::vector<std::unique_ptr<interfaces::ExternalSigner>> signers;
    signers.push_back(std::make_unique<NamedSigner>());
    dialog.setExternalSigners(signers);
    Ui_CreateWalletDialog& ui{*dialog.form()};
    // A single signer is preselected, which forces descriptors and disabled private keys on and
    // rules out encryption and a blank wallet.
    Expect(ui.external_signer_checkbox, {true, true}, "signer");
    Expect(ui.descriptor_checkbox, {true, false}, "descriptor");
    Expect(ui.disable_privkeys_checkbox, {true, false}, "no keys");
    Expect(ui.encrypt_wallet_checkbox, {false, false}, "encryption");
    Expect(ui.blank_wallet_checkbox, {false, false}, "blank");
    // The name comes from the signer, so the Ok button is enabled with nothing typed.
    EXPECT_EQ(dialog.walletName(), "ledger");
    EXPECT_TRUE(ui.buttonBox->button(QDialogButtonBox::Ok)->isEnabled());

    // Giving up the signer unlocks the four dependent boxes and leaves them all unchecked,
    // descriptors included.
    ui.external_signer_checkbox->setChecked(false);
    Expect(ui.descriptor_checkbox, {false, true}, "descriptor after");
    Expect(ui.disable_privkeys_checkbox, {false, true}, "no keys after");
    Expect(ui.encrypt_wallet_checkbox, {false, true}, "encryption after");
    Expect(ui.blank_wallet_checkbox, {false, true}, "blank after");
    // With a signer present, unchecking encryption offers the signer again.
    ui.encrypt_wallet_checkbox->setChecked(true);
    Expect(ui.external_signer_checkbox, {false, false}, "signer under encryption");
    ui.encrypt_wallet_checkbox->setChecked(false);
    Expect(ui.external_signer_checkbox, {false, true}, "signer offered again");

    dialog.show();
    const QPixmap picture{dialog.grab()};
    EXPECT_FALSE(picture.isNull());
    // The picture is written only when the environment variable names a directory; otherwise the
    // test just checks that the dialog renders.
    if (const char* dir{std::getenv("VESSARO_QT_SCREENSHOTS")}) picture.save(QString{dir} + "/createwalletdialog.png");
}
} // namespace
