// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/psbtoperationsdialog.h>
#include <qt/test/wallet/wallet_model_fixture.h>
#include <qt/test/wallet/wallet_tx_builder.h>

#include <common/messages.h>
#include <key.h>
#include <script/keyorigin.h>

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

#include <optional>

namespace {
// Runs the PSBT dialog over a wallet whose fill call gives chosen answers, and checks the status
// text, its colour, the buttons and the description. A test sets the answers through the fixture's
// raw pointer, builds a dialog and loads an unsigned one-input transaction into it. The answers
// must be in place before the load. Amounts are counts of the smallest unit, 100'000'000 to one
// VSR.
constexpr CAmount VSR{100'000'000};

/** A fake wallet whose PSBT fill answers as a test sets. */
class FillingWallet : public FakeWallet
{
public:
    // Empty stands for a fill that succeeded.
    std::optional<common::PSBTError> fill_error;
    size_t signable{0};
    std::optional<common::PSBTError> fillPartiallySignedTx(std::optional<int>, bool, bool, size_t* signed_inputs,
                                                           PartiallySignedTransaction&, bool& complete) override
    {
        // Never complete, so the dialog cannot take the transaction for fully signed on the
        // wallet's word.
        complete = false;
        if (signed_inputs) *signed_inputs = signable;
        return fill_error;
    }
};

class PsbtDialogFakeTest : public WalletModelFixture
{
protected:
    // A member, so it lives through the test body, where NeedsSignature makes a key and derives
    // its public half.
    EllipticCurveContext ecc;
    // Not owned: filling_model owns the fake, so this dangles once TearDown has reset the model.
    FillingWallet* filling{nullptr};
    std::unique_ptr<WalletModel> filling_model;

    void SetUp() override
    {
        WalletModelFixture::SetUp();
        auto fake{std::make_unique<FillingWallet>()};
        // Taken before the move below, which leaves the unique_ptr empty.
        filling = fake.get();
        filling_model = std::make_unique<WalletModel>(std::move(fake), *client, nullptr);
    }
    void TearDown() override
    {
        // The model was built on *client, so it goes before the base fixture is torn down.
        filling_model.reset();
        WalletModelFixture::TearDown();
    }
    //! One input whose spent key-hash output is known and that has no signature: it needs a signer.
    static PartiallySignedTransaction NeedsSignature()
    {
        CMutableTransaction mtx;
        mtx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0});
        mtx.vout.emplace_back(VSR / 2, DestinationToScript(KeyHashDest(2)));
        // The PSBT gets one input record for each input of mtx, which is why inputs[0] exists
        // below.
        PartiallySignedTransaction psbt{mtx};
        // The key is known through its derivation record, so only a signature is missing.
        static const CPubKey pubkey{CreateRandomPrivateKey().DerivePublicKey()};
        // Pays to the hash of the same key that the derivation record names, so the two match.
        psbt.inputs[0].witness_utxo = CTxOut{VSR, DestinationToScript(WitnessV0KeyHash{pubkey.GetKeyId()})};
        psbt.inputs[0].bip32_derivs.emplace(pubkey, KeyOrigin{});
        return psbt;
    }
    // Found by object name, so renaming the label in the form breaks these helpers.
    static QString Status(PSBTOperationsDialog& d) { return d.findChild<QLabel*>("statusBar")->text(); }
    static QString Style(PSBTOperationsDialog& d) { return d.findChild<QLabel*>("statusBar")->styleSheet(); }
    static bool SignEnabled(PSBTOperationsDialog& d) { return d.findChild<QPushButton*>("signTransactionButton")->isEnabled(); }
};

TEST_F(PsbtDialogFakeTest, SignerRowsByWhatTheWalletCanDo)
{
    // signable is still 0 here: the wallet can sign no input.
    PSBTOperationsDialog keys_missing{nullptr, filling_model.get(), client.get()};
    keys_missing.loadTransaction(NeedsSignature());
    EXPECT_EQ(Status(keys_missing), "Transaction still needs signature(s). (But this wallet does not have the right keys.)");
    EXPECT_EQ(Style(keys_missing), "QLabel { background-color : orange }");
    EXPECT_FALSE(SignEnabled(keys_missing));
    // The fee and the total: 1 VSR in, 0.5 VSR out.
    const QString text{keys_missing.findChild<QTextEdit*>("transactionDescription")->toPlainText()};
    EXPECT_TRUE(text.contains("Pays transaction fee: 0.50000000 VSR")) << text.toStdString();
    EXPECT_TRUE(text.contains("Total Amount: 0.50000000 VSR")) << text.toStdString();

    filling->signable = 1;
    PSBTOperationsDialog can_sign{nullptr, filling_model.get(), client.get()};
    can_sign.loadTransaction(NeedsSignature());
    EXPECT_EQ(Status(can_sign), "Transaction still needs signature(s).");
    EXPECT_EQ(Style(can_sign), "QLabel { background-color : lightgreen }");
    EXPECT_TRUE(SignEnabled(can_sign));
}

TEST_F(PsbtDialogFakeTest, AFailedFillStopsTheLoad)
{
    filling->fill_error = common::PSBTError::SIGHASH_DOES_NOT_MATCH;
    // With an input the wallet could sign, the disabled sign button can only come from the error.
    filling->signable = 1;
    PSBTOperationsDialog dialog{nullptr, filling_model.get(), client.get()};
    dialog.loadTransaction(NeedsSignature());
    EXPECT_EQ(Status(dialog), "Failed to load transaction: " +
                                  QString::fromStdString(PSBTErrorText(common::PSBTError::SIGHASH_DOES_NOT_MATCH).translated));
    EXPECT_EQ(Style(dialog), "QLabel { background-color : red }");
    EXPECT_FALSE(SignEnabled(dialog));
    EXPECT_FALSE(dialog.findChild<QPushButton*>("broadcastTransactionButton")->isEnabled());
    // The load ends before any description is written.
    EXPECT_TRUE(dialog.findChild<QTextEdit*>("transactionDescription")->toPlainText().isEmpty());
}
} // namespace
