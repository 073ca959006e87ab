// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/psbtoperationsdialog.h>
#include <qt/test/modal_answerer.h>
#include <qt/test/util.h>
#include <qt/test/wallet/node/real_wallet_fixture.h>
#include <qt/transactionfilterproxy.h>
#include <qt/transactiontablemodel.h>
#include <qt/transactionview.h>
#include <qt/walletmodeltransaction.h>

#include <common/messages.h>
#include <psbt_signing.h>
#include <script/script.h>
#include <streams.h>
#include <test/lib/scratch_dir.h>
#include <wallet/coincontrol.h>
#include <wallet/spend.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTextEdit>

#include <fstream>

namespace {
// One coin in base units: VSR / 4 is 25,000,000 and is shown as 0.25000000 VSR.
constexpr CAmount VSR{100'000'000};

/** The GUI's node interface over the test node's memory pool: broadcasts are submitted there. */
class PoolNode : public ScriptedNode
{
public:
    // Not owned. SetUp() sets it before any dialog can broadcast, as broadcastTransaction() uses
    // it unchecked.
    wallet::WalletTestNode* pool_node{nullptr};
    // Each attempt in order, refused ones included, because it is recorded before the pool
    // answers.
    std::vector<CTransactionRef> broadcasts;
    TransactionError broadcastTransaction(std::shared_ptr<const CTransaction> tx, const std::variant<CAmount, CFeeRate>&,
                                          std::string& error) override
    {
        broadcasts.push_back(tx);
        // An empty string from Submit() means the pool took the transaction. Any other text stays
        // in `error`, and the caller gets the one code REJECTED_BY_MEMPOOL whatever the reason
        // was. The fee limit argument is ignored.
        error = pool_node->Submit(tx);
        return error.empty() ? TransactionError::NO_ERROR : TransactionError::REJECTED_BY_MEMPOOL;
    }
};

/** Real wallets whose GUI node broadcasts into the test node's pool, with options of their own. */
class PsbtDialogTest : public wallet::NodeWalletTest
{
protected:
    // The members are declared in the order they depend on each other: the options use the node,
    // the client model uses both and the style, and the wallet models use the client model.
    PoolNode node_iface;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<ClientModel> client;
    std::shared_ptr<wallet::CWallet> cwallet;
    // Owns every model made by ModelOf(); `model` points to the first of them.
    std::vector<std::unique_ptr<WalletModel>> models;
    WalletModel* model{nullptr};
    QString payee_address;

    void SetUp() override
    {
        // Has to run first, since m_node and CreateWallet() belong to the base fixture.
        NodeWalletTest::SetUp();
        QSettings{}.clear();
        node_iface.pool_node = m_node.get();
        // The settings are cleared before this line so that values left by an earlier test, such
        // as a display unit, do not reach the new model.
        options = std::make_unique<OptionsModel>(node_iface);
        client = std::make_unique<ClientModel>(node_iface, options.get(), style.get());
        cwallet = CreateWallet("signer");
        ASSERT_TRUE(cwallet);
        // A rate for when the node has no fee estimate: 20,000 units per 1,000 virtual bytes, so a
        // transaction of 200 virtual bytes pays 4,000.
        cwallet->m_fallbackfee = CFeeRate{20'000};
        cwallet->m_fallbackfee_enabled = true;
        // Send() of the fee bump tests expects a committed transaction in the pool, so the wallet
        // has to pass it on to the node.
        cwallet->m_broadcast_transactions = true;
        model = ModelOf(cwallet);
        std::shared_ptr<wallet::CWallet> payee{CreateWallet("payee")};
        ASSERT_TRUE(payee);
        // Kept as text, because the tests put it into recipients and compare it with the dialog's
        // summary and file names.
        payee_address = QString::fromStdString(DestinationToAddress(*payee->NewReceivingDestination(OutputType::BECH32, "")));
        // The wallet gets exactly one coin, of 1 VSR, and a further block is mined on top. Its
        // spends therefore have one input, which the "1 unsigned input(s)" text and the 999 mVSR
        // total rely on.
        m_node->Mine({m_node->Pay(NewScript(*cwallet), VSR)});
        m_node->Mine();
    }
    void TearDown() override
    {
        // Dialogs on a test's stack are gone by now; this removes those that a fee bump opened and
        // that are still there. They use a wallet model, so they go before `models` is cleared.
        // topLevelWidgets() returns its own list, so deleting a widget does not disturb the loop.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<PSBTOperationsDialog*>(widget)) delete widget;
        }
        // From here on the order is the reverse of SetUp(): wallet models, client model, options,
        // wallet, and the base fixture last.
        models.clear();
        client.reset();
        options.reset();
        cwallet.reset();
        QSettings{}.clear();
        NodeWalletTest::TearDown();
    }
    WalletModel* ModelOf(const std::shared_ptr<wallet::CWallet>& w)
    {
        // The vector holds pointers, so the address returned for one model stays valid when later
        // calls make the vector grow.
        models.push_back(std::make_unique<WalletModel>(wallet::MakeWalletInterface(m_context, w), *client, nullptr));
        return models.back().get();
    }
    //! An unsigned spend of the wallet's coin paying the payee `amount`, with change.
    PartiallySignedTransaction UnsignedSpend(CAmount amount)
    {
        int change_pos{-1};
        CAmount fee{0};
        wallet::CoinControl cc;
        wallet::PaymentRecipient recipient;
        recipient.destination = DecodeAddress(payee_address.toStdString());
        recipient.amount = amount;
        // With sign=false no key is used, so this also works for the locked wallet in
        // LockedWalletWhoseUnlockIsRefused. Paying VSR / 4 from the coin of 1 VSR leaves 0.75 VSR
        // less the fee as change.
        const util::Result<CTransactionRef> tx{
            model->wallet().buildTransaction({recipient}, cc, /*sign=*/false, change_pos, fee)};
        EXPECT_TRUE(tx) << util::ErrorString(tx).original;
        // The PSBT is made from the bare transaction and says nothing about the outputs being
        // spent. A dialog with a wallet adds that data on loading; one without a wallet cannot.
        return PartiallySignedTransaction{CMutableTransaction{**tx}};
    }
    // The widgets are found by their object names, so renaming one in the dialog means renaming it
    // here as well.
    static QLabel& Status(PSBTOperationsDialog& d) { return *d.findChild<QLabel*>("statusBar"); }
    static QString SummaryText(PSBTOperationsDialog& d)
    {
        return d.findChild<QTextEdit*>("transactionDescription")->toPlainText();
    }
    static QPushButton& Button(PSBTOperationsDialog& d, const char* name) { return *d.findChild<QPushButton*>(name); }
    // Compares text and colour together, since the colour carries the severity: lightgreen for
    // progress, orange for something that stands in the way, red for a failure. The style sheet is
    // compared as a whole string, so even a change of spacing in it shows up here.
    static void ExpectStatus(PSBTOperationsDialog& d, const QString& text, const char* colour)
    {
        EXPECT_EQ(Status(d).text().toStdString(), text.toStdString());
        EXPECT_EQ(Status(d).styleSheet().toStdString(), QString{"QLabel { background-color : %1 }"}.arg(colour).toStdString());
    }
};

TEST_F(PsbtDialogTest, FormAfterSetUp)
{
    // The arguments are the parent, the wallet model and the client model; a null wallet model is
    // a supported case.
    PSBTOperationsDialog dialog{nullptr, nullptr, client.get()};
    EXPECT_EQ(dialog.windowTitle(), "PSBT Operations");
    EXPECT_TRUE(Status(dialog).text().isEmpty());
    auto* description{dialog.findChild<QTextEdit*>("transactionDescription")};
    EXPECT_TRUE(description->toPlainText().isEmpty());
    EXPECT_TRUE(description->isReadOnly());
    EXPECT_FALSE(description->isUndoRedoEnabled());
    // An autoDefault button becomes the default one when it gets the focus, so it can have the
    // first property without the second.
    EXPECT_TRUE(Button(dialog, "signTransactionButton").autoDefault());
    EXPECT_FALSE(Button(dialog, "signTransactionButton").isDefault());
    EXPECT_FALSE(Button(dialog, "signTransactionButton").isEnabled());
    EXPECT_FALSE(Button(dialog, "broadcastTransactionButton").isEnabled());
    EXPECT_TRUE(Button(dialog, "saveButton").isEnabled());
    EXPECT_EQ(Button(dialog, "saveButton").text(), "Save…");
    // Masked, because windowFlags() also holds the window type and other bits that do not matter
    // here.
    EXPECT_EQ(dialog.windowFlags() & (Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
              Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
}

TEST_F(PsbtDialogTest, SignBroadcastTwiceAndTheStatusWithoutWallet)
{
    const PartiallySignedTransaction unsigned_psbt{UnsignedSpend(VSR / 4)};

    // Without a wallet nothing knows the spent outputs yet.
    PSBTOperationsDialog bare{nullptr, nullptr, client.get()};
    bare.loadTransaction(unsigned_psbt);
    ExpectStatus(bare, "Transaction is missing some information about inputs.", "orange");
    EXPECT_TRUE(SummaryText(bare).contains("Unable to calculate transaction fee or total transaction amount."));
    // Without the values of the inputs there is no fee, and then the total is left out too.
    EXPECT_FALSE(SummaryText(bare).contains("Total Amount"));

    PSBTOperationsDialog dialog{nullptr, model, client.get()};
    dialog.loadTransaction(unsigned_psbt);
    ExpectStatus(dialog, "Transaction still needs signature(s).", "lightgreen");
    EXPECT_TRUE(Button(dialog, "signTransactionButton").isEnabled());
    EXPECT_FALSE(Button(dialog, "broadcastTransactionButton").isEnabled());
    const QString text{SummaryText(dialog)};
    // The change output sits at a random position; the payee's line has no own-address mark.
    EXPECT_TRUE(text.startsWith("* Sends ")) << text.toStdString();
    // Matched up to the line break, so that nothing may follow the address.
    EXPECT_TRUE(text.contains("* Sends 0.25000000 VSR to " + payee_address + "\n")) << text.toStdString();
    EXPECT_EQ(text.count("(own address)"), 1) << text.toStdString(); // the change
    EXPECT_TRUE(text.contains("Pays transaction fee: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("Total Amount")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("Transaction has 1 unsigned input(s).")) << text.toStdString();

    // The wallet's data makes the same PSBT one that only needs signatures, without a wallet too.
    PSBTOperationsDialog filled{nullptr, nullptr, client.get()};
    // transaction() returns the PSBT as the dialog now holds it, with the data the wallet added in
    // loadTransaction(), and not the `unsigned_psbt` that was passed in.
    filled.loadTransaction(dialog.transaction());
    ExpectStatus(filled, "Transaction still needs signature(s). (But no wallet is loaded.)", "orange");
    EXPECT_FALSE(Button(filled, "signTransactionButton").isEnabled());
    // "own address" is a wallet's knowledge and not part of the PSBT, so the mark is gone even
    // though the outputs are the same.
    EXPECT_FALSE(SummaryText(filled).contains("own address"));

    // A wallet that cannot sign at all.
    std::shared_ptr<wallet::CWallet> watcher{
        CreateWallet("watcher", wallet::WALLET_FLAG_DESCRIPTORS | wallet::WALLET_FLAG_DISABLE_PRIVATE_KEYS)};
    ASSERT_TRUE(watcher);
    PSBTOperationsDialog watching{nullptr, ModelOf(watcher), client.get()};
    // The same PSBT as in `filled`, now with a wallet that has no private keys: the status names a
    // different reason and the sign button stays off.
    watching.loadTransaction(dialog.transaction());
    ExpectStatus(watching, "Transaction still needs signature(s). (But this wallet cannot sign transactions.)", "orange");
    EXPECT_FALSE(Button(watching, "signTransactionButton").isEnabled());

    // Taken before signing, so the picture shows the form with an unsigned input.
    SaveArtifact(dialog.grab().toImage(), "psbtoperationsdialog.png");
    dialog.signTransaction();
    ExpectStatus(dialog, "Signed transaction successfully. Transaction is ready to broadcast.", "lightgreen");
    EXPECT_TRUE(Button(dialog, "broadcastTransactionButton").isEnabled());
    EXPECT_TRUE(Button(dialog, "signTransactionButton").isEnabled());
    EXPECT_FALSE(SummaryText(dialog).contains("unsigned input"));
    // The sign button is still enabled after success, so pressing it again must lead to the same
    // result and not to an error.
    dialog.signTransaction();
    ExpectStatus(dialog, "Signed transaction successfully. Transaction is ready to broadcast.", "lightgreen");

    // The signed PSBT opened without a wallet can be broadcast at once.
    PSBTOperationsDialog complete{nullptr, nullptr, client.get()};
    complete.loadTransaction(dialog.transaction());
    // Loading a complete PSBT has its own wording, different from the message after signing in the
    // dialog.
    ExpectStatus(complete, "Transaction is fully signed and ready for broadcast.", "lightgreen");
    EXPECT_TRUE(Button(complete, "broadcastTransactionButton").isEnabled());

    dialog.broadcastTransaction();
    // Fatal on purpose: the next line reads element 0.
    ASSERT_EQ(node_iface.broadcasts.size(), 1u);
    const CTransactionRef sent{node_iface.broadcasts[0]};
    EXPECT_TRUE(m_node->InPool(sent));
    ExpectStatus(dialog, "Transaction broadcast successfully! Transaction ID: " + QString::fromStdString(sent->GetHash().GetHex()),
                 "lightgreen");
    // Twice: the node is asked again and its second answer is shown.
    dialog.broadcastTransaction();
    // The refused attempt counts as well. Both entries have the same hash, because the dialog
    // sends the same signed transaction again; the pool already has it and refuses.
    ASSERT_EQ(node_iface.broadcasts.size(), 2u);
    EXPECT_EQ(node_iface.broadcasts[1]->GetHash(), sent->GetHash());
    ExpectStatus(dialog,
                 "Transaction broadcast failed: " +
                     QString::fromStdString(TransactionErrorText(TransactionError::REJECTED_BY_MEMPOOL).translated),
                 "red");
}

TEST_F(PsbtDialogTest, LockedWalletWhoseUnlockIsRefused)
{
    ASSERT_TRUE(wallet::TookEffect(model->encryptWithPassphrase("secret")));
    // Locked before the dialog loads the PSBT, so the dialog has to deal with the lock when
    // signing is requested.
    ASSERT_TRUE(model->setLocked(true));
    PSBTOperationsDialog dialog{nullptr, model, client.get()};
    dialog.loadTransaction(UnsignedSpend(VSR / 4));
    // Nobody answers the unlock request: the wallet stays locked.
    dialog.signTransaction();
    ExpectStatus(dialog, "Cannot sign inputs while wallet is locked.", "orange");
    // The refused request must leave the wallet locked, and broadcasting stays off because no
    // signature was added.
    EXPECT_EQ(model->encryptionStatus(), WalletModel::EncryptedLocked);
    EXPECT_FALSE(Button(dialog, "broadcastTransactionButton").isEnabled());
}

TEST_F(PsbtDialogTest, RowsForPsbtsOfAnotherWalletOfThisWalletHalfSignedAndComplete)
{
    std::shared_ptr<wallet::CWallet> other{CreateWallet("other")};
    ASSERT_TRUE(other);
    // One more coin of 1 VSR for each wallet, so that a transaction can have inputs from two
    // owners.
    const CTransactionRef mine{m_node->Pay(NewScript(*cwallet), VSR)};
    const CTransactionRef theirs{m_node->Pay(NewScript(*other), VSR)};
    m_node->Mine({mine, theirs});
    m_node->Mine();
    WalletModel* other_model{ModelOf(other)};
    // Each wallet adds what it knows of its own input, as the creator of a shared spend would ask.
    const auto filled_by = [&](WalletModel* by, PartiallySignedTransaction psbt) {
        // Loading is what does the filling. The lambda returns a copy, so the result outlives this
        // local dialog.
        PSBTOperationsDialog filler{nullptr, by, client.get()};
        filler.loadTransaction(psbt);
        return filler.transaction();
    };
    const auto spend_of = [&](std::vector<CTransactionRef> coins) {
        CMutableTransaction mtx;
        // Takes output 0 of each transaction, so Pay() must place the paid coin there.
        for (const CTransactionRef& coin : coins) mtx.vin.emplace_back(COutPoint{coin->GetHash(), 0});
        // A fixed fee of 100,000: two coins give 2 * 100,000,000 - 100,000 = 199,900,000 for the
        // payee.
        mtx.vout.emplace_back(coins.size() * VSR - 100'000, DestinationToScript(DecodeAddress(payee_address.toStdString())));
        return PartiallySignedTransaction{mtx};
    };
    const QString needs{"Transaction still needs signature(s)."};
    const QString wrong_keys{needs + " (But this wallet does not have the right keys.)"};

    // Another wallet's PSBT: nothing here can sign it.
    {
        PSBTOperationsDialog dialog{nullptr, model, client.get()};
        // The owner fills in its data first. The dialog thus knows the spent output, and the
        // missing key is the one thing left to report.
        dialog.loadTransaction(filled_by(other_model, spend_of({theirs})));
        ExpectStatus(dialog, wrong_keys, "orange");
        EXPECT_FALSE(Button(dialog, "signTransactionButton").isEnabled());
        EXPECT_FALSE(Button(dialog, "broadcastTransactionButton").isEnabled());
    }

    // A shared spend: each wallet can sign its own input; once this wallet has signed, only the
    // other one can go on; its signature completes the transaction.
    const PartiallySignedTransaction shared{filled_by(model, filled_by(other_model, spend_of({mine, theirs})))};
    PSBTOperationsDialog here{nullptr, model, client.get()};
    here.loadTransaction(shared);
    ExpectStatus(here, needs, "lightgreen");
    ASSERT_TRUE(Button(here, "signTransactionButton").isEnabled());
    here.signTransaction();
    // One of two inputs is signed: this counts as progress, hence lightgreen, though the
    // transaction is not complete.
    ExpectStatus(here, "Signed 1 input(s), but more signatures are still required.", "lightgreen");

    PSBTOperationsDialog half{nullptr, model, client.get()};
    // Opened again by the wallet that has just signed. Its own input needs nothing more, and the
    // open one belongs to the other wallet, so the same PSBT now gives the wrong-keys status.
    half.loadTransaction(here.transaction());
    ExpectStatus(half, wrong_keys, "orange");
    EXPECT_FALSE(Button(half, "signTransactionButton").isEnabled());

    PSBTOperationsDialog there{nullptr, other_model, client.get()};
    // Goes on from the half-signed PSBT, not from `shared`; otherwise the first signature would be
    // missing and this one could not complete the transaction.
    there.loadTransaction(here.transaction());
    ExpectStatus(there, needs, "lightgreen");
    ASSERT_TRUE(Button(there, "signTransactionButton").isEnabled());
    there.signTransaction();
    ExpectStatus(there, "Signed transaction successfully. Transaction is ready to broadcast.", "lightgreen");

    PSBTOperationsDialog complete{nullptr, model, client.get()};
    complete.loadTransaction(there.transaction());
    ExpectStatus(complete, "Transaction is fully signed and ready for broadcast.", "lightgreen");
    // A PSBT that is complete when loaded leaves nothing to sign, even with a wallet present. This
    // differs from a dialog that has signed itself, where the button stays enabled.
    EXPECT_FALSE(Button(complete, "signTransactionButton").isEnabled());
    EXPECT_TRUE(Button(complete, "broadcastTransactionButton").isEnabled());
}

TEST_F(PsbtDialogTest, DisplayUnitTotalsAndFileNames)
{
    const OutputDestination dest{DecodeAddress(payee_address.toStdString())};
    CMutableTransaction mtx;
    // 100,000,000 + 50,000,000 units are 1.50000000 VSR, or 1500.00000 mVSR after the unit
    // changes.
    mtx.vout.emplace_back(VSR + VSR / 2, DestinationToScript(dest));
    PartiallySignedTransaction one{mtx};
    PSBTOperationsDialog dialog{nullptr, nullptr, client.get()};
    dialog.loadTransaction(one);
    EXPECT_EQ(dialog.suggestedFileName(), payee_address + "-1.50000000.psbt");
    // The dialog is already open: the name is put together from the current unit at each call, not
    // when the PSBT is loaded. VSR is left out of the name, while another unit is appended to the
    // amount.
    options->changeDisplayUnit(QVariant::fromValue(VessaroUnit::mVSR));
    EXPECT_EQ(dialog.suggestedFileName(), payee_address + "-1500.00000mVSR.psbt");
    // An output without an address form leaves the address part empty.
    mtx.vout.emplace_back(2 * VSR, CScript{} << OP_RETURN);
    PSBTOperationsDialog two{nullptr, nullptr, client.get()};
    two.loadTransaction(PartiallySignedTransaction{mtx});
    // Each output gives address, hyphen, amount, and a hyphen joins the outputs. With an empty
    // address the joining hyphen meets the inner one, hence the two in a row.
    EXPECT_EQ(two.suggestedFileName(), payee_address + "-1500.00000mVSR--2000.00000mVSR.psbt");
    PSBTOperationsDialog none{nullptr, nullptr, client.get()};
    none.loadTransaction(PartiallySignedTransaction{CMutableTransaction{}});
    // No outputs leave only the extension.
    EXPECT_EQ(none.suggestedFileName(), ".psbt");

    // Outputs and the fee in VSR, the total in mVSR, then every other unit in the list's order.
    PSBTOperationsDialog wallet_dialog{nullptr, model, client.get()};
    wallet_dialog.loadTransaction(UnsignedSpend(VSR / 4));
    const QString text{SummaryText(wallet_dialog)};
    EXPECT_TRUE(text.contains("Sends 0.25000000 VSR to ")) << text.toStdString();
    // The searches below start at the total, because the output lines further up contain "VSR"
    // too.
    const qsizetype total_at{text.indexOf("Total Amount: ")};
    ASSERT_GE(total_at, 0) << text.toStdString();
    // The total covers the payment and the change, so it is the coin less the fee: 1000 mVSR minus
    // a fee below 1 mVSR begins with 999.
    EXPECT_TRUE(text.mid(total_at).startsWith("Total Amount: 999")) << text.toStdString();
    const qsizetype others_at{text.indexOf("(=", total_at)};
    ASSERT_GT(others_at, total_at);
    qsizetype at{others_at};
    // Each search starts at the previous match, so the labels must come in this order. The " or "
    // and the closing bracket show where the list goes on and where it ends.
    for (const QString& label : {QString{" VSR or "}, QString{" bits or "}, QString{" qnt or "}, QString{" TQV)"}}) {
        const qsizetype next{text.indexOf(label, at)};
        EXPECT_GT(next, at) << label.toStdString() << " in " << text.toStdString();
        at = next;
    }
    // The unit in use is already shown by the total itself and must not come up again among the
    // alternatives.
    EXPECT_FALSE(text.mid(others_at).contains("mVSR")) << text.toStdString();
}

TEST_F(PsbtDialogTest, CopyAndSaveWriteTheSameBytesAndSaveFailuresAreReported)
{
    PSBTOperationsDialog dialog{nullptr, model, client.get()};
    dialog.loadTransaction(UnsignedSpend(VSR / 4));
    dialog.copyToClipboard();
    ExpectStatus(dialog, "PSBT copied to clipboard.", "lightgreen");
    // The clipboard has the PSBT as base64 text and the file has the raw bytes, so the text is
    // decoded before the two are compared.
    const QString base64{QApplication::clipboard()->text()};
    EXPECT_TRUE(base64.endsWith("=") || base64.size() % 4 == 0);

    ScratchDir dir;
    QString answer{QString::fromStdString(PathToUtf8String(dir.path() / "out.psbt"))};
    QString offered;
    // Stands in for the file dialog: it notes the suggested name and replies with `answer`. That
    // is captured by reference, so assigning to `answer` later changes the reply without setting a
    // new hook.
    GUIUtil::SetFileDialogHooks(
        [&](QWidget*, const QString&, const QString& suggested, const QString&, QString*) {
            offered = suggested;
            return answer;
        },
        nullptr);
    dialog.saveTransaction();
    ExpectStatus(dialog, "PSBT saved to disk.", "lightgreen");
    QFile saved{answer};
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray::fromBase64(base64.toLatin1()));
    EXPECT_TRUE(offered.contains(payee_address)) << offered.toStdString();

    // A file that cannot be opened, and a device that takes no byte.
    for (const QString& bad : {QString{"/dev/null/out.psbt"}, QString{"/dev/full"}}) {
        // Puts the status back to the green clipboard message, so the red one must come from this
        // save and not from the round before.
        dialog.copyToClipboard();
        answer = bad;
        dialog.saveTransaction();
        ExpectStatus(dialog, "Could not save the PSBT to " + bad + ".", "red");
    }
    // A cancelled dialog changes nothing.
    answer.clear();
    dialog.saveTransaction();
    ExpectStatus(dialog, "Could not save the PSBT to /dev/full.", "red");
    // The hook refers to variables of this test and must not stay installed for later ones.
    GUIUtil::SetFileDialogHooks(nullptr, nullptr);
}

TEST_F(PsbtDialogTest, OutputAmountsOutsideTheMoneyRangeGiveNoTotal)
{
    const CScript script{DestinationToScript(DecodeAddress(payee_address.toStdString()))};
    const std::vector<std::vector<CAmount>> cases{
        {MAX_MONEY, MAX_MONEY},                // each in range, the sum not
        {-1, VSR},                             // a negative amount
        {std::numeric_limits<CAmount>::max(), std::numeric_limits<CAmount>::max()}, // a plain sum would overflow
    };
    for (const auto& amounts : cases) {
        // Inputs with a known spent output, so that the analysis finds a fee if it sums.
        CMutableTransaction mtx;
        // No such transaction exists; the input gets its value only from the witness_utxo set
        // below.
        mtx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0});
        for (const CAmount amount : amounts) mtx.vout.emplace_back(amount, script);
        PartiallySignedTransaction psbt{mtx};
        psbt.inputs[0].witness_utxo = CTxOut{MAX_MONEY, script};
        PSBTOperationsDialog dialog{nullptr, model, client.get()};
        dialog.loadTransaction(psbt);
        const QString text{SummaryText(dialog)};
        EXPECT_TRUE(text.contains("Transaction output amounts are outside the valid range.")) << text.toStdString();
        EXPECT_FALSE(text.contains("Total Amount")) << text.toStdString();
        // The range error takes the place of any status about signatures, and the summary gives it
        // instead of a total.
        ExpectStatus(dialog, "Transaction output amounts are outside the valid range.", "red");
    }
}
} // namespace

namespace {
// Send() puts a payment into the pool, then a test calls bumpTransactionFee() while a
// ModalAnswerer presses a button in the message boxes. The answer decides what follows: Yes
// commits a replacement, Save opens a PSBT dialog with it, and Cancel drops it.
class FeeBumpTest : public PsbtDialogTest
{
protected:
    //! A sent, unconfirmed transaction of the wallet, in the pool.
    uint256 Send()
    {
        SendCoinsRecipient recipient;
        recipient.address = payee_address;
        recipient.amount = VSR / 4;
        WalletModelTransaction transaction{{recipient}};
        wallet::CoinControl cc;
        // Delivers the waiting events and has the model look at the wallet again, so that
        // prepareSend() sees the coin mined in SetUp().
        QCoreApplication::processEvents();
        model->updateTransaction();
        model->pollBalanceChanged();
        EXPECT_EQ(model->prepareSend(transaction, cc).status, WalletModel::SendOk);
        EXPECT_TRUE(model->commitSend(transaction).committed);
        // A bump replaces an unconfirmed transaction, so the payment has to be in the pool and not
        // yet mined.
        EXPECT_TRUE(m_node->InPool(transaction.transactionRef()));
        // The confirmation must not hold back its Yes button, because the answerer replies without
        // waiting.
        model->m_fee_bump_confirm_delay = 0;
        return transaction.transactionRef()->GetHash().ToUint256();
    }
    static PSBTOperationsDialog* OpenPsbtDialog()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // A dialog that was closed but not yet deleted is still a top-level widget; the
            // visibility check leaves it out. The pointer returned is not owned by the caller.
            if (auto* dialog = qobject_cast<PSBTOperationsDialog*>(widget); dialog && dialog->isVisible()) return dialog;
        }
        return nullptr;
    }
};

TEST_F(FeeBumpTest, YesSignsAndCommitsTheReplacement)
{
    const uint256 old_txid{Send()};
    uint256 new_txid;
    // Must exist before the bump starts: the question is modal, and the call does not return until
    // somebody answers it.
    ModalAnswerer answerer{QMessageBox::Yes};
    ASSERT_TRUE(model->bumpTransactionFee(old_txid, new_txid));
    ASSERT_EQ(answerer.texts().size(), 1);
    const QString question{answerer.texts()[0]};
    // The texts are compared with their markup, as the question is an HTML table with current fee,
    // increase and new fee in that order.
    EXPECT_TRUE(question.startsWith("Do you want to increase the fee?<br /><table style=\"text-align: left;\"><tr><td>Current fee:</td><td>"))
        << question.toStdString();
    EXPECT_TRUE(question.contains("</td></tr><tr><td>Increase:</td><td>")) << question.toStdString();
    EXPECT_TRUE(question.contains("</td></tr><tr><td>New fee:</td><td>")) << question.toStdString();
    EXPECT_TRUE(question.endsWith("</td></tr></table>")) << question.toStdString();
    // The wallet signals replaceability and coin control features are off: no warning.
    EXPECT_FALSE(question.contains("Warning")) << question.toStdString();
    EXPECT_FALSE(new_txid.IsNull());
    // The replacement is a transaction of its own, so the caller gets a new id.
    EXPECT_NE(new_txid, old_txid);
    const CTransactionRef replacement{model->wallet().findTransaction(new_txid)};
    ASSERT_TRUE(replacement);
    EXPECT_TRUE(m_node->InPool(replacement));
    EXPECT_FALSE(OpenPsbtDialog());
}

TEST_F(FeeBumpTest, WarningsAndAmountsInTheDisplayUnit)
{
    // Set before Send(), because the old transaction's own inputs decide whether the BIP 125
    // warning appears.
    cwallet->m_walletrbf = false;
    const uint256 old_txid{Send()};
    // This and the display unit are changed after the payment was sent, and the question must
    // still reflect both.
    ASSERT_TRUE(options->applyOption(OptionsModel::CoinControlFeatures, true));
    options->changeDisplayUnit(QVariant::fromValue(VessaroUnit::mVSR));
    uint256 new_txid;
    ModalAnswerer answerer{QMessageBox::Cancel};
    EXPECT_FALSE(model->bumpTransactionFee(old_txid, new_txid));
    // Cancelling leaves the output argument untouched.
    EXPECT_TRUE(new_txid.IsNull());
    ASSERT_EQ(answerer.texts().size(), 1);
    const QString question{answerer.texts()[0]};
    EXPECT_TRUE(question.contains("mVSR")) << question.toStdString();
    const QString coin_control{"<br><br>Warning: This may pay the additional fee by reducing change outputs or adding inputs, when "
                               "necessary. It may add a new change output if one does not already exist. These changes may "
                               "potentially leak privacy."};
    const QString bip125{"<br><br>Warning: The old transaction did not enable BIP 125 replace-by-fee. You can still attempt "
                         "to bump the fee, but it may encounter delays."};
    // Checked at the end of the text, which fixes the order as well: the coin control warning
    // comes first and the BIP 125 one last.
    EXPECT_TRUE(question.endsWith("</table>" + coin_control + bip125)) << question.toStdString();
}

TEST_F(FeeBumpTest, SaveOpensThePsbtDialogWithTheUnsignedReplacement)
{
    const uint256 old_txid{Send()};
    // Saving as a PSBT belongs to the PSBT controls, so they are switched on before the question
    // appears.
    ASSERT_TRUE(options->applyOption(OptionsModel::EnablePsbtControls, true));
    uint256 new_txid;
    {
        ModalAnswerer answerer{QMessageBox::Save};
        ASSERT_TRUE(model->bumpTransactionFee(old_txid, new_txid));
    }
    // The bump returned true, yet there is no new id: true means that the request was carried out,
    // and the id is filled in only when a replacement was committed.
    EXPECT_TRUE(new_txid.IsNull());
    PSBTOperationsDialog* dialog{OpenPsbtDialog()};
    ASSERT_TRUE(dialog);
    // Nobody holds this dialog, so it has to delete itself when it is closed.
    EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
    const PartiallySignedTransaction& psbt{dialog->transaction()};
    ASSERT_TRUE(psbt.tx);
    const CTransactionRef old_tx{model->wallet().findTransaction(old_txid)};
    ASSERT_EQ(psbt.tx->vin.size(), old_tx->vin.size());
    // Spending the same coin as the old transaction is what makes the two conflict, and so makes
    // the new one a replacement.
    EXPECT_EQ(psbt.tx->vin[0].prevout, old_tx->vin[0].prevout);
    // Every input is still unsigned: Save hands over the PSBT before any signing.
    EXPECT_EQ(CountPsbtUnsignedInputs(psbt), psbt.tx->vin.size());
    EXPECT_EQ(dialog->findChild<QLabel*>("statusBar")->text(), "Transaction still needs signature(s).");
    // Nothing was committed: the old transaction is still the one in the pool.
    EXPECT_TRUE(m_node->InPool(old_tx));
    dialog->close();
    // Closing only schedules the deletion, and this call carries it out now. `dialog` and the
    // reference `psbt` must not be used after it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(OpenPsbtDialog());
}

TEST_F(FeeBumpTest, RefusedUnlockAndFailuresReturnFalse)
{
    const uint256 old_txid{Send()};
    // Encrypted and locked after Send(), since signing the payment needed the keys.
    ASSERT_TRUE(wallet::TookEffect(model->encryptWithPassphrase("secret")));
    ASSERT_TRUE(model->setLocked(true));
    uint256 new_txid;
    {
        // Nobody answers the unlock request: false, and no box after the question.
        ModalAnswerer answerer{QMessageBox::Yes};
        EXPECT_FALSE(model->bumpTransactionFee(old_txid, new_txid));
        // One text means that only the fee question was shown: a refused unlock ends the bump
        // silently, without an error box.
        EXPECT_EQ(answerer.texts().size(), 1);
    }
    EXPECT_TRUE(new_txid.IsNull());
    // The old transaction is still in the pool after the refusal, so the next step can mine it.
    EXPECT_TRUE(m_node->InPool(model->wallet().findTransaction(old_txid)));

    // A confirmed transaction cannot be bumped: the wallet's reason in the error box.
    m_node->Mine({model->wallet().findTransaction(old_txid)});
    // A new answerer starts with an empty list. The one text it collects is the error, which shows
    // that the fee question was not asked this time.
    ModalAnswerer answerer{QMessageBox::Yes};
    EXPECT_FALSE(model->bumpTransactionFee(old_txid, new_txid));
    ASSERT_EQ(answerer.texts().size(), 1);
    EXPECT_TRUE(answerer.texts()[0].startsWith("Increasing transaction fee failed<br />(")) << answerer.texts()[0].toStdString();
    EXPECT_TRUE(answerer.texts()[0].endsWith(")"));
    // Longer than the message with empty brackets, so some reason stands between them, whatever
    // its wording.
    EXPECT_GT(answerer.texts()[0].size(), QString{"Increasing transaction fee failed<br />()"}.size());
}
} // namespace

namespace {
TEST_F(FeeBumpTest, TheHistorySelectsTheReplacement)
{
    const uint256 old_txid{Send()};
    // Lets the model handle the news of the payment, so that its row exists before the search.
    QCoreApplication::processEvents();
    TransactionView view{style.get()};
    view.setModel(model);
    QTableView& table{*view.table()};
    TransactionTableModel& source{*model->transactionTableModel()};
    // match() compares the start of the text by default, and -1 asks for all hits, since one
    // transaction can have several rows.
    const QModelIndexList old_rows{source.match(source.index(0, 0), TransactionTableModel::TxIdTextRole,
                                                QString::fromStdString(old_txid.ToString()), -1)};
    ASSERT_FALSE(old_rows.isEmpty());
    // The view shows the filtered and sorted proxy, so a source row has to be mapped before it can
    // be selected.
    table.selectionModel()->select(view.filterProxy()->mapFromSource(old_rows[0]),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Comes after the selection, because the state of the menu's actions depends on the selected
    // row.
    view.prepareContextMenu();
    QAction* bump{view.contextMenu()->findChild<QAction*>("bumpFeeAction")};
    ASSERT_TRUE(bump);
    EXPECT_TRUE(bump->isEnabled());
    {
        ModalAnswerer answerer{QMessageBox::Yes};
        // The bump runs inside trigger(), so the answerer has to live around this call.
        bump->trigger();
    }
    // The replacement's row and its selection arrive with events that are still waiting when
    // trigger() returns.
    QCoreApplication::processEvents();
    const QModelIndexList selected{table.selectionModel()->selectedRows()};
    ASSERT_FALSE(selected.isEmpty());
    uint256 new_txid;
    // An id is 256 bits, which is 64 hex digits; cutting there drops whatever the role's text adds
    // after it.
    new_txid.SetHexLenient(selected[0].data(TransactionTableModel::TxIdTextRole).toString().left(64).toStdString());
    EXPECT_NE(new_txid, old_txid);
    EXPECT_TRUE(model->wallet().findTransaction(new_txid));
    // Several rows may be selected, but none of them may still belong to the replaced transaction.
    for (const QModelIndex& index : selected) {
        EXPECT_FALSE(index.data(TransactionTableModel::TxIdTextRole).toString().startsWith(QString::fromStdString(old_txid.ToString())));
    }
}
} // namespace
