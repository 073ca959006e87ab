// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The send page on real wallets of a node in process, typed into with Qt's key simulation: sends
// that reach the node's memory pool, one that the pool refuses, the already-paid warning, a
// watch-only wallet's unsigned transaction and an external signer (the Python fake signer).

#include <qt/coincontroldialog.h>
#include <qt/optionsmodel.h>
#include <qt/psbtoperationsdialog.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/sendcoinsdialog.h>
#include <qt/sendcoinsdialogform.h>
#include <qt/sendcoinsentry.h>
#include <qt/sendcoinsentryform.h>
#include <qt/sendconfirmationdialog.h>
#include <qt/test/modal_answerer.h>
#include <qt/test/util.h>
#include <qt/test/wallet/fake_wallet_loader.h>
#include <qt/test/wallet/node/real_wallet_fixture.h>
#include <qt/vessaroamountfield.h>
#include <qt/vessarounits.h>
#include <qt/walletmodeltransaction.h>
#include <qt/guiutil.h>

#include <common/args.h>
#include <node/context.h>
#include <policy/policy.h>
#include <script/descriptor.h>
#include <test/lib/scoped_options.h>
#include <wallet/coincontrol.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <set>

namespace {
constexpr CAmount VSR{100'000'000};
const std::string SIGNER{"/usr/bin/python3 " + std::string{VESSARO_SOURCE_DIR} + "/test/functional/data/fake_signer.py"};

/** The GUI's node interface with a fake wallet loader (one wallet listed as loaded), and a context
 *  whose arguments are the process's (for "-signer"). */
class ArgsNode : public LoaderNode
{
public:
    ArgsNode()
    {
        m_context.args = &g_process_args;
        loader.loaded = {"gui"};
    }
    node::NodeContext* context() override { return &m_context; }

private:
    node::NodeContext m_context;
};

/** Answers each modal message box once as it appears: `answer` picks the button to click (null:
 *  the box's default button). The boxes' titles, texts and detail texts are kept. */
class BoxHook : public QObject
{
public:
    using Answer = std::function<QAbstractButton*(QMessageBox&)>;
    explicit BoxHook(Answer answer) : m_answer(std::move(answer))
    {
        connect(&m_timer, &QTimer::timeout, this, &BoxHook::poll);
        m_timer.start(0);
    }
    struct Seen {
        QString title, text, informative, detailed;
    };
    std::vector<Seen> seen;

private:
    void poll()
    {
        auto* box{qobject_cast<QMessageBox*>(QApplication::activeModalWidget())};
        if (!box || box == m_last) return;
        m_last = box;
        seen.push_back({box->windowTitle(), box->text(), box->informativeText(), box->detailedText()});
        QAbstractButton* button{m_answer(*box)};
        if (!button) button = box->defaultButton();
        button->click();
    }
    Answer m_answer;
    QTimer m_timer;
    QMessageBox* m_last{nullptr};
};

/** The transaction ids a page reports as sent (the id type has no Qt meta-type for a signal spy). */
struct TxidRecorder {
    explicit TxidRecorder(SendCoinsDialog& page)
    {
        connection = QObject::connect(&page, &SendCoinsDialog::coinsSent, [this](const uint256& txid) { txids.push_back(txid); });
    }
    ~TxidRecorder() { QObject::disconnect(connection); }
    std::vector<uint256> txids;
    QMetaObject::Connection connection;
};

//! Confirms a send confirmation box with its confirm button; any other box gets its default.
QAbstractButton* ConfirmSends(QMessageBox& box)
{
    if (auto* confirmation = qobject_cast<SendConfirmationDialog*>(&box)) {
        if (box.windowTitle() == "Confirm send coins") return confirmation->yesButton();
    }
    return nullptr;
}

class SendPageNodeTest : public wallet::NodeWalletTest
{
protected:
    ArgsNode node_iface;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<ClientModel> client;
    std::shared_ptr<wallet::CWallet> cwallet;
    std::unique_ptr<WalletModel> model;
    std::unique_ptr<SendCoinsDialog> page;
    std::shared_ptr<wallet::CWallet> payee;
    COutPoint funding;

    void SetUp() override
    {
        NodeWalletTest::SetUp();
        QSettings{}.clear();
        options = std::make_unique<OptionsModel>(node_iface);
        client = std::make_unique<ClientModel>(node_iface, options.get(), style.get());
        payee = CreateWallet("payee");
        ASSERT_TRUE(payee);
    }
    void TearDown() override
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<PSBTOperationsDialog*>(widget)) delete widget;
        }
        page.reset();
        model.reset();
        client.reset();
        options.reset();
        cwallet.reset();
        payee.reset();
        QSettings{}.clear();
        NodeWalletTest::TearDown();
    }
    //! The wallet `w`, paid one confirmed coin of `amount` to a new address of `type`, behind a bound page.
    void Open(std::shared_ptr<wallet::CWallet> w, CAmount amount = VSR, OutputType type = OutputType::BECH32)
    {
        cwallet = std::move(w);
        ASSERT_TRUE(cwallet);
        cwallet->m_broadcast_transactions = true;
        // A fresh regtest node has no fee estimates: the fallback rate prices the sends.
        cwallet->m_fallbackfee = CFeeRate{20'000};
        cwallet->m_fallbackfee_enabled = true;
        const CTransactionRef pay{m_node->Pay(NewScript(*cwallet, type), amount)};
        funding = COutPoint{pay->GetHash(), 0};
        m_node->Mine({pay});
        m_node->Mine();
        model = std::make_unique<WalletModel>(wallet::MakeWalletInterface(m_context, cwallet), *client, nullptr);
        model->updateTransaction();
        model->pollBalanceChanged();
        page = std::make_unique<SendCoinsDialog>(style.get());
        page->m_confirm_delay = 0;
        page->m_already_paid_delay = 0;
        page->setWalletModel(model.get());
        page->show();
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    }
    Ui_SendCoinsDialog& ui() const { return *page->form(); }
    SendCoinsEntry& Row(int i) const { return *page->recipientEntries().at(i); }
    //! Types the recipient into the row as a user would, field by field.
    void Type(SendCoinsEntry& row, const QString& address, const QString& amount, const QString& label = {}) const
    {
        // A box shown before may have taken the activation with it.
        page->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(page.get()));
        row.form()->payTo->setFocus();
        QTest::keyClicks(row.form()->payTo, address);
        // Leaving the field checks it, as Tab would.
        row.form()->addAsLabel->setFocus();
        if (!label.isEmpty()) QTest::keyClicks(row.form()->addAsLabel, label);
        QTest::keyClicks(row.form()->payAmount->findChild<QAbstractSpinBox*>(), amount);
    }
    void Send() const
    {
        // Space on the focused send button, as from the keyboard (the offscreen platform delivers
        // no mnemonic shortcuts, so Alt+E is left to the tests under X).
        ui().sendButton->setFocus();
        QTest::keyClick(ui().sendButton, Qt::Key_Space);
    }
    QString PayeeAddress() const
    {
        const util::Result<OutputDestination> dest{payee->NewReceivingDestination(OutputType::BECH32, "")};
        EXPECT_TRUE(dest);
        return QString::fromStdString(DestinationToAddress(*dest));
    }
    CTransactionRef WalletTx(const uint256& txid) const
    {
        LOCK(cwallet->m_wallet_mutex);
        const wallet::CWalletTx* wtx{cwallet->GetWalletTx(txid)};
        return wtx ? wtx->tx : nullptr;
    }
    static CAmount Paid(const CTransaction& tx, const QString& address)
    {
        const CScript script{DestinationToScript(DecodeAddress(address.toStdString()))};
        CAmount total{0};
        for (const CTxOut& out : tx.vout) {
            if (out.scriptPubKey == script) total += out.nValue;
        }
        return total;
    }
    //! The detail pane renders its text as HTML; the box hands back what it shows.
    static QString Plain(const QString& html)
    {
        QTextDocument document;
        document.setHtml(html);
        return document.toPlainText();
    }
    QString Html(CAmount amount) const
    {
        return VessaroUnits::formatAmountHtmlWithUnit(options->moneyFontForUnit(VessaroUnit::VSR), VessaroUnit::VSR, amount);
    }
};

TEST_F(SendPageNodeTest, TypedSendReachesThePoolAtTheWalletsRate)
{
    Open(CreateWallet("gui"));
    const QString address{PayeeAddress()};
    Type(Row(0), address, "0.5", "Bob");
    TxidRecorder sent{*page};
    QSignalSpy messages{page.get(), &SendCoinsDialog::message};
    // A payment request arriving while the review is shown is answered but not taken.
    bool request_answer{false};
    BoxHook hook{[&](QMessageBox& box) {
        SendCoinsRecipient late;
        late.address = PayeeAddress();
        late.amount = 1'000;
        request_answer = page->acceptPaymentRequest(late);
        EXPECT_EQ(page->recipientEntries().size(), 1);
        EXPECT_EQ(Row(0).currentRecipient().address, address);
        return ConfirmSends(box);
    }};
    Send();
    ASSERT_EQ(hook.seen.size(), 1u);
    EXPECT_TRUE(request_answer);
    EXPECT_EQ(hook.seen[0].title, "Confirm send coins");
    ASSERT_EQ(sent.txids.size(), 1u);
    EXPECT_EQ(messages.count(), 0);
    const CTransactionRef tx{WalletTx(sent.txids[0])};
    ASSERT_TRUE(tx);
    EXPECT_TRUE(m_node->InPool(tx));
    EXPECT_EQ(Paid(*tx, address), 50'000'000);
    // One key-hash witness input and two such outputs: 113 bytes without the witness and at most
    // 110 witness bytes (72-byte signature, 33-byte key) give 562 weight units, 141 virtual bytes;
    // at the fallback rate of 20,000 quintars per 1,000 that is a fee of 2,820.
    ASSERT_EQ(tx->vin.size(), 1u);
    CAmount outputs{0};
    for (const CTxOut& out : tx->vout) outputs += out.nValue;
    EXPECT_EQ(VSR - outputs, 2'820);
    // The review showed the same fee and the signed transaction's own size: 141 virtual bytes, or 140
    // when the signature came out a byte or two shorter (a short r or s, about one signing in a hundred).
    const int64_t vsize{TransactionVirtualSize(*tx, /*sigop_cost=*/0, /*bytes_per_sigop=*/0)};
    EXPECT_TRUE(vsize == 140 || vsize == 141) << vsize;
    const QString kvb{vsize == 141 ? "0.141" : "0.14"};
    EXPECT_TRUE(hook.seen[0].text.contains("(" + kvb + " kvB): <span style='color:#aa0000; font-weight:bold;'>" + Html(2'820)))
        << hook.seen[0].text.toStdString();
    EXPECT_TRUE(hook.seen[0].text.contains(Html(50'000'000) + " to 'Bob' (" + address + ")"));
    // The form is cleared, and the address book holds the label.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(page->recipientEntries().size(), 1);
    EXPECT_TRUE(Row(0).isBlank());
    std::string label;
    ASSERT_TRUE(model->wallet().getAddressBookData(DecodeAddress(address.toStdString()), &label, nullptr, nullptr));
    EXPECT_EQ(label, "Bob");
}

TEST_F(SendPageNodeTest, CustomFeeRateWithoutReplaceByFee)
{
    Open(CreateWallet("gui"));
    QTest::mouseClick(ui().buttonChooseFee, Qt::LeftButton);
    ui().radioCustomFee->click();
    auto* rate{ui().customFee->findChild<QAbstractSpinBox*>()};
    ASSERT_TRUE(rate);
    rate->selectAll();
    QTest::keyClicks(rate, "0.0001");
    EXPECT_EQ(ui().customFee->value(), 10'000);
    QTest::keyClick(ui().optInRBF, Qt::Key_Space);
    ASSERT_FALSE(ui().optInRBF->isChecked());
    const QString address{PayeeAddress()};
    Type(Row(0), address, "0.5");
    TxidRecorder sent{*page};
    BoxHook hook{ConfirmSends};
    Send();
    ASSERT_EQ(hook.seen.size(), 1u);
    EXPECT_TRUE(hook.seen[0].text.contains("Not signalling Replace-By-Fee, BIP-125."));
    ASSERT_EQ(sent.txids.size(), 1u);
    const CTransactionRef tx{WalletTx(sent.txids[0])};
    ASSERT_TRUE(tx);
    EXPECT_TRUE(m_node->InPool(tx));
    // 141 virtual bytes (one input, two outputs) at 10 quintars each.
    CAmount outputs{0};
    for (const CTxOut& out : tx->vout) outputs += out.nValue;
    EXPECT_EQ(VSR - outputs, 1'410);
    // No input signals replaceability (a sequence below 0xfffffffe).
    for (const CTxIn& in : tx->vin) EXPECT_GE(in.nSequence, 0xfffffffeu);
}

TEST_F(SendPageNodeTest, TwoRecipientsInOneTransaction)
{
    Open(CreateWallet("gui"));
    const QString first{PayeeAddress()};
    const QString second{PayeeAddress()};
    Type(Row(0), first, "0.2", "Alice");
    QTest::mouseClick(ui().addButton, Qt::LeftButton);
    ASSERT_EQ(page->recipientEntries().size(), 2);
    Type(Row(1), second, "0.3");
    QTest::mouseClick(ui().buttonChooseFee, Qt::LeftButton);
    page->resize(900, 700);
    // The new row is shown, and scrolled to, by queued steps.
    QApplication::processEvents();
    SaveArtifact(page->grab().toImage(), "sendcoinsdialog_two_recipients.png");

    TxidRecorder sent{*page};
    BoxHook hook{[](QMessageBox& box) {
        box.resize(700, 500);
        SaveArtifact(box.grab().toImage(), "sendcoinsdialog_confirmation.png");
        return ConfirmSends(box);
    }};
    Send();
    ASSERT_EQ(hook.seen.size(), 1u);
    EXPECT_EQ(hook.seen[0].informative, "To review recipient list click \"Show Details…\"");
    EXPECT_EQ(hook.seen[0].detailed, Plain(Html(20'000'000) + " to 'Alice' (" + first + ")<br /><br />" + Html(30'000'000) +
                                           " to " + second));
    ASSERT_EQ(sent.txids.size(), 1u);
    const CTransactionRef tx{WalletTx(sent.txids[0])};
    ASSERT_TRUE(tx);
    EXPECT_TRUE(m_node->InPool(tx));
    EXPECT_EQ(Paid(*tx, first), 20'000'000);
    EXPECT_EQ(Paid(*tx, second), 30'000'000);
    // One input, three key-hash witness outputs: 144 bytes without the witness and 110 witness
    // bytes, 686 weight units or 172 virtual bytes, at 20 quintars each.
    ASSERT_EQ(tx->vout.size(), 3u);
    CAmount outputs{0};
    for (const CTxOut& out : tx->vout) outputs += out.nValue;
    EXPECT_EQ(VSR - outputs, 3'440);
}

TEST_F(SendPageNodeTest, TypedRowsThatCannotBePaidAreMarked)
{
    Open(CreateWallet("gui"));
    // A mistyped address turns red; nothing is prepared.
    Type(Row(0), "kvrt1qnotanaddress", "0.5");
    BoxHook hook{ConfirmSends};
    Send();
    EXPECT_TRUE(Row(0).form()->payTo->styleSheet().contains("#ff0000")) << Row(0).form()->payTo->styleSheet().toStdString();
    EXPECT_FALSE(page->currentTransaction());
    // 293 quintars to a key-hash witness output is dust at the node's 3,000 quintars per 1,000
    // bytes (31 bytes of output and 67 of its later input, 98 in all, cost 294).
    Row(0).clear();
    Type(Row(0), PayeeAddress(), "0.00000293");
    Send();
    QApplication::processEvents();
    EXPECT_TRUE(Row(0).form()->payTo->styleSheet().isEmpty());
    EXPECT_FALSE(Row(0).form()->payAmount->findChild<QAbstractSpinBox*>()->styleSheet().isEmpty());
    EXPECT_FALSE(page->currentTransaction());
    EXPECT_TRUE(hook.seen.empty());
    EXPECT_EQ(m_node->node.mempool->size(), 0u);
}

TEST_F(SendPageNodeTest, ChosenInputsFillTheSummaryAndAreSpent)
{
    Open(CreateWallet("gui"));
    ASSERT_TRUE(options->applyOption(OptionsModel::CoinControlFeatures, true));
    EXPECT_FALSE(ui().frameCoinControl->isHidden());
    EXPECT_FALSE(ui().labelCoinControlAutomaticallySelected->isHidden());
    EXPECT_TRUE(ui().widgetCoinControl->isHidden());

    // The inputs button opens the coin control dialog, application-modal and not blocking.
    QTest::mouseClick(ui().pushButtonCoinControl, Qt::LeftButton);
    CoinControlDialog* dialog{nullptr};
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<CoinControlDialog*>(widget); d && d->isVisible()) dialog = d;
    }
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    dialog->reject();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    page->coinControl().SelectInput(funding);
    const QString address{PayeeAddress()};
    Type(Row(0), address, "2");
    EXPECT_TRUE(ui().labelCoinControlAutomaticallySelected->isHidden());
    EXPECT_FALSE(ui().widgetCoinControl->isHidden());
    EXPECT_EQ(ui().labelCoinControlQuantity->text(), "1");
    EXPECT_EQ(ui().labelCoinControlAmount->text(), Html(VSR));
    EXPECT_FALSE(ui().labelCoinControlInsuffFunds->isHidden());

    Row(0).clear();
    Type(Row(0), address, "0.4");
    EXPECT_TRUE(ui().labelCoinControlInsuffFunds->isHidden());
    TxidRecorder sent{*page};
    BoxHook hook{ConfirmSends};
    Send();
    ASSERT_EQ(sent.txids.size(), 1u);
    const CTransactionRef tx{WalletTx(sent.txids[0])};
    ASSERT_TRUE(tx);
    ASSERT_EQ(tx->vin.size(), 1u);
    EXPECT_EQ(tx->vin[0].prevout, funding);
    EXPECT_TRUE(m_node->InPool(tx));
    EXPECT_FALSE(page->coinControl().HasSelectedInputs());
    EXPECT_FALSE(ui().labelCoinControlAutomaticallySelected->isHidden());
}

TEST_F(SendPageNodeTest, SubtractedFeeComesOutOfTheAmount)
{
    Open(CreateWallet("gui"));
    const QString address{PayeeAddress()};
    Type(Row(0), address, "1");
    ASSERT_FALSE(Row(0).form()->checkboxSubtractFeeFromAmount->isChecked());
    QTest::keyClick(Row(0).form()->checkboxSubtractFeeFromAmount, Qt::Key_Space);
    ASSERT_TRUE(Row(0).form()->checkboxSubtractFeeFromAmount->isChecked());
    TxidRecorder sent{*page};
    BoxHook hook{ConfirmSends};
    Send();
    ASSERT_EQ(sent.txids.size(), 1u);
    const CTransactionRef tx{WalletTx(sent.txids[0])};
    ASSERT_TRUE(tx);
    // The whole coin, no change: one input and one output, 82 bytes without the witness and 110
    // witness bytes, 438 weight units or 110 virtual bytes, at 20 quintars each.
    ASSERT_EQ(tx->vout.size(), 1u);
    EXPECT_EQ(Paid(*tx, address), VSR - 2'200);
    EXPECT_TRUE(m_node->InPool(tx));
}

TEST_F(SendPageNodeTest, PoolRefusalIsReportedWithTheWalletsWarning)
{
    Open(CreateWallet("gui"));
    const QString address{PayeeAddress()};
    Type(Row(0), address, "0.5");
    // While the user reads the review, another spend of the same coin with a far higher fee
    // reaches the pool: the send is recorded but the pool does not take it.
    const CTransactionRef rival{SpendFromWallet(*cwallet, funding, DestinationToScript(DecodeAddress(address.toStdString())),
                                                VSR - 1'000'000)};
    TxidRecorder sent{*page};
    QSignalSpy messages{page.get(), &SendCoinsDialog::message};
    BoxHook hook{[&](QMessageBox& box) -> QAbstractButton* {
        if (box.windowTitle() == "Confirm send coins") {
            EXPECT_EQ(m_node->Submit(rival), "");
        }
        return ConfirmSends(box);
    }};
    Send();
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages[0][0].toString(), "Send Coins");
    EXPECT_TRUE(messages[0][1].toString().startsWith("Transaction was not broadcast yet and is being retried: "))
        << messages[0][1].toString().toStdString();
    EXPECT_EQ(messages[0][2].toUInt(), 0x10000401u);
    // Recorded by the wallet, which retries it: reported as sent, the form cleared.
    ASSERT_EQ(sent.txids.size(), 1u);
    const CTransactionRef tx{WalletTx(sent.txids[0])};
    ASSERT_TRUE(tx);
    EXPECT_FALSE(m_node->InPool(tx));
    EXPECT_TRUE(m_node->InPool(rival));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Row(0).isBlank());
}

TEST_F(SendPageNodeTest, AlreadyPaidWarningForOneAndForThreeEarlierOutputs)
{
    Open(CreateWallet("gui"));
    const QString address{PayeeAddress()};
    const int64_t day{24 * 60 * 60};
    const int64_t first_time{NodeTimeSeconds()};
    {
        Type(Row(0), address, "0.1", "Shop");
        BoxHook hook{ConfirmSends};
        Send();
        ASSERT_EQ(hook.seen.size(), 1u);
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Typed again, the paid address takes the warning style.
    SetMockTime(first_time + 3 * day);
    Type(Row(0), address, "0.1");
    EXPECT_TRUE(Row(0).payToHasWarning());
    EXPECT_TRUE(Row(0).form()->payTo->styleSheet().contains("#FFFF80"));
    EXPECT_EQ(Row(0).currentRecipient().label, "Shop");
    {
        // OK keeps the money where it is.
        BoxHook hook{[](QMessageBox&) -> QAbstractButton* { return nullptr; }};
        Send();
        ASSERT_EQ(hook.seen.size(), 1u);
        EXPECT_EQ(hook.seen[0].title, "Already paid");
        EXPECT_TRUE(hook.seen[0].text.startsWith("You've already paid this address.<br /><br /><span style='font-size:10pt;'>"));
        EXPECT_EQ(hook.seen[0].detailed,
                  Plain("Sent " + Html(10'000'000) + " to 'Shop' (" + address + ") on " + GUIUtil::FormatDate(first_time)));
    }
    EXPECT_TRUE(page->newRecipientAllowed());
    EXPECT_FALSE(Row(0).isBlank());

    // Overridden twice, on later days: three outputs to the address.
    for (int i = 0; i < 2; ++i) {
        BoxHook hook{[](QMessageBox& box) -> QAbstractButton* {
            if (auto* confirmation = qobject_cast<SendConfirmationDialog*>(&box)) return confirmation->yesButton();
            return nullptr;
        }};
        Send();
        ASSERT_EQ(hook.seen.size(), 2u);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetMockTime(NodeTimeSeconds() + day);
        Type(Row(0), address, "0.1");
    }
    // With a second recipient never paid before: no line for that one.
    const QString fresh{PayeeAddress()};
    Type(*page->addEntry(), fresh, "0.2");
    BoxHook hook{[](QMessageBox&) -> QAbstractButton* { return nullptr; }};
    Send();
    ASSERT_EQ(hook.seen.size(), 1u);
    EXPECT_TRUE(hook.seen[0].text.startsWith("You've already paid some of these addresses."));
    EXPECT_EQ(hook.seen[0].detailed, Plain("Sent " + Html(30'000'000) + " to 'Shop' (" + address +
                                           ") across 3 transactions from " + GUIUtil::FormatDate(first_time) +
                                           " through " + GUIUtil::FormatDate(first_time + 4 * day)));
}

TEST_F(SendPageNodeTest, AlreadyPaidCountsAFeeBumpedPaymentOnce)
{
    Open(CreateWallet("gui"), 3 * VSR);
    const QString address{PayeeAddress()};
    const int64_t sent_time{NodeTimeSeconds()};
    TxidRecorder sent{*page};
    {
        Type(Row(0), address, "1.5", "Bob");
        BoxHook hook{ConfirmSends};
        Send();
        ASSERT_EQ(sent.txids.size(), 1u);
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    model->m_fee_bump_confirm_delay = 0;
    uint256 replacement;
    {
        ModalAnswerer answerer{QMessageBox::Yes};
        ASSERT_TRUE(model->bumpTransactionFee(sent.txids[0], replacement));
    }
    ASSERT_FALSE(replacement.IsNull());

    // A second coin pays for the next send while the replacement is unconfirmed.
    m_node->Mine({m_node->Pay(NewScript(*cwallet), VSR)});
    model->updateTransaction();
    model->pollBalanceChanged();

    SetMockTime(sent_time + 24 * 60 * 60);
    Type(Row(0), address, "0.1");
    const QString once{Plain("Sent " + Html(150'000'000) + " to 'Bob' (" + address + ") on " + GUIUtil::FormatDate(sent_time))};
    // The replaced transaction paid nothing, in the pool's time and once the replacement is mined
    // and has made it a conflict: one payment of 1.5.
    for (const bool mined : {false, true}) {
        if (mined) {
            m_node->Mine({WalletTx(replacement)});
            model->updateTransaction();
            model->pollBalanceChanged();
        }
        BoxHook hook{[](QMessageBox&) -> QAbstractButton* { return nullptr; }};
        QSignalSpy messages{page.get(), &SendCoinsDialog::message};
        Send();
        EXPECT_EQ(messages.count(), 0);
        ASSERT_EQ(hook.seen.size(), 1u);
        EXPECT_EQ(hook.seen[0].title, "Already paid");
        EXPECT_EQ(hook.seen[0].detailed.toStdString(), once.toStdString()) << "mined: " << mined;
    }
}

TEST_F(SendPageNodeTest, WatchOnlyWalletCreatesAnUnsignedTransaction)
{
    // The wallet watches a key-hash witness script of the generator point.
    std::shared_ptr<wallet::CWallet> watcher{
        CreateWallet("watcher", wallet::WALLET_FLAG_DESCRIPTORS | wallet::WALLET_FLAG_DISABLE_PRIVATE_KEYS)};
    ASSERT_TRUE(watcher);
    FlatSigningProvider keys;
    std::string error;
    auto parsed{ParseDescriptor("wpkh(0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798)", keys, error,
                                /*require_checksum=*/false)};
    ASSERT_EQ(parsed.size(), 1u) << error;
    wallet::WalletDescriptor desc{std::move(parsed[0]), NodeTimeSeconds(), 0, 0, 0};
    wallet::DescriptorScriptPubKeyMan* spkm{
        WITH_LOCK(watcher->m_wallet_mutex, return watcher->AddOrUpdateWalletDescriptor(desc, keys, "", false))};
    ASSERT_TRUE(spkm);
    const CScript watched{*spkm->ScriptsFromIndex().begin()};
    const CTransactionRef pay{m_node->Pay(watched, VSR)};
    m_node->Mine({pay});
    m_node->Mine();
    cwallet = watcher;
    model = std::make_unique<WalletModel>(wallet::MakeWalletInterface(m_context, cwallet), *client, nullptr);
    cwallet->m_fallbackfee = CFeeRate{20'000};
    cwallet->m_fallbackfee_enabled = true;
    model->updateTransaction();
    model->pollBalanceChanged();
    page = std::make_unique<SendCoinsDialog>(style.get());
    page->m_confirm_delay = 0;
    page->setWalletModel(model.get());
    page->show();
    EXPECT_EQ(ui().sendButton->text(), "Cr&eate Unsigned");

    // The watched script alone, without a change script: the whole coin goes, the fee taken out of it.
    const QString address{PayeeAddress()};
    Type(Row(0), address, "1");
    Row(0).form()->checkboxSubtractFeeFromAmount->setChecked(true);
    TxidRecorder sent{*page};
    bool confirm_enabled{true};
    QString confirm_caption;
    BoxHook hook{[&](QMessageBox& box) -> QAbstractButton* {
        auto* confirmation{qobject_cast<SendConfirmationDialog*>(&box)};
        if (!confirmation) return nullptr;
        confirm_enabled = confirmation->yesButton()->isEnabled();
        confirm_caption = confirmation->yesButton()->text();
        return confirmation->psbtButton();
    }};
    Send();
    ASSERT_EQ(hook.seen.size(), 1u);
    EXPECT_TRUE(hook.seen[0].text.contains("Please, review your transaction proposal. This will produce a Partially Signed "
                                           "Vessaro Transaction (PSBT)"));
    EXPECT_FALSE(confirm_enabled);
    EXPECT_EQ(confirm_caption, "Send");
    EXPECT_TRUE(sent.txids.empty());
    PSBTOperationsDialog* dialog{nullptr};
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<PSBTOperationsDialog*>(widget)) dialog = d;
    }
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(dialog->transaction().tx);
    // One input and one output: 110 virtual bytes at 20 quintars each.
    EXPECT_EQ(Paid(CTransaction{*dialog->transaction().tx}, address), VSR - 2'200);
    EXPECT_EQ(m_node->node.mempool->size(), 0u);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Row(0).isBlank());
}

/** A wallet whose keys live on the fake signer device; the device's behaviour is chosen through
 *  its environment variables. */
class SignerSendTest : public SendPageNodeTest
{
protected:
    ScopedOptions signer_option{{{"-signer", {SIGNER}}}};
    std::vector<std::string> set_variables;

    void TearDown() override
    {
        for (const std::string& name : set_variables) unsetenv(name.c_str());
        SendPageNodeTest::TearDown();
    }
    void Device(const std::string& name, const std::string& value)
    {
        setenv(name.c_str(), value.c_str(), 1);
        set_variables.push_back(name);
    }
    void OpenSigner(OutputType coin_type)
    {
        Open(CreateWallet("signer", wallet::WALLET_FLAG_DESCRIPTORS | wallet::WALLET_FLAG_EXTERNAL_SIGNER |
                                        wallet::WALLET_FLAG_DISABLE_PRIVATE_KEYS),
             VSR, coin_type);
        ASSERT_TRUE(model->wallet().usesExternalSigner());
    }
};

TEST_F(SignerSendTest, TheDeviceSignsAndThePoolTakesTheSend)
{
    OpenSigner(OutputType::BECH32);
    EXPECT_EQ(ui().sendButton->text(), "Sign on device");
    EXPECT_TRUE(ui().sendButton->isEnabled());
    EXPECT_EQ(ui().sendButton->toolTip(), "Connect your hardware wallet first.");
    EXPECT_EQ(ui().labelBalanceName->text(), "External balance:");
    const QString address{PayeeAddress()};
    Type(Row(0), address, "0.3");
    TxidRecorder sent{*page};
    BoxHook hook{ConfirmSends};
    Send();
    ASSERT_EQ(hook.seen.size(), 1u);
    ASSERT_EQ(sent.txids.size(), 1u);
    const CTransactionRef tx{WalletTx(sent.txids[0])};
    ASSERT_TRUE(tx);
    EXPECT_TRUE(m_node->InPool(tx));
    EXPECT_EQ(Paid(*tx, address), 30'000'000);
}

TEST_F(SignerSendTest, AnInputTheDeviceCannotSignOpensThePsbtDialog)
{
    // The fake device signs key-hash inputs only; a taproot coin stays unsigned.
    OpenSigner(OutputType::BECH32M);
    const QString address{PayeeAddress()};
    Type(Row(0), address, "0.3");
    TxidRecorder sent{*page};
    BoxHook hook{ConfirmSends};
    Send();
    ASSERT_EQ(hook.seen.size(), 1u);
    EXPECT_TRUE(sent.txids.empty());
    EXPECT_EQ(m_node->node.mempool->size(), 0u);
    bool dialog_open{false};
    for (QWidget* widget : QApplication::topLevelWidgets()) dialog_open |= qobject_cast<PSBTOperationsDialog*>(widget) != nullptr;
    EXPECT_TRUE(dialog_open);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Row(0).isBlank());
}

TEST_F(SignerSendTest, DeviceFailuresAreShownAndKeepTheForm)
{
    OpenSigner(OutputType::BECH32);
    const QString address{PayeeAddress()};
    const std::vector<std::pair<std::pair<std::string, std::string>, QString>> cases{
        {{"FAKE_SIGNER_DEVICES", "0"}, "External signer not found"},
        {{"FAKE_SIGNER_SIGN", "error"}, "External signer failure"},
    };
    Type(Row(0), address, "0.3");
    for (const auto& [variable, text] : cases) {
        for (const std::string& name : set_variables) unsetenv(name.c_str());
        Device(variable.first, variable.second);
        TxidRecorder sent{*page};
        BoxHook hook{ConfirmSends};
        Send();
        ASSERT_EQ(hook.seen.size(), 2u) << text.toStdString();
        EXPECT_EQ(hook.seen[1].title, text);
        EXPECT_EQ(hook.seen[1].text, text);
        EXPECT_TRUE(sent.txids.empty());
        EXPECT_EQ(m_node->node.mempool->size(), 0u);
        EXPECT_EQ(Row(0).currentRecipient().address, address);
        EXPECT_TRUE(page->newRecipientAllowed());
    }
}
} // namespace
