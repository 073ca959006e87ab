// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The send page over a fake wallet: stored fee settings, the fee section, recipient rows, status
// reports, external signing failures and a commit the wallet refuses.

#include <qt/clientmodel.h>
#include <qt/coincontroldialog.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/sendcoinsdialog.h>
#include <qt/sendcoinsdialogform.h>
#include <qt/sendcoinsentry.h>
#include <qt/sendcoinsentryform.h>
#include <qt/test/modal_answerer.h>
#include <qt/test/wallet/fake_wallet.h>
#include <qt/test/wallet/fake_wallet_loader.h>
#include <qt/test/wallet/wallet_tx_builder.h>
#include <qt/vessaroamountfield.h>
#include <qt/vessarounits.h>
#include <qt/walletmodel.h>
#include <qt/walletmodeltransaction.h>
#include <qt/walletview.h>
#include <test/lib/scoped_chain.h>

#include <chainparams.h>
#include <key_io.h>
#include <psbt.h>
#include <wallet/coincontrol.h>

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {
// Amounts here are whole numbers of the smallest unit, 100,000,000 of them to one VSR, so
// 50'000'000 below is half a VSR.
constexpr CAmount VSR{100'000'000};

// The same seed gives the same destination as KeyHashDest(seed), so the text put into a row can be
// matched with an output script or a change destination built from that seed.
QString Address(unsigned char seed) { return QString::fromStdString(DestinationToAddress(KeyHashDest(seed))); }

/** One input carrying a 72-byte signature and a 33-byte key, two key-hash witness outputs: 113 bytes
 *  without the witness and 110 of witness data, so 562 weight units and 141 virtual bytes. */
CTransactionRef OneInTwoOut(CAmount first, CAmount second)
{
    // Without the witness: 4 bytes of version, 1 + 41 for the input, 1 + 2 * 31 for the outputs
    // and 4 of lock time make 113. The witness adds 2 for marker and flag, 1 for the item count, 1
    // + 72 and 1 + 33, which makes 110. The weight is 4 * 113 + 110 = 562, and a quarter of it,
    // 140.5, rounds up to 141. The review test expects that size as "0.141 kvB", so changing a
    // stack item's length changes the expected text.
    CMutableTransaction mtx;
    mtx.vin.resize(1);
    mtx.vin[0].prevout = COutPoint{Txid::FromUint256(uint256::ONE), 0};
    mtx.vin[0].scriptWitness.stack = {std::vector<unsigned char>(72, 0x30), std::vector<unsigned char>(33, 0x02)};
    // The outputs go to seeds 1 and 9 in this order. The review with two recipients fills its rows
    // with Address(1) and Address(9) to match; with one recipient the second output plays the
    // change.
    mtx.vout.emplace_back(first, DestinationToScript(KeyHashDest(1)));
    mtx.vout.emplace_back(second, DestinationToScript(KeyHashDest(9)));
    return MakeTransactionRef(std::move(mtx));
}

/** The send page over a fake wallet whose client model has options, with an empty settings store. */
class SendPageTest : public testing::Test
{
protected:
    // Declared ahead of the other members, so the chain is selected before they are built and is
    // released after they are destroyed.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    void SetUp() override
    {
        // The fixture's members are already built when SetUp() runs, so whatever their
        // constructors stored is cleared as well.
        QSettings{}.clear();
    }
    void TearDown() override
    {
        // The page holds a plain pointer to the model and has to go first. It also stores its fee
        // choices as it goes, so the settings are cleared last; otherwise they would leak into the
        // next test.
        page.reset();
        model.reset();
        QSettings{}.clear();
    }
    //! Builds the wallet model and a bound page; `prepare` fills the fake wallet first.
    void Bind(const std::function<void(FakeWallet&)>& prepare = {})
    {
        auto fake{std::make_unique<FakeWallet>()};
        // Taken before ownership moves to the model. The pointer lets a test change the fake
        // wallet after binding, and it is valid only while that model lives.
        wallet = fake.get();
        // One VSR is the default, set before `prepare` runs so that a test can replace it, as the
        // one for the money range does with MAX_MONEY.
        wallet->balances.trusted_balance = VSR;
        if (prepare) prepare(*wallet);
        model = std::make_unique<WalletModel>(std::move(fake), client, nullptr);
        // Done before the page is bound, so the page starts from a model that already holds the
        // balances.
        model->applyBalances(wallet->balances);
        page = std::make_unique<SendCoinsDialog>(style.get());
        // Without the delays a test can answer the send confirmation at once instead of waiting
        // for a countdown.
        page->m_confirm_delay = 0;
        page->m_already_paid_delay = 0;
        page->setWalletModel(model.get());
    }
    Ui_SendCoinsDialog& ui() const { return *page->form(); }
    // Looks the row up afresh on each call, so after a removal or a clear Row(0) is the new first
    // row. Keep no reference across such a step: the old widget is deleted.
    SendCoinsEntry& Row(int i) const { return *page->recipientEntries().at(i); }
    // Goes through the row's widgets rather than loadRecipient(), so a test can also enter text
    // that is no address, or an amount of zero.
    static void Fill(SendCoinsEntry& row, const QString& address, CAmount amount)
    {
        row.form()->payTo->setText(address);
        row.form()->payAmount->setValue(amount);
    }
    // A key that is not in the store reads as an empty string, which differs from both "0" and
    // "false".
    static QString StoredValue(const char* key) { return QSettings{}.value(key).toString(); }

    // The options and the client model take the node by reference, so it has to be declared before
    // them. Members are destroyed in reverse order, which lets the page and the wallet model go
    // before everything they point to.
    LoaderNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    OptionsModel options{node};
    ClientModel client{node, &options, style.get()};
    // Not owned: Bind() sets it to the wallet that `model` owns, and it is null until then.
    FakeWallet* wallet{nullptr};
    std::unique_ptr<WalletModel> model;
    std::unique_ptr<SendCoinsDialog> page;
};

TEST(SendPageTargets, IndexAndTargetConversions)
{
    // An index of -1, which a combo box without a selection reports, counts as the first entry,
    // and 9, one past the last entry, as the last one. The selector can therefore be read even
    // before it is filled.
    const std::vector<std::pair<int, int>> index_to_target{{-1, 2}, {0, 2}, {1, 4}, {4, 24}, {8, 1008}, {9, 1008}};
    for (const auto& [index, target] : index_to_target) EXPECT_EQ(ConfirmationTargetForIndex(index), target) << index;
    // The result is the first entry whose target is no smaller than the one asked for: 3 gives
    // index 1 (4 blocks), 25 skips index 4 (24 blocks) for index 5, and 2000 stops at the last
    // entry. A target between two entries thus comes back larger after a round trip.
    const std::vector<std::pair<int, int>> target_to_index{{1, 0}, {2, 0}, {3, 1}, {25, 5}, {1008, 8}, {2000, 8}};
    for (const auto& [target, index] : target_to_index) EXPECT_EQ(IndexForConfirmationTarget(target), index) << target;
}

TEST_F(SendPageTest, EmptyStoreGivesTheDefaultsAndAnUnboundPageStoresTarget2)
{
    {
        // No wallet model is set, so the checks in this block see what the constructor alone
        // stores and shows.
        SendCoinsDialog unbound{style.get()};
        EXPECT_EQ(StoredValue("fFeeSectionMinimized"), "true");
        EXPECT_EQ(StoredValue("nFeeRadio"), "0");
        EXPECT_EQ(StoredValue("nSmartFeeSliderPosition"), "0");
        EXPECT_EQ(StoredValue("nTransactionFee"), "0");
        const Ui_SendCoinsDialog& form{*unbound.form()};
        EXPECT_TRUE(form.radioSmartFee->isChecked());
        EXPECT_EQ(form.customFee->value(), 0);
        // isHidden() tells whether a widget was hidden explicitly. isVisible() would be false for
        // every child here, because the window is not shown.
        EXPECT_TRUE(form.frameFeeSelection->isHidden());
        EXPECT_FALSE(form.labelFeeMinimized->isHidden());
        EXPECT_EQ(form.confTargetSelector->count(), 0);
        EXPECT_FALSE(form.optInRBF->isChecked());
        EXPECT_FALSE(form.lineEditCoinControlChange->isEnabled());
        EXPECT_EQ(form.labelCoinControlQuantity->text(), "0");
        EXPECT_EQ(form.labelCoinControlFee->text(), "0.00 VSR");
        EXPECT_EQ(unbound.recipientEntries().size(), 1);
        EXPECT_EQ(unbound.windowTitle(), "Send Coins");
        // Without a wallet the rows' and the panel's buttons do nothing.
        QTest::mouseClick(unbound.recipientEntries()[0]->form()->useAvailableBalanceButton, Qt::LeftButton);
        QTest::mouseClick(form.pushButtonCoinControl, Qt::LeftButton);
        QTest::mouseClick(form.sendButton, Qt::LeftButton);
        EXPECT_EQ(unbound.recipientEntries()[0]->currentRecipient().amount, 0);
    }
    // Read after the unbound page is destroyed. Its selector had no entries, so the current index
    // was -1, and that converts to a target of 2 blocks.
    EXPECT_EQ(StoredValue("nConfTarget"), "2");
}

TEST_F(SendPageTest, StoredFeeChoicesAreReadAndMigrated)
{
    // Settings written before the page is built, then the expected fee radio button (true for
    // custom) and the expected index in the target selector.
    struct Case {
        std::vector<std::pair<const char*, QVariant>> stored;
        bool custom;
        int index;
    };
    // A stored fee other than zero selects the custom button, and a fee of zero the recommended
    // one. Radio numbers outside the range are brought into it: 7 acts as 1 and -3 as 0. Slider
    // position 10 becomes target 15, whose first sufficient entry is 24 blocks at index 4. Target
    // 3 selects 4 blocks at index 1, and 2000 the last entry. Where no target is stored, the
    // selector stands at index 2.
    const std::vector<Case> cases{
        {{{"nTransactionFee", qint64{5000}}}, true, 2},
        {{{"nTransactionFee", qint64{0}}}, false, 2},
        {{{"nFeeRadio", 7}}, true, 2},
        {{{"nFeeRadio", -3}}, false, 2},
        {{{"nSmartFeeSliderPosition", 10}}, false, 4},
        {{{"nConfTarget", 2000}}, false, 8},
        {{{"nConfTarget", 3}}, false, 1},
    };
    for (const Case& c : cases) {
        // The page of the round before stored its own choices when it was destroyed; they would
        // hide the case under test.
        QSettings{}.clear();
        // Each temporary QSettings works on the same store, so the page built by Bind() sees these
        // values at once.
        for (const auto& [key, value] : c.stored) QSettings{}.setValue(key, value);
        Bind();
        EXPECT_EQ(ui().radioCustomFee->isChecked(), c.custom) << c.stored[0].first;
        EXPECT_EQ(ui().confTargetSelector->currentIndex(), c.index) << c.stored[0].first;
        EXPECT_EQ(ui().confTargetSelector->count(), 9);
        // Wrapped in a QString so that the text is compared; two plain character pointers would be
        // compared by address.
        if (QString{c.stored[0].first} == "nSmartFeeSliderPosition") {
            EXPECT_EQ(StoredValue("nConfTarget"), "15");
            // The old key has to go once its value is migrated, or it would override a later
            // choice of target at the next start.
            EXPECT_FALSE(QSettings{}.contains("nSmartFeeSliderPosition"));
        }
        // Picks out the first case by its value: the migrated custom choice is written back as
        // radio number 1 while the page is still alive.
        if (c.stored[0].second == QVariant{qint64{5000}}) {
            EXPECT_EQ(StoredValue("nFeeRadio"), "1");
        }
        // Bind() replaces the model before the page, so a page left over from this round would for
        // a moment point to a destroyed model.
        page.reset();
        model.reset();
    }
}

TEST_F(SendPageTest, BindingRaisesTheCustomFeeAndTurnsReplaceByFeeOn)
{
    // Below the 1000 that the wallet requires, so binding has to raise the custom fee. The raised
    // figure is also what is stored at the end.
    QSettings{}.setValue("nTransactionFee", qint64{500});
    Bind([](FakeWallet& w) { w.required_fee = 1000; });
    EXPECT_EQ(ui().customFee->value(), 1000);
    EXPECT_TRUE(ui().optInRBF->isChecked());
    // One day of regtest blocks at ten minutes each.
    EXPECT_TRUE(ui().confTargetSelector->itemText(6).endsWith(" (144 blocks)"));
    // A custom choice still sets the target and the replaceability from the widgets.
    ui().radioCustomFee->setChecked(true);
    ui().confTargetSelector->setCurrentIndex(3);
    ui().optInRBF->setChecked(false);
    // Copies the widgets' state into the coin control object: the custom rate of 1000, the target
    // at index 3, which is 12 blocks, and replaceability from the unticked box.
    page->applyFeeChoiceToCoinControl();
    EXPECT_EQ(page->coinControl().m_fee_rate, CFeeRate{1000});
    EXPECT_EQ(page->coinControl().m_confirm_target, 12u);
    EXPECT_EQ(page->coinControl().m_signal_rbf, false);
    EXPECT_FALSE(page->coinControl().m_include_watch_only);
    // The choices are stored when the page is destroyed, so the checks on the settings have to
    // follow this line.
    page.reset();
    EXPECT_EQ(StoredValue("nFeeRadio"), "1");
    EXPECT_EQ(StoredValue("nConfTarget"), "12");
    EXPECT_EQ(StoredValue("nTransactionFee"), "1000");
}

TEST_F(SendPageTest, FallbackFeeWarningColourFollowsTheLightness)
{
    // The fee reason decides whether the warning or the estimate is shown: with FALLBACK_FEE the
    // estimate text stays empty.
    Bind([](FakeWallet& w) {
        w.fee_reason = FeeReason::FALLBACK_FEE;
        w.fee_per_kvb = 20'000;
    });
    EXPECT_FALSE(ui().fallbackFeeWarningLabel->isHidden());
    EXPECT_TRUE(ui().labelFeeEstimation->text().isEmpty());
    EXPECT_FALSE(ui().labelSmartFee2->isHidden());
    // 255 - L/5, 176 - L/3, 48 - L/14 for the label's text lightness L.
    const std::vector<std::pair<QColor, QString>> cases{{Qt::black, "#ffb030"}, {Qt::white, "#cc5b1e"}};
    // Black has lightness 0 and gives 255, 176, 48, which is #ffb030. White has 255 and gives 255
    // - 51 = 204, 176 - 85 = 91 and 48 - 18 = 30, which is #cc5b1e. The divisions drop the
    // remainder.
    for (const auto& [text_colour, expected] : cases) {
        QPalette palette{ui().fallbackFeeWarningLabel->palette()};
        palette.setColor(QPalette::WindowText, text_colour);
        ui().fallbackFeeWarningLabel->setPalette(palette);
        // The colour is worked out again when the fee is refreshed, and moving the selector causes
        // that. The index has to differ from the current one, since a combo box sends no signal
        // when it is set to the same index; the remainder by 9 keeps it within the entries.
        ui().confTargetSelector->setCurrentIndex((ui().confTargetSelector->currentIndex() + 1) % 9);
        EXPECT_EQ(ui().fallbackFeeWarningLabel->styleSheet(), "QLabel { color: " + expected + "; }");
    }
    EXPECT_TRUE(ui().labelSmartFee->text().endsWith("/kvB"));

    // Changing the fake wallet alone leaves the labels as they are; the selector change after it
    // makes the page ask again. The loop ended on index 4, so going to 3 is a real change, and its
    // target is the 12 blocks in the text.
    wallet->fee_reason = FeeReason::TARGET_85_PERCENT;
    ui().confTargetSelector->setCurrentIndex(3);
    EXPECT_TRUE(ui().fallbackFeeWarningLabel->isHidden());
    EXPECT_TRUE(ui().labelSmartFee2->isHidden());
    EXPECT_EQ(ui().labelFeeEstimation->text(), "Estimated to begin confirmation within 12 block(s).");
}

TEST_F(SendPageTest, FeeSectionOpensAndCollapses)
{
    Bind();
    QTest::mouseClick(ui().buttonChooseFee, Qt::LeftButton);
    EXPECT_FALSE(ui().frameFeeSelection->isHidden());
    EXPECT_TRUE(ui().buttonChooseFee->isHidden());
    // click() sends the button's clicked signal too, as a user's press does; setChecked() would
    // not.
    ui().radioCustomFee->click();
    EXPECT_TRUE(ui().customFee->isEnabled());
    EXPECT_FALSE(ui().confTargetSelector->isEnabled());
    ui().customFee->setValue(2500);
    QTest::mouseClick(ui().buttonMinimizeFee, Qt::LeftButton);
    EXPECT_TRUE(ui().frameFeeSelection->isHidden());
    // The collapsed section sums up the custom choice, so it shows the 2500 just entered as a rate
    // per kvB.
    EXPECT_EQ(ui().labelFeeMinimized->text(),
              VessaroUnits::formatAmountHtmlWithUnit(options.moneyFontForUnit(VessaroUnit::VSR), VessaroUnit::VSR, 2500) + "/kvB");
    page.reset();
    EXPECT_EQ(StoredValue("fFeeSectionMinimized"), "true");
}

TEST_F(SendPageTest, StatusReportsTable)
{
    Bind([](FakeWallet& w) { w.max_tx_fee = VSR / 10; });
    QSignalSpy messages{page.get(), &SendCoinsDialog::message};
    // Built with the same formatter as the page uses, from the wallet's limit of a tenth of a VSR,
    // so the text for status 7 does not depend on the unit's markup.
    const QString max_fee{VessaroUnits::formatAmountHtmlWithUnit(options.moneyFontForUnit(VessaroUnit::VSR), VessaroUnit::VSR, VSR / 10)};
    // The statuses are given as numbers, so the table pins the order of the enumeration as well as
    // the texts. Status 6 is the one row with a different style value.
    const std::vector<std::tuple<int, QString, unsigned int>> cases{
        {1, "The amount to pay must be larger than 0.", 0x10000401},
        {2, "The recipient address is not valid. Please recheck.", 0x10000401},
        {3, "The amount exceeds your balance.", 0x10000401},
        {4, "The total exceeds your balance when the FEE transaction fee is included.", 0x10000401},
        {5, "Duplicate address found: addresses should only be used once each.", 0x10000401},
        {6, "Transaction creation failed!", 0x10000402},
        {7, "A fee higher than " + max_fee + " is considered an absurdly high fee.", 0x10000401},
    };
    for (const auto& [status, text, style_bits] : cases) {
        messages.clear();
        // The fee text goes to each status, but it appears in the message for status 4 alone.
        page->reportSendStatus({static_cast<WalletModel::SendStatus>(status)}, "FEE");
        // Stops the test if no message came, because the next lines read messages[0].
        ASSERT_EQ(messages.count(), 1) << status;
        EXPECT_EQ(messages[0][0].toString(), "Send Coins");
        EXPECT_EQ(messages[0][1].toString(), text);
        EXPECT_EQ(messages[0][2].toUInt(), style_bits);
    }
    messages.clear();
    // A successful send has nothing to report, and the fee text can be left out of the call.
    page->reportSendStatus({WalletModel::SendOk});
    EXPECT_EQ(messages.count(), 0);
}

TEST_F(SendPageTest, RowsAreAddedRemovedClearedAndFilled)
{
    Bind();
    ASSERT_EQ(page->recipientEntries().size(), 1);
    // Kept just to show that the row was replaced. Once the deferred deletion has run it points to
    // a deleted widget and may be compared but not followed.
    SendCoinsEntry* only{&Row(0)};
    QTest::mouseClick(only->form()->deleteButton, Qt::LeftButton);
    // Rows are deleted through deleteLater(), which waits for an event loop that the test does not
    // run. This call carries out the pending deletions for all objects.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(page->recipientEntries().size(), 1);
    EXPECT_NE(&Row(0), only);
    EXPECT_TRUE(Row(0).isBlank());

    // An address goes into the one empty row, the next one into a new row.
    page->fillAddress(Address(1));
    EXPECT_EQ(page->recipientEntries().size(), 1);
    page->fillAddress(Address(2));
    ASSERT_EQ(page->recipientEntries().size(), 2);
    EXPECT_EQ(Row(1).currentRecipient().address, Address(2));

    // The change address is filled in as well, so that clear() has to reset the box and the field
    // along with the rows.
    ui().checkBoxCoinControlChange->setChecked(true);
    ui().lineEditCoinControlChange->setText("nonsense");
    page->clear();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(page->recipientEntries().size(), 1);
    EXPECT_TRUE(Row(0).isBlank());
    EXPECT_FALSE(ui().checkBoxCoinControlChange->isChecked());
    EXPECT_TRUE(ui().lineEditCoinControlChange->text().isEmpty());
    EXPECT_FALSE(ui().lineEditCoinControlChange->isEnabled());

    // A payment request fills the empty row and keeps its pass-through fields.
    SendCoinsRecipient request;
    request.address = Address(3);
    // More than the wallet's balance of one VSR: a payment request is accepted into the form
    // without a check against the balance.
    request.amount = 150'000'000;
    request.label = "Bob";
    request.message = "<b>rent</b>";
    request.paymentRequest = "opaque";
    request.version = 7;
    EXPECT_TRUE(page->acceptPaymentRequest(request));
    // Still one row: the blank one left by clear() was used and none was added.
    ASSERT_EQ(page->recipientEntries().size(), 1);
    const SendCoinsRecipient read{Row(0).currentRecipient()};
    EXPECT_EQ(read.address, Address(3));
    EXPECT_EQ(read.amount, 150'000'000);
    EXPECT_EQ(read.label, "Bob");
    EXPECT_EQ(read.paymentRequest, "opaque");
    EXPECT_EQ(read.version, 7);
    // The message's markup is shown as it stands.
    EXPECT_EQ(Row(0).form()->messageTextLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(Row(0).form()->messageTextLabel->text(), "<b>rent</b>");
    EXPECT_FALSE(Row(0).form()->messageTextLabel->isHidden());
}

TEST_F(SendPageTest, UseAvailableBalanceSubtractsTheOtherVisibleRows)
{
    Bind();
    SendCoinsEntry* other{page->addEntry()};
    SendCoinsEntry* hidden{page->addEntry()};
    Fill(Row(0), Address(1), 0);
    Fill(*other, Address(2), 30'000'000);
    Fill(*hidden, Address(3), 50'000'000);
    // Hides the row explicitly, so its 50'000'000 must not be counted: 100'000'000 less the
    // 30'000'000 of the other visible row leaves the 70'000'000 expected below.
    hidden->hide();
    // Unticked first so that the check after the click shows the button ticking it. The whole
    // balance leaves nothing over for a fee on top.
    Row(0).form()->checkboxSubtractFeeFromAmount->setChecked(false);
    QTest::mouseClick(Row(0).form()->useAvailableBalanceButton, Qt::LeftButton);
    EXPECT_EQ(Row(0).currentRecipient().amount, 70'000'000);
    EXPECT_TRUE(Row(0).currentRecipient().subtractFeeFromAmount);

    // Nothing left for it: zero, and the box keeps its state.
    other->form()->payAmount->setValue(VSR);
    Row(0).form()->checkboxSubtractFeeFromAmount->setChecked(false);
    QTest::mouseClick(Row(0).form()->useAvailableBalanceButton, Qt::LeftButton);
    EXPECT_EQ(Row(0).currentRecipient().amount, 0);
    EXPECT_FALSE(Row(0).currentRecipient().subtractFeeFromAmount);
}

TEST_F(SendPageTest, RowOfAPaymentRequestOnTheShownPageCountsAtOnce)
{
    Bind();
    // The other tests leave the page unshown. Once it is shown, a row added to it stays invisible
    // until the event loop has run, which is the state that matters here.
    page->show();
    Fill(Row(0), Address(1), 30'000'000);
    SendCoinsRecipient request;
    request.address = Address(2);
    request.amount = 20'000'000;
    // The new row waits for the event loop to be shown; the coin control summary counts it already.
    ASSERT_TRUE(page->acceptPaymentRequest(request));
    ASSERT_EQ(page->recipientEntries().size(), 2);
    // The list is a static member shared by the whole program and follows the order of the rows.
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(CoinControlDialog::recipientAmounts, (QList<CAmount>{30'000'000, 20'000'000}));

    // A removed row stops counting before it is deleted.
    QTest::mouseClick(Row(0).form()->deleteButton, Qt::LeftButton);
    // No deferred deletion has been run, so the removed row object still exists at this point; it
    // must already be left out.
    EXPECT_EQ(CoinControlDialog::recipientAmounts, (QList<CAmount>{20'000'000}));
}

TEST_F(SendPageTest, WatchOnlyWalletOffersCreateUnsigned)
{
    // Without private keys the page cannot sign, so the button offers an unsigned transaction. The
    // ampersand in its text marks the shortcut letter.
    Bind([](FakeWallet& w) { w.private_keys_disabled = true; });
    EXPECT_EQ(ui().labelBalanceName->text(), "Balance:");
    EXPECT_EQ(ui().sendButton->text(), "Cr&eate Unsigned");
    EXPECT_EQ(ui().labelBalance->text(),
              VessaroUnits::formatAmountHtmlWithUnit(options.moneyFontForUnit(VessaroUnit::VSR), VessaroUnit::VSR, VSR));
}

TEST_F(SendPageTest, CustomChangeAddressStates)
{
    Bind();
    QLabel& label{*ui().labelCoinControlChangeLabel};
    // It shows the change address's label as typed by the user.
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    // The field is enabled by this box, and a disabled widget ignores the keys typed into it.
    ui().checkBoxCoinControlChange->setChecked(true);
    EXPECT_TRUE(ui().lineEditCoinControlChange->isEnabled());
    // Typing sends textEdited, the signal through which the page checks the address; setText()
    // would not send it.
    QTest::keyClicks(ui().lineEditCoinControlChange, "xyz");
    EXPECT_EQ(label.text(), "Warning: Invalid Vessaro address");
    // Text that is no valid address leaves the change destination unset, so a half-typed address
    // does not reach the coin control object.
    EXPECT_TRUE(std::holds_alternative<CNoDestination>(page->coinControl().m_change_destination));

    // clear() changes the text without sending textEdited, so it does not set off the check of the
    // address.
    ui().lineEditCoinControlChange->clear();
    {
        // An address outside the wallet, answered with Cancel.
        ModalAnswerer cancel{QMessageBox::Cancel};
        ui().lineEditCoinControlChange->setFocus();
        QTest::keyClicks(ui().lineEditCoinControlChange, "");
        // Sending the signal by hand gives the handler the complete address in one step. Typing it
        // would run the handler on each incomplete piece.
        page->findChild<QValidatedLineEdit*>("lineEditCoinControlChange")->textEdited(Address(4));
        ASSERT_EQ(cancel.texts().size(), 1);
        EXPECT_EQ(cancel.texts()[0], "The address you selected for change is not part of this wallet. Any or all funds "
                                     "in your wallet may be sent to this address. Are you sure?");
    }
    EXPECT_TRUE(ui().lineEditCoinControlChange->text().isEmpty());
    EXPECT_TRUE(label.text().isEmpty());
    EXPECT_TRUE(std::holds_alternative<CNoDestination>(page->coinControl().m_change_destination));
    {
        // Has to exist before the signal is sent: the question box runs its own event loop inside
        // the handler, and the call returns only when the box has been answered.
        ModalAnswerer yes{QMessageBox::Yes};
        ui().lineEditCoinControlChange->textEdited(Address(4));
    }
    // The warning stays after Yes, but the destination is now in use; with Cancel neither was
    // kept.
    EXPECT_EQ(label.text(), "Warning: Unknown change address");
    EXPECT_EQ(page->coinControl().m_change_destination, KeyHashDest(4));
    // Empty text takes back both the warning and the destination accepted before.
    ui().lineEditCoinControlChange->textEdited(QString{});
    EXPECT_TRUE(label.text().isEmpty());
    EXPECT_TRUE(std::holds_alternative<CNoDestination>(page->coinControl().m_change_destination));
    ui().checkBoxCoinControlChange->setChecked(false);
    EXPECT_FALSE(ui().lineEditCoinControlChange->isEnabled());
}

TEST_F(SendPageTest, CoinControlFeatureOffStartsFromDefaults)
{
    Bind();
    // An input and a change destination are put in directly, so that switching the feature off has
    // something to drop.
    page->coinControl().SelectInput(COutPoint{Txid::FromUint256(uint256::ONE), 1});
    page->coinControl().m_change_destination = KeyHashDest(5);
    ASSERT_TRUE(options.applyOption(OptionsModel::CoinControlFeatures, true));
    EXPECT_FALSE(ui().frameCoinControl->isHidden());
    EXPECT_FALSE(ui().widgetCoinControl->isHidden());
    // The note about automatic selection is hidden because an input has been selected by hand.
    EXPECT_TRUE(ui().labelCoinControlAutomaticallySelected->isHidden());
    ASSERT_TRUE(options.applyOption(OptionsModel::CoinControlFeatures, false));
    EXPECT_TRUE(ui().frameCoinControl->isHidden());
    // With the panel hidden the user could no longer see or undo these choices, so a selection
    // left behind would silently steer later transactions.
    EXPECT_FALSE(page->coinControl().HasSelectedInputs());
    EXPECT_TRUE(std::holds_alternative<CNoDestination>(page->coinControl().m_change_destination));
}

TEST_F(SendPageTest, ReviewOfOneRecipientWithoutLabel)
{
    Bind([](FakeWallet& w) {
        // The two outputs and the fee of 1000 add up to exactly the balance of one VSR.
        w.build_result = OneInTwoOut(50'000'000, 49'999'000);
        w.build_fee = 1000;
        // Set far above the fee, so that the limit behind status 7 does not stop the transaction.
        w.max_tx_fee = VSR;
    });
    Fill(Row(0), Address(1), 50'000'000);
    QString question, informative, detailed;
    ASSERT_TRUE(page->composeSendReview(question, informative, detailed));
    const QFont font{options.moneyFontForUnit(VessaroUnit::VSR)};
    const QString amount{VessaroUnits::formatAmountHtmlWithUnit(font, VessaroUnit::VSR, 50'000'000)};
    EXPECT_TRUE(question.startsWith("Do you want to create this transaction?<br /><span style='font-size:10pt;'>"
                                    "Please, review your transaction.</span><br /><br />" +
                                    amount + " to " + Address(1) + "<hr /><b>Transaction fee</b> (0.141 kvB): "))
        << question.toStdString();
    EXPECT_TRUE(question.contains("You can increase the fee later (signals Replace-By-Fee, BIP-125)."));
    // A single recipient is named in the question itself, so neither the hint nor the detailed
    // list is needed.
    EXPECT_TRUE(informative.isEmpty());
    EXPECT_TRUE(detailed.isEmpty());
    // The total in every other unit, the tonal one with its own glyphs.
    QStringList others;
    // Builds the expected alternatives from the selectable units in their own order, each with the
    // font meant for it. The total is the 50'000'000 paid plus the fee of 1000.
    for (const VessaroUnit unit : VessaroUnits::selectableUnits()) {
        if (unit == VessaroUnit::VSR) continue;
        others << VessaroUnits::formatAmountHtmlWithUnit(options.moneyFontForUnit(unit), unit, 50'001'000);
    }
    // With fewer than two other units the " or " between them would not be tested.
    ASSERT_GE(others.size(), 2);
    EXPECT_TRUE(question.endsWith("<b>Total Amount</b>: <b>" +
                                  VessaroUnits::formatAmountHtmlWithUnit(font, VessaroUnit::VSR, 50'001'000) +
                                  "</b><br /><span style='font-size:10pt; font-weight:normal;'>(=" + others.join(" or ") +
                                  ")</span>"))
        << question.toStdString();
    // The range is 16 code points in Unicode's private use area, which ordinary text does not
    // contain, so a match can come only from the tonal amount.
    const bool has_tonal_glyph{std::any_of(question.begin(), question.end(),
                                           [](QChar c) { return c.unicode() >= 0xE8E0 && c.unicode() <= 0xE8EF; })};
    EXPECT_TRUE(has_tonal_glyph);
}

TEST_F(SendPageTest, ReviewOfTwoRecipientsAndWithoutFee)
{
    Bind([](FakeWallet& w) {
        w.build_result = OneInTwoOut(20'000'000, 30'000'000);
        // With a fee of zero the question goes straight from the request to review to the total,
        // with no fee section and no note on replacing.
        w.build_fee = 0;
        w.max_tx_fee = VSR;
    });
    Fill(Row(0), Address(1), 20'000'000);
    // The label is markup on purpose: the list is shown as rich text, so the label must come out
    // escaped and not in italics.
    Row(0).form()->addAsLabel->setText("<i>Alice</i>");
    Fill(*page->addEntry(), Address(9), 30'000'000);
    QString question, informative, detailed;
    ASSERT_TRUE(page->composeSendReview(question, informative, detailed));
    const QFont font{options.moneyFontForUnit(VessaroUnit::VSR)};
    EXPECT_TRUE(question.contains("Please, review your transaction.</span><hr /><b>Total Amount</b>")) << question.toStdString();
    EXPECT_FALSE(question.contains("Transaction fee"));
    EXPECT_EQ(informative, "To review recipient list click \"Show Details…\"");
    // One line per row: a labelled recipient shows the label in quotes with the address in
    // brackets, an unlabelled one just the address. Empty lines separate the rows.
    EXPECT_EQ(detailed, VessaroUnits::formatAmountHtmlWithUnit(font, VessaroUnit::VSR, 20'000'000) +
                            " to '&lt;i&gt;Alice&lt;/i&gt;' (" + Address(1) + ")<br /><br />" +
                            VessaroUnits::formatAmountHtmlWithUnit(font, VessaroUnit::VSR, 30'000'000) + " to " + Address(9));

    // With a second wallet loaded every line names this one, escaped.
    node.loader.loaded = {"shop <x>", "other"};
    wallet->name = "shop <x>";
    // The same page composes the review again from the unchanged rows, so the added wallet name is
    // the one difference.
    ASSERT_TRUE(page->composeSendReview(question, informative, detailed));
    EXPECT_TRUE(detailed.startsWith(VessaroUnits::formatAmountHtmlWithUnit(font, VessaroUnit::VSR, 20'000'000) +
                                    " from wallet 'shop &lt;x&gt;' to '&lt;i&gt;Alice&lt;/i&gt;' ("))
        << detailed.toStdString();
}

TEST_F(SendPageTest, TotalsOutOfTheMoneyRangeAreRefused)
{
    Bind([](FakeWallet& w) {
        w.balances.trusted_balance = MAX_MONEY;
        w.build_result = OneInTwoOut(MAX_MONEY, 0);
        w.build_fee = 1000;
        w.max_tx_fee = VSR;
    });
    QSignalSpy messages{page.get(), &SendCoinsDialog::message};
    // ASSERT_EQ returns from the function it stands in, so the lambda has to return nothing, and a
    // failure in it leaves the lambda but not the test. The messages are cleared at the end so
    // that the next refusal is counted from zero.
    const auto refused = [&](const QString& text) {
        QString question, informative, detailed;
        EXPECT_FALSE(page->composeSendReview(question, informative, detailed));
        EXPECT_FALSE(page->currentTransaction());
        EXPECT_TRUE(page->newRecipientAllowed());
        ASSERT_EQ(messages.count(), 1);
        EXPECT_EQ(messages[0][0].toString(), "Send Coins");
        EXPECT_EQ(messages[0][1].toString(), text);
        EXPECT_EQ(messages[0][2].toUInt(), 0x10000401u);
        messages.clear();
    };
    // Every row in the range, their total beyond it.
    Fill(Row(0), Address(1), MAX_MONEY);
    // Each row passes on its own, so only the check on the sum can refuse this: MAX_MONEY + 1000.
    Fill(*page->addEntry(), Address(2), 1000);
    refused("The total amount is out of the valid range.");

    // The whole range paid: the fee takes the total beyond it.
    QTest::mouseClick(Row(1).form()->deleteButton, Qt::LeftButton);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(page->recipientEntries().size(), 1);
    // The row's amount is now exactly MAX_MONEY and passes; the fee of 1000 on top is what goes
    // over.
    refused("The total is out of the valid range when the " +
            VessaroUnits::formatAmountHtmlWithUnit(options.moneyFontForUnit(VessaroUnit::VSR), VessaroUnit::VSR, 1000) +
            " transaction fee is included.");

    // Without the fee the same total is sent.
    wallet->build_fee = 0;
    QString question, informative, detailed;
    // The upper bound belongs to the range: a total of exactly MAX_MONEY goes through.
    EXPECT_TRUE(page->composeSendReview(question, informative, detailed));
    EXPECT_TRUE(question.contains("<b>Total Amount</b>: <b>" +
                                  VessaroUnits::formatAmountHtmlWithUnit(options.moneyFontForUnit(VessaroUnit::VSR),
                                                                         VessaroUnit::VSR, MAX_MONEY) +
                                  "</b>"));
    EXPECT_EQ(messages.count(), 0);
}

TEST_F(SendPageTest, RowsThatFailValidationMarkThemselves)
{
    Bind();
    Fill(Row(0), "nonsense", 0);
    // Leaves the amount empty, unlike the next row, which holds an explicit zero. Both have to be
    // marked.
    Row(0).form()->payAmount->clear();
    SendCoinsEntry* zero{page->addEntry()};
    Fill(*zero, Address(2), 0);
    // 293 quintars to a key-hash witness output: below 98 bytes at 3,000 quintars per 1,000.
    SendCoinsEntry* dust{page->addEntry()};
    Fill(*dust, Address(3), 293);
    SendCoinsEntry* fine{page->addEntry()};
    // 98 bytes at 3 per byte make 294, so this is the smallest amount that passes, one more than
    // the row before.
    Fill(*fine, Address(4), 294);
    QString question, informative, detailed;
    // One call has to check every row instead of stopping at the first bad one, since the marks on
    // the later rows are read below.
    EXPECT_FALSE(page->composeSendReview(question, informative, detailed));
    EXPECT_FALSE(page->currentTransaction());
    QApplication::processEvents();
    // The mark sits on the spin box inside the amount field and not on the field itself, so the
    // child is looked up by its type.
    const auto amount_marked = [](SendCoinsEntry& row) {
        return !row.form()->payAmount->findChild<QAbstractSpinBox*>()->styleSheet().isEmpty();
    };
    EXPECT_TRUE(Row(0).form()->payTo->styleSheet().contains("#ff0000"));
    EXPECT_TRUE(amount_marked(Row(0)));
    EXPECT_TRUE(zero->form()->payTo->styleSheet().isEmpty());
    EXPECT_TRUE(amount_marked(*zero));
    EXPECT_TRUE(amount_marked(*dust));
    EXPECT_FALSE(amount_marked(*fine));
    // A refused review must not leave the page locked against new recipients.
    EXPECT_TRUE(page->newRecipientAllowed());
}

TEST_F(SendPageTest, EntryLabelsFromTheRecordOrTheAddressBook)
{
    Bind([](FakeWallet& w) { w.book[DestinationToAddress(KeyHashDest(6))] = {"Stored", 2, wallet::AddressPurpose::SEND}; });
    model->addressTableModel();
    SendCoinsRecipient own;
    own.address = Address(6);
    own.label = "Given";
    // A label in the record wins over the one stored in the address book for the same address.
    Row(0).loadRecipient(own);
    EXPECT_EQ(Row(0).form()->addAsLabel->text(), "Given");
    EXPECT_TRUE(Row(0).form()->messageTextLabel->isHidden());
    EXPECT_TRUE(Row(0).form()->messageLabel->isHidden());
    own.label.clear();
    // With the record's label empty, the address book supplies it and "Given" is replaced.
    Row(0).loadRecipient(own);
    EXPECT_EQ(Row(0).form()->addAsLabel->text(), "Stored");
    SendCoinsRecipient bare;
    bare.address = Address(7);
    // The address has no entry in the book, so the label from the previous record must be emptied
    // and not left beside a different recipient.
    Row(0).loadRecipient(bare);
    EXPECT_TRUE(Row(0).form()->addAsLabel->text().isEmpty());
    // Only a label or an amount: still blank.
    Row(0).clear();
    Row(0).form()->addAsLabel->setText("x");
    Row(0).form()->payAmount->setValue(5);
    EXPECT_TRUE(Row(0).isBlank());
}

TEST_F(SendPageTest, CommitFailureKeepsTheFormAndSendsNothing)
{
    Bind([](FakeWallet& w) {
        w.build_result = OneInTwoOut(50'000'000, 49'999'000);
        w.build_fee = 1000;
        w.max_tx_fee = VSR;
        // Building the transaction succeeds and the failure comes at the commit, after the user
        // has already confirmed.
        w.commit_throws = true;
    });
    Fill(Row(0), Address(1), 50'000'000);
    QSignalSpy sent{page.get(), &SendCoinsDialog::coinsSent};
    QSignalSpy messages{page.get(), &SendCoinsDialog::message};
    {
        ModalAnswerer confirm{QMessageBox::Yes};
        // The click returns after the whole send has run, including the confirmation answered by
        // `confirm`, so the signals can be counted right away.
        QTest::mouseClick(ui().sendButton, Qt::LeftButton);
        ASSERT_EQ(confirm.texts().size(), 1);
        EXPECT_TRUE(confirm.texts()[0].startsWith("Do you want to create this transaction?"));
    }
    EXPECT_EQ(sent.count(), 0);
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages[0][0].toString(), "Send Coins");
    EXPECT_EQ(messages[0][1].toString(), "Error: writing the transaction to the wallet file failed");
    EXPECT_EQ(messages[0][2].toUInt(), 0x10000402u);
    // The form is as it was, and the page takes the next send.
    ASSERT_EQ(page->recipientEntries().size(), 1);
    EXPECT_EQ(Row(0).currentRecipient().address, Address(1));
    EXPECT_EQ(Row(0).currentRecipient().amount, 50'000'000);
    EXPECT_TRUE(page->newRecipientAllowed());
    // The prepared transaction is dropped after a failed commit, whereas a cancelled confirmation
    // keeps it.
    EXPECT_FALSE(page->currentTransaction());

    wallet->commit_throws = false;
    {
        ModalAnswerer confirm{QMessageBox::Yes};
        QTest::mouseClick(ui().sendButton, Qt::LeftButton);
    }
    // The form was not touched in between: the same row is sent again, and this time the wallet
    // takes it.
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(wallet->committed.size(), 1u);
    // Runs the pending deletion of the sent row, so that Row(0) is the blank one that replaced it.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Row(0).isBlank());
}

TEST_F(SendPageTest, CancelledConfirmationKeepsThePreparedTransaction)
{
    Bind([](FakeWallet& w) {
        w.build_result = OneInTwoOut(50'000'000, 49'999'000);
        w.build_fee = 1000;
        w.max_tx_fee = VSR;
    });
    Fill(Row(0), Address(1), 50'000'000);
    {
        ModalAnswerer cancel{QMessageBox::Cancel};
        QTest::mouseClick(ui().sendButton, Qt::LeftButton);
        ASSERT_EQ(cancel.texts().size(), 1);
    }
    // Cancelling leaves the built transaction with the page but hands nothing to the wallet, and
    // the row keeps its recipient.
    EXPECT_TRUE(page->currentTransaction());
    EXPECT_TRUE(page->newRecipientAllowed());
    EXPECT_TRUE(wallet->committed.empty());
    EXPECT_EQ(Row(0).currentRecipient().address, Address(1));
}

TEST_F(SendPageTest, ExternalSignerFailuresEachShowTheirMessage)
{
    Bind();
    PartiallySignedTransaction psbt{CMutableTransaction{*OneInTwoOut(1000, 2000)}};
    CMutableTransaction mtx;
    bool complete{true};
    // How the wallet's fill step fails, the texts expected in modal boxes, and the number of
    // reports expected through the page's message signal.
    struct Case {
        std::function<std::optional<common::PSBTError>()> fill;
        QStringList boxes;
        int status_messages;
    };
    // The first function has to name its return type, because a body that just throws would be
    // taken to return nothing. The first three failures show a box alone; the last also reports a
    // failed creation through the message signal.
    const std::vector<Case> cases{
        {[]() -> std::optional<common::PSBTError> { throw std::runtime_error("device unplugged"); }, {"device unplugged"}, 0},
        {[] { return std::optional{common::PSBTError::EXTERNAL_SIGNER_NOT_FOUND}; }, {"External signer not found"}, 0},
        {[] { return std::optional{common::PSBTError::EXTERNAL_SIGNER_FAILED}; }, {"External signer failure"}, 0},
        {[] { return std::optional{common::PSBTError::PSBT_NOT_SUPPORTED_BY_SIGNER}; }, {"Failed to sign PSBT"}, 1},
    };
    for (const Case& c : cases) {
        // Replaces the wallet's fill step and ignores its arguments, so the contents of `psbt`
        // have no influence on the result.
        wallet->on_fill = [&c](bool, PartiallySignedTransaction&, bool&) { return c.fill(); };
        // Spy and answerer are created anew in each round, so their counts and texts belong to a
        // single case.
        QSignalSpy messages{page.get(), &SendCoinsDialog::message};
        ModalAnswerer answer;
        EXPECT_FALSE(page->signOnExternalSigner(psbt, mtx, complete));
        EXPECT_EQ(answer.texts(), c.boxes);
        ASSERT_EQ(messages.count(), c.status_messages);
        if (c.status_messages) {
            EXPECT_EQ(messages[0][1].toString(), "Transaction creation failed!");
        }
    }
}

TEST_F(SendPageTest, SummaryCopyActionsCopyTheBareFigures)
{
    Bind();
    // Uses EXPECT_EQ because the lambda returns a value, which the ASSERT macros do not allow. The
    // single action on each label is the copy action.
    const auto copy = [](QLabel* label, const QString& text) {
        label->setText(text);
        EXPECT_EQ(label->actions().size(), 1);
        label->actions().at(0)->trigger();
        return QApplication::clipboard()->text();
    };
    // The copied text loses the approximation sign, and an amount also its markup and unit, so it
    // can be pasted as a plain number: 2'820 becomes 0.00002820.
    EXPECT_EQ(copy(ui().labelCoinControlBytes, "\u2248250"), "250");
    EXPECT_EQ(copy(ui().labelCoinControlFee, "\u2248" + VessaroUnits::formatAmountHtmlWithUnit(QFont{}, VessaroUnit::VSR, 2'820)),
              "0.00002820");
    EXPECT_EQ(copy(ui().labelCoinControlAmount, VessaroUnits::formatAmountHtmlWithUnit(QFont{}, VessaroUnit::VSR, VSR)), "1.00000000");
    EXPECT_EQ(copy(ui().labelCoinControlQuantity, "3"), "3");
    EXPECT_EQ(ui().labelCoinControlChange->actions().at(0)->text(), "Copy change");
}

TEST_F(SendPageTest, TheWalletViewHandsPaymentsAndAddressesToTheSendPage)
{
    Bind();
    // The view builds its own send page over the same model, separate from the fixture's `page`.
    // Being local, it is destroyed before TearDown() releases the model.
    WalletView view{model.get(), style.get(), nullptr};
    auto* send_page{qobject_cast<SendCoinsDialog*>(view.page(WalletView::SEND_PAGE))};
    ASSERT_TRUE(send_page);
    SendCoinsRecipient request;
    request.address = Address(2);
    request.amount = 150'000'000;
    request.label = "Bob";
    // Starts from a page other than the send page, so that an unwanted switch would be noticed.
    view.gotoOverviewPage();
    EXPECT_TRUE(view.acceptPaymentRequest(request));
    // The view stays on its page.
    EXPECT_EQ(view.currentIndex(), WalletView::OVERVIEW_PAGE);
    ASSERT_EQ(send_page->recipientEntries().size(), 1);
    EXPECT_EQ(send_page->recipientEntries()[0]->currentRecipient().address, Address(2));

    view.gotoSendCoinsPage(Address(3));
    EXPECT_EQ(view.currentIndex(), WalletView::SEND_PAGE);
    // The request has filled the first row, so the address has to go into a new one.
    ASSERT_EQ(send_page->recipientEntries().size(), 2);
    EXPECT_EQ(send_page->recipientEntries()[1]->currentRecipient().address, Address(3));

    QSignalSpy sent{&view, &WalletView::coinsSent};
    QSignalSpy messages{&view, &WalletView::message};
    // Signals are public and can be sent from outside, so the forwarding through the view is
    // tested without a real send.
    Q_EMIT send_page->coinsSent(uint256::ONE);
    Q_EMIT send_page->message("Send Coins", "text", 0);
    EXPECT_EQ(sent.count(), 1);
    EXPECT_EQ(messages.count(), 1);
}

TEST_F(SendPageTest, EntryButtonsOnlyReportAndTheTabChainRunsThroughTheRows)
{
    Bind();
    // A row outside any page: its delete button just sends a signal carrying the row itself, and
    // removing it is left to the page. The row therefore still exists after the click.
    SendCoinsEntry entry{style.get()};
    entry.setWalletModel(model.get());
    QSignalSpy removed{&entry, &SendCoinsEntry::removeEntry};
    QTest::mouseClick(entry.form()->deleteButton, Qt::LeftButton);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][0].value<SendCoinsEntry*>(), &entry);

    // A palette change loads the three tool-button icons again.
    const qint64 before{entry.form()->pasteButton->icon().cacheKey()};
    QPalette palette{entry.palette()};
    palette.setColor(QPalette::WindowText, Qt::red);
    entry.setPalette(palette);
    EXPECT_NE(entry.form()->pasteButton->icon().cacheKey(), before);

    // Rows in order, then the send, clear and add buttons.
    SendCoinsEntry* second{page->addEntry()};
    // There is no widget to start after, hence the null pointer. The return value is the last
    // widget in the chain, to which a caller can attach what follows.
    QWidget* last{page->chainTabOrder(nullptr)};
    EXPECT_EQ(last, ui().addButton);
    EXPECT_EQ(Row(0).form()->payTo->nextInFocusChain(), Row(0).form()->addAsLabel);
    // The delete button ends a row, so it leads to the next row's address field, or from the last
    // row to the send button.
    EXPECT_EQ(Row(0).form()->deleteButton->nextInFocusChain(), second->form()->payTo);
    EXPECT_EQ(second->form()->deleteButton->nextInFocusChain(), ui().sendButton);
    EXPECT_EQ(ui().sendButton->nextInFocusChain(), ui().clearButton);
    EXPECT_EQ(ui().clearButton->nextInFocusChain(), ui().addButton);
}

TEST_F(SendPageTest, NewBlocksRefreshTheFeeOnlyAfterTheInitialDownload)
{
    Bind();
    EXPECT_TRUE(ui().fallbackFeeWarningLabel->isHidden());
    // Changed after binding, so the page has not seen it yet. The warning label then works as an
    // indicator: it appears as soon as the fee is asked for again.
    wallet->fee_reason = FeeReason::FALLBACK_FEE;
    const auto tip = [this](SynchronizationState state) {
        Q_EMIT client.numBlocksChanged(1, QDateTime{}, 1.0, SyncType::Blocks, state);
    };
    // Without a client model, and during the initial download, the label stays.
    tip(SynchronizationState::POST_INIT);
    EXPECT_TRUE(ui().fallbackFeeWarningLabel->isHidden());
    // Setting the client model does not refresh the fee by itself: the label is still hidden after
    // the two updates that follow.
    page->setClientModel(&client);
    tip(SynchronizationState::INIT_REINDEX);
    tip(SynchronizationState::INIT_DOWNLOAD);
    EXPECT_TRUE(ui().fallbackFeeWarningLabel->isHidden());
    tip(SynchronizationState::POST_INIT);
    EXPECT_FALSE(ui().fallbackFeeWarningLabel->isHidden());
}
} // namespace
