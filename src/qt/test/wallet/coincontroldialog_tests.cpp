// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/coincontroldialog.h>
#include <qt/coincontroldialogform.h>
#include <qt/coincontroltreewidget.h>
#include <qt/optionsmodel.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/sendcoinsdialog.h>
#include <qt/sendcoinsdialogform.h>
#include <qt/sendcoinsentry.h>
#include <qt/sendcoinsentryform.h>
#include <qt/vessaroamountfield.h>
#include <qt/vessarounits.h>
#include <qt/test/wallet/wallet_model_fixture.h>
#include <test/lib/scoped_chain.h>

#include <key_io.h>
#include <script/script.h>
#include <wallet/coincontrol.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidgetItemIterator>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

// Expected sizes, fees and change come from test/models/coin_control_summary_model.py (fee rate
// 2,000 per 1,000 bytes in the fake wallet, dust rate 3,000 per 1,000 bytes in the fake node).
namespace {
// Two units per byte, so an expected fee in these tests is twice the byte count: 148 bytes cost
// 296. Cases that drop a dust change add the dropped amount on top of that.
constexpr CAmount FEE_PER_KVB{2000};

// Selects the destination built by DestOf. The three PKH values differ in what the fake wallet can
// tell about the key: a compressed key, an uncompressed one, or none. The size estimate of a
// legacy input depends on that.
enum class Kind { WPKH, TR, PKH, PKH_UNCOMPRESSED, PKH_UNKNOWN_KEY, SH, W2 };

//! A key whose bytes after the prefix are all `seed`; key-hash kinds pay to its hash.
CPubKey Key(Kind kind, unsigned char seed)
{
    // Prefix and length have to change together: in the standard encoding 0x02 leads a 33-byte
    // compressed key and 0x04 a 65-byte uncompressed one.
    std::vector<unsigned char> bytes(kind == Kind::PKH_UNCOMPRESSED ? 65 : 33, seed);
    bytes[0] = kind == Kind::PKH_UNCOMPRESSED ? 0x04 : 0x02;
    return CPubKey{bytes};
}

// Gives the same destination for the same kind and seed, so callers can call it again instead of
// passing the result around. Coin relies on this when it files a key under the hash found in the
// destination.
OutputDestination DestOf(Kind kind, unsigned char seed)
{
    const std::vector<unsigned char> b20(20, seed);
    const std::vector<unsigned char> b32(32, seed);
    switch (kind) {
    case Kind::WPKH: return WitnessV0KeyHash{Blob160{std::span<const unsigned char, 20>{b20.data(), 20}}};
    case Kind::TR: return WitnessV1Taproot{XOnlyPublicKey{std::span<const unsigned char, 32>{b32.data(), 32}}};
    case Kind::PKH:
    // Hashes a real key object, so that the key Coin stores in the wallet can be found again from
    // the destination.
    case Kind::PKH_UNCOMPRESSED: return PKHash{Key(kind, seed)};
    // The seed bytes serve directly as the hash and no key is made for them, so a lookup of the
    // public key finds nothing.
    case Kind::PKH_UNKNOWN_KEY: return PKHash{Blob160{std::span<const unsigned char, 20>{b20.data(), 20}}};
    case Kind::SH: return ScriptHash{Blob160{std::span<const unsigned char, 20>{b20.data(), 20}}};
    case Kind::W2: return WitnessUnknown{2, b32};
    }
    // Reached only for a value outside the enumeration, as the switch returns for each named kind.
    return {};
}

// Makes a transaction id that differs from the others in its first byte alone. Two coins of one
// test therefore need different seeds or different indexes, or they would be the same outpoint.
COutPoint Outpoint(unsigned char seed, uint32_t n = 0)
{
    uint256 hash;
    *hash.begin() = seed;
    return COutPoint{Txid::FromUint256(hash), n};
}

// Builds the record the fake wallet hands out for an output. The seed fixes both the script and
// the time, so a test can derive the expected time: seed 0xc1 gives 1,700,000,000 + 0xc1. A
// negative depth stands for a conflicted transaction.
interfaces::WalletOutputView View(Kind kind, unsigned char seed, CAmount value, int depth = 6, bool spent = false)
{
    interfaces::WalletOutputView view;
    view.output = CTxOut{value, DestinationToScript(DestOf(kind, seed))};
    view.time = 1'700'000'000 + seed;
    view.depth = depth;
    view.is_spent = spent;
    return view;
}

//! "0.00000296 VSR" for amounts below one VSR, written out independently of the unit code.
std::string Vsr(CAmount qnt)
{
    char text[40];
    // The whole part is a fixed "0", so the absolute amount has to stay below 100,000,000. The
    // sign is printed apart from the digits, because a negative number would otherwise put its
    // minus after the point: -40,296 becomes "-0.00040296 VSR".
    std::snprintf(text, sizeof(text), "%s0.%08lld VSR", qnt < 0 ? "-" : "", static_cast<long long>(qnt < 0 ? -qnt : qnt));
    return text;
}

// Amount labels hold rich text. Passing it through a text document removes the markup and leaves
// what the user reads, so the comparisons don't depend on fonts or tags.
std::string Plain(const QLabel* label)
{
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText().toStdString();
}

// The "almost equal" sign that the summary puts before estimated figures.
const std::string APPROX{"\u2248"};

class CoinControlTest : public WalletModelFixture
{
protected:
    // Declared first among the members of this class, so it is constructed before them and
    // destroyed after them.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    // The client model gets a raw pointer to this object, so it has to outlive the client.
    // TearDown takes care of the order, since members of a derived class would otherwise be
    // destroyed before those of the base.
    std::unique_ptr<OptionsModel> options;
    // The selection under test. Dialogs and summary updates work on this very object, which is why
    // the tests can look at it directly after an action in the user interface.
    wallet::CoinControl coin_control;

    void SetUp() override
    {
        // The stored settings are emptied before the options model is created, so that a choice
        // kept from an earlier test, such as tree mode or a sort column, cannot leak in.
        QSettings{}.clear();
        options = std::make_unique<OptionsModel>(node);
        client = std::make_unique<ClientModel>(node, options.get(), style.get());
        auto fake{std::make_unique<FakeWallet>()};
        // The wallet model takes ownership of the fake below. This raw pointer keeps access for
        // the tests and is valid only as long as that model lives.
        wallet = fake.get();
        wallet->fee_per_kvb = FEE_PER_KVB;
        Prepare(*wallet);
        model = std::make_unique<WalletModel>(std::move(fake), *client, nullptr);
        // These two are static and so outlast a fixture. They are reset here and again in
        // TearDown, which keeps one test's recipients out of the next one's change figure.
        CoinControlDialog::recipientAmounts.clear();
        CoinControlDialog::subtractFeeFromAmount = false;
    }
    void TearDown() override
    {
        // The base goes first because the client model made in SetUp points to the options;
        // resetting the options before it would leave that pointer dangling.
        WalletModelFixture::TearDown();
        options.reset();
        CoinControlDialog::recipientAmounts.clear();
        CoinControlDialog::subtractFeeFromAmount = false;
        QSettings{}.clear();
    }
    /** Adds an output paying to its own group to `to` (the fixture's wallet by default); the key
     *  of a known key-hash kind is given to that wallet. */
    COutPoint Coin(Kind kind, unsigned char seed, CAmount value, FakeWallet* to = nullptr)
    {
        FakeWallet& target{to ? *to : *wallet};
        // The index is 0 here, so the seed alone makes the coin unique, even between kinds.
        const COutPoint outpoint{Outpoint(seed)};
        target.AddCoin(DestOf(kind, seed), outpoint, View(kind, seed, value));
        // With the key at hand the size estimate can tell the two encodings apart: 226 bytes for a
        // transaction with a compressed key, 258 with an uncompressed one, the difference being 65
        // - 33 = 32. PKH_UNKNOWN_KEY is left out on purpose and is expected to count as
        // compressed.
        if (kind == Kind::PKH || kind == Kind::PKH_UNCOMPRESSED) {
            target.pubkeys[ToKeyID(std::get<PKHash>(DestOf(kind, seed)))] = Key(kind, seed);
        }
        return outpoint;
    }
    static QTreeWidget* Tree(CoinControlDialog& d) { return d.form()->treeWidget; }
    //! The output row of an outpoint, at any level.
    static QTreeWidgetItem* Row(CoinControlDialog& d, const COutPoint& outpoint)
    {
        QTreeWidgetItem* found{nullptr};
        QTreeWidgetItemIterator it{Tree(d)};
        for (; *it; ++it) {
            if ((*it)->data(3, Qt::UserRole).toString().toStdString() == outpoint.hash.GetHex() &&
                (*it)->data(3, Qt::UserRole + 1).toUInt() == outpoint.n) {
                found = *it;
            }
        }
        return found;
    }
};

/** The summary written into a bare form, as the send page has it (with the insufficient-funds label). */
class SummaryTest : public CoinControlTest
{
protected:
    QDialog dialog;
    Ui_CoinControlDialog ui;
    QLabel* insufficient{nullptr};
    void SetUp() override
    {
        CoinControlTest::SetUp();
        ui.setupUi(&dialog);
        insufficient = new QLabel(&dialog);
        // The summary code is handed just the dialog, so this child can be found there only by its
        // object name. The generated form has no such label of its own, which is why it is added
        // here.
        insufficient->setObjectName("labelCoinControlInsuffFunds");
    }
    // Runs the static update on the bare form, without a CoinControlDialog. Tests set the
    // selection and the static recipient figures first, then call this and read the labels.
    void Update() { CoinControlDialog::updateSummaryLabels(coin_control, model.get(), &dialog); }
};

// Runs a table through the summary. An input counts 67 bytes for witness v0, 57 for taproot and
// 148 or 180 for legacy; an output counts 34, with 10 for the rest. If a witness input is present,
// 2 more bytes and one per input are added. One witness v0 input with one recipient and change
// gives 67 + 68 + 10 + 2 + 1 = 148.
TEST_F(SummaryTest, SizesFeesAndChangeOfEachKind)
{
    struct Case {
        const char* name;
        std::vector<std::pair<Kind, CAmount>> inputs;
        // With no recipients the size still assumes two outputs, but the change is 0 and its
        // labels are disabled.
        QList<CAmount> recipients;
        bool subtract;
        unsigned bytes;
        // The amount after the fee is the input total less the fee. The change also takes off the
        // recipients, except that with the fee subtracted from the amount it is just inputs less
        // recipients.
        CAmount fee, after, change;
    };
    // Change below 546 is dropped into the fee and its 34-byte output removed. From 50,500 with
    // 50,000 to pay, 500 - 296 = 204 is left, so the fee shows 296 + 204 = 500 at 114 bytes. An
    // input of 50,842 leaves exactly 546 and keeps its change; 50,841 leaves 545 and pays 841.
    // With the fee subtracted, 50,300 leaves 300, and the fee becomes 596.
    const Case cases[]{
        {"one witness v0 input, one recipient", {{Kind::WPKH, 100'000}}, {50'000}, false, 148, 296, 99'704, 49'704},
        {"one legacy compressed input, no recipients", {{Kind::PKH, 100'000}}, {}, false, 226, 452, 99'548, 0},
        {"two taproot inputs, two recipients", {{Kind::TR, 60'000}, {Kind::TR, 60'000}}, {30'000, 30'000}, false, 230, 460, 119'540, 59'540},
        {"subtract fee, amount equals pay", {{Kind::WPKH, 50'000}}, {50'000}, true, 114, 228, 49'772, 0},
        {"dust change", {{Kind::WPKH, 50'500}}, {50'000}, false, 114, 500, 50'000, 0},
        {"dust change, subtract fee", {{Kind::WPKH, 50'300}}, {50'000}, true, 114, 596, 49'704, 0},
        {"change at the dust limit", {{Kind::WPKH, 50'842}}, {50'000}, false, 148, 296, 50'546, 546},
        {"change one below the dust limit", {{Kind::WPKH, 50'841}}, {50'000}, false, 114, 841, 50'000, 0},
        {"insufficient funds", {{Kind::WPKH, 10'000}}, {50'000}, false, 148, 296, 9'704, -40'296},
        {"legacy uncompressed input", {{Kind::PKH_UNCOMPRESSED, 100'000}}, {}, false, 258, 516, 99'484, 0},
        {"legacy input, key unknown", {{Kind::PKH_UNKNOWN_KEY, 100'000}}, {}, false, 226, 452, 99'548, 0},
        {"script hash input", {{Kind::SH, 100'000}}, {}, false, 226, 452, 99'548, 0},
        {"mixed legacy and witness", {{Kind::WPKH, 70'000}, {Kind::PKH, 30'000}}, {40'000}, false, 297, 594, 99'406, 59'406},
    };
    // Runs on through the whole table instead of restarting for each case: the wallet keeps the
    // coins of earlier cases, and a repeated seed would reuse their outpoints.
    unsigned char seed{1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        coin_control.ClearSelection();
        CAmount amount{0};
        for (const auto& [kind, value] : c.inputs) {
            coin_control.SelectInput(Coin(kind, seed++, value));
            amount += value;
        }
        CoinControlDialog::recipientAmounts = c.recipients;
        CoinControlDialog::subtractFeeFromAmount = c.subtract;
        Update();
        EXPECT_EQ(ui.labelCoinControlQuantity->text().toStdString(), std::to_string(c.inputs.size()));
        EXPECT_EQ(Plain(ui.labelCoinControlAmount), Vsr(amount));
        EXPECT_EQ(ui.labelCoinControlBytes->text().toStdString(), APPROX + std::to_string(c.bytes));
        EXPECT_EQ(Plain(ui.labelCoinControlFee), APPROX + Vsr(c.fee));
        EXPECT_EQ(Plain(ui.labelCoinControlAfterFee), APPROX + Vsr(c.after));
        // The change is an estimate only when the fee comes out of it. With the fee subtracted
        // from the amount it is exact, and zero or negative change also goes without the sign.
        EXPECT_EQ(Plain(ui.labelCoinControlChange), (c.change > 0 && !c.subtract ? APPROX : "") + Vsr(c.change));
        EXPECT_EQ(insufficient->isVisibleTo(&dialog), c.change < 0);
        EXPECT_EQ(ui.labelCoinControlChange->isEnabled(), !c.recipients.isEmpty());
        EXPECT_EQ(ui.labelCoinControlChangeText->isEnabled(), !c.recipients.isEmpty());
    }
}

// A recipient without any input must not produce a negative change of 50,000 or the
// insufficient-funds warning: an empty selection shows zeros, with no estimate sign before them.
TEST_F(SummaryTest, NothingSelectedShowsZeros)
{
    CoinControlDialog::recipientAmounts = {50'000};
    Update();
    EXPECT_EQ(ui.labelCoinControlQuantity->text(), "0");
    EXPECT_EQ(ui.labelCoinControlBytes->text(), "0");
    for (const QLabel* label : {ui.labelCoinControlAmount, ui.labelCoinControlFee, ui.labelCoinControlAfterFee,
                                ui.labelCoinControlChange}) {
        EXPECT_EQ(Plain(label), Vsr(0)) << label->objectName().toStdString();
    }
    // With no bytes there is nothing to divide by, so the rate in the tooltip is 0.
    EXPECT_EQ(ui.labelCoinControlFee->toolTip(), "Can vary +/- 0 quintar(s) per input.");
    EXPECT_EQ(ui.labelCoinControlFeeText->toolTip(), ui.labelCoinControlFee->toolTip());
    EXPECT_FALSE(insufficient->isVisibleTo(&dialog));
}

// The caption beside a figure carries the same tooltip as the figure, so hovering over either
// explains it.
TEST_F(SummaryTest, TooltipGivesTheFeePerByte)
{
    coin_control.SelectInput(Coin(Kind::WPKH, 1, 100'000));
    CoinControlDialog::recipientAmounts = {50'000};
    Update();
    // 296 / 148 bytes.
    EXPECT_EQ(ui.labelCoinControlFee->toolTip(), "Can vary +/- 2 quintar(s) per input.");
    EXPECT_EQ(ui.labelCoinControlChangeText->toolTip(), ui.labelCoinControlChange->toolTip());
    EXPECT_EQ(ui.labelCoinControlAfterFeeText->toolTip(), ui.labelCoinControlAfterFee->toolTip());
}

// Only a record known to be spent is removed from the selection; an unknown or conflicted one
// stays selected but is not counted. The live coin comes last so that, if skipped records shifted
// the pairing of answers and outpoints, the wrong input would be deselected or counted.
TEST_F(SummaryTest, UnknownAndSpentRecordsKeepTheirOwnOutpoints)
{
    // In the coin control's order: an output the wallet does not know, a conflicted one, one spent
    // elsewhere, then a live one.
    const COutPoint unknown{Outpoint(1)};
    const COutPoint conflicted{Outpoint(2)};
    const COutPoint spent{Outpoint(3)};
    // These records can be looked up by outpoint but are not added as coins, unlike the live one
    // below.
    wallet->output_views[conflicted] = View(Kind::WPKH, 2, 40'000, /*depth=*/-1);
    wallet->output_views[spent] = View(Kind::WPKH, 3, 30'000, 6, /*spent=*/true);
    const COutPoint live{Coin(Kind::WPKH, 4, 100'000)};
    for (const COutPoint& o : {unknown, conflicted, spent, live}) coin_control.SelectInput(o);
    CoinControlDialog::recipientAmounts = {50'000};
    const int calls{wallet->output_view_calls};
    Update();
    // One query to the wallet has to cover the four outpoints together, not one query per input.
    EXPECT_EQ(wallet->output_view_calls, calls + 1);
    EXPECT_EQ(ui.labelCoinControlQuantity->text(), "1");
    EXPECT_EQ(Plain(ui.labelCoinControlAmount), Vsr(100'000));
    EXPECT_EQ(ui.labelCoinControlBytes->text().toStdString(), APPROX + "148");
    EXPECT_TRUE(coin_control.IsInputSelected(unknown));
    EXPECT_TRUE(coin_control.IsInputSelected(conflicted));
    EXPECT_FALSE(coin_control.IsInputSelected(spent));
    EXPECT_TRUE(coin_control.IsInputSelected(live));
}

// Without a model the update returns before it touches a label; the marker text shows that nothing
// was overwritten, not even with zeros.
TEST_F(SummaryTest, NoWalletModelChangesNothing)
{
    coin_control.SelectInput(Coin(Kind::WPKH, 1, 100'000));
    ui.labelCoinControlQuantity->setText("x");
    CoinControlDialog::updateSummaryLabels(coin_control, nullptr, &dialog);
    EXPECT_EQ(ui.labelCoinControlQuantity->text(), "x");
}

TEST_F(SummaryTest, FutureWitnessVersionLeavesTheSizeUnknown)
{
    // A watched version-2 witness output has no input size: the summary says so instead of failing.
    coin_control.SelectInput(Coin(Kind::WPKH, 1, 70'000));
    coin_control.SelectInput(Coin(Kind::W2, 2, 30'000));
    // More than the 100,000 selected. The warning still has to stay hidden below, since without a
    // size there is no fee and no change to judge the funds by.
    CoinControlDialog::recipientAmounts = {200'000};
    ASSERT_NO_THROW(Update());
    EXPECT_EQ(ui.labelCoinControlQuantity->text(), "2");
    EXPECT_EQ(Plain(ui.labelCoinControlAmount), Vsr(100'000));
    for (const QLabel* label : {ui.labelCoinControlBytes, ui.labelCoinControlFee, ui.labelCoinControlAfterFee,
                                ui.labelCoinControlChange}) {
        // The exact text is compared, so the estimate sign must not precede the word.
        EXPECT_EQ(label->text(), "unknown") << label->objectName().toStdString();
    }
    EXPECT_FALSE(insufficient->isVisibleTo(&dialog));
    EXPECT_EQ(ui.labelCoinControlBytesText->toolTip(), ui.labelCoinControlBytes->toolTip());
    EXPECT_FALSE(ui.labelCoinControlBytes->toolTip().isEmpty());

    // Without it the figures come back.
    coin_control.DeselectInput(Outpoint(2));
    CoinControlDialog::recipientAmounts = {50'000};
    Update();
    EXPECT_EQ(ui.labelCoinControlBytes->text().toStdString(), APPROX + "148");
    EXPECT_EQ(Plain(ui.labelCoinControlFee), APPROX + Vsr(296));
}

// Copying drops the estimate sign and the unit. The flag is true for labels that hold an amount
// with its unit and false for plain counts such as bytes and quantity.
TEST_F(SummaryTest, CopyRuleGivesTheBareFigure)
{
    coin_control.SelectInput(Coin(Kind::WPKH, 1, 100'000));
    CoinControlDialog::recipientAmounts = {50'000};
    Update();
    EXPECT_EQ(CoinControlDialog::summaryLabelFigure(ui.labelCoinControlFee, true), "0.00000296");
    EXPECT_EQ(CoinControlDialog::summaryLabelFigure(ui.labelCoinControlChange, true), "0.00049704");
    EXPECT_EQ(CoinControlDialog::summaryLabelFigure(ui.labelCoinControlBytes, false), "148");
    EXPECT_EQ(CoinControlDialog::summaryLabelFigure(ui.labelCoinControlQuantity, false), "1");
}

// The size depends on how many recipients there are and not on their amounts, so bytes and fee
// stay valid while the change has no figure. Two recipients and change make 134 + 102 + 14 = 250
// bytes, one recipient makes 216.
TEST_F(SummaryTest, TotalOutOfTheMoneyRangeGivesNoChange)
{
    // Two witness v0 inputs, one or two recipients: 2 x 67 + 34 per output + 10 + 2 + 2 bytes.
    coin_control.SelectInput(Coin(Kind::WPKH, 1, 60'000));
    coin_control.SelectInput(Coin(Kind::WPKH, 2, 40'000));
    const CAmount int64_max{std::numeric_limits<CAmount>::max()};
    const struct {
        const char* name;
        QList<CAmount> recipients;
        unsigned bytes;
    } cases[]{
        {"just beyond the range", {MAX_MONEY, 1}, 250},
        {"a sum that would overflow", {int64_max, int64_max}, 250},
        {"one amount beyond the range", {MAX_MONEY + 1}, 216},
        {"a negative amount", {-1}, 216},
    };
    // Subtracting the fee changes how the change is worked out, but a total outside the range must
    // be rejected either way.
    for (const bool subtract : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (subtract ? ", subtract fee" : ""));
            CoinControlDialog::recipientAmounts = c.recipients;
            CoinControlDialog::subtractFeeFromAmount = subtract;
            Update();
            EXPECT_EQ(Plain(ui.labelCoinControlAmount), Vsr(100'000));
            EXPECT_EQ(ui.labelCoinControlBytes->text().toStdString(), APPROX + std::to_string(c.bytes));
            EXPECT_EQ(Plain(ui.labelCoinControlFee), APPROX + Vsr(2 * c.bytes));
            EXPECT_EQ(ui.labelCoinControlChange->text(), "invalid");
            // One word, so that the copy rule copies it whole.
            EXPECT_EQ(CoinControlDialog::summaryLabelFigure(ui.labelCoinControlChange, true), "invalid");
            EXPECT_EQ(ui.labelCoinControlChange->toolTip(), "The total amount is out of the valid range.");
            EXPECT_EQ(ui.labelCoinControlChangeText->toolTip(), ui.labelCoinControlChange->toolTip());
            EXPECT_TRUE(ui.labelCoinControlChange->isEnabled());
            // An impossible total counts as not payable, so the warning is shown although there is
            // no negative change figure to base it on.
            EXPECT_TRUE(insufficient->isVisibleTo(&dialog));
        }
    }
    // The largest payable total still gets its figure: 100,000 - 2,100,000,000,000,000 - 500.
    CoinControlDialog::recipientAmounts = {MAX_MONEY - 1, 1};
    CoinControlDialog::subtractFeeFromAmount = false;
    Update();
    EXPECT_EQ(ui.labelCoinControlChange->text(),
              VessaroUnits::formatAmountHtmlWithUnit(options->moneyFontForUnit(VessaroUnit::VSR), VessaroUnit::VSR,
                                                     -2'099'999'999'900'500));
}

// Outputs a damaged wallet file may hold: a pick whose values pass the money range together, or one
// of them alone, has no amount, and no after-fee amount or change either.
TEST_F(SummaryTest, PickOutOfTheMoneyRangeShowsNoAmount)
{
    constexpr CAmount VSR{100'000'000};
    const CAmount int64_max{std::numeric_limits<CAmount>::max()};
    const struct {
        const char* name;
        std::vector<CAmount> values;
    } cases[]{
        {"past the range together", {20'000'000 * VSR, 20'000'000 * VSR}},
        {"a sum that would overflow", {int64_max, int64_max}},
        {"one value beyond the range", {MAX_MONEY + 1, 1}},
        {"a negative value", {-1, 1}},
    };
    unsigned char seed{1};
    // Both rounds expect the same 216 bytes: without recipients two outputs are assumed, and with
    // one recipient there is that output and the change.
    for (const bool with_recipient : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (with_recipient ? ", one recipient" : ""));
            coin_control.ClearSelection();
            for (const CAmount value : c.values) coin_control.SelectInput(Coin(Kind::WPKH, seed++, value));
            CoinControlDialog::recipientAmounts = with_recipient ? QList<CAmount>{1 * VSR} : QList<CAmount>{};
            Update();
            EXPECT_EQ(ui.labelCoinControlQuantity->text(), "2");
            // Two witness v0 inputs and two outputs: 2 x 67 + 2 x 34 + 10 + 2 + 2 bytes, at 2 a byte.
            EXPECT_EQ(ui.labelCoinControlBytes->text().toStdString(), APPROX + "216");
            EXPECT_EQ(Plain(ui.labelCoinControlFee), APPROX + Vsr(432));
            for (QLabel* label : {ui.labelCoinControlAmount, ui.labelCoinControlAfterFee, ui.labelCoinControlChange}) {
                EXPECT_EQ(label->text(), "invalid");
                EXPECT_EQ(label->toolTip(), "The total amount is out of the valid range.");
            }
            EXPECT_EQ(CoinControlDialog::summaryLabelFigure(ui.labelCoinControlAmount, true), "invalid");
            EXPECT_EQ(ui.labelCoinControlAfterFeeText->toolTip(), ui.labelCoinControlAfterFee->toolTip());
            // Shown even in the round without recipients, where there is nothing to pay: a
            // selection without a valid total cannot count as funds.
            EXPECT_TRUE(insufficient->isVisibleTo(&dialog));
        }
    }
    // A pick of the largest total still gets its figures, and the amount no tooltip.
    coin_control.ClearSelection();
    // The two values add up to exactly MAX_MONEY, the highest total that is accepted. Its
    // after-fee amount is that less 2 x 216 = 432.
    coin_control.SelectInput(Coin(Kind::WPKH, seed++, MAX_MONEY - 1));
    coin_control.SelectInput(Coin(Kind::WPKH, seed++, 1));
    CoinControlDialog::recipientAmounts.clear();
    Update();
    const auto html{[&](CAmount value) {
        return VessaroUnits::formatAmountHtmlWithUnit(options->moneyFontForUnit(VessaroUnit::VSR), VessaroUnit::VSR,
                                                      value);
    }};
    EXPECT_EQ(ui.labelCoinControlAmount->text(), html(MAX_MONEY));
    // The tooltip set for the invalid cases before has to be cleared again, not just the text
    // replaced.
    EXPECT_TRUE(ui.labelCoinControlAmount->toolTip().isEmpty());
    EXPECT_EQ(ui.labelCoinControlAfterFee->text(), QString::fromStdString(APPROX) + html(MAX_MONEY - 432));
    EXPECT_FALSE(insufficient->isVisibleTo(&dialog));
}

/** The dialog over a wallet with two groups: Alice's address with two outputs (one paying to a
 *  change address) and an unlabelled address with one output. */
class CoinControlDialogTest : public CoinControlTest
{
protected:
    // The outpoints have different indexes (1, 2 and 3), so a mix-up of indexes between rows would
    // show.
    COutPoint alice_own, alice_change, other;
    QString alice_address, change_address, other_address;

    void SetUp() override
    {
        CoinControlTest::SetUp();
        alice_address = QString::fromStdString(DestinationToAddress(DestOf(Kind::WPKH, 0xa1)));
        change_address = QString::fromStdString(DestinationToAddress(DestOf(Kind::WPKH, 0xc1)));
        other_address = QString::fromStdString(DestinationToAddress(DestOf(Kind::TR, 0x0b)));
        alice_own = Outpoint(0xa1, 1);
        alice_change = Outpoint(0xc1, 2);
        other = Outpoint(0x0b, 3);
        wallet->AddCoin(DestOf(Kind::WPKH, 0xa1), alice_own, View(Kind::WPKH, 0xa1, 300'000));
        // Filed under Alice's address although its own script pays to another one. This difference
        // is what makes the dialog call it change and show its own address. The amounts and depths
        // of the three coins are all different, so sorting by either has a single right order.
        wallet->AddCoin(DestOf(Kind::WPKH, 0xa1), alice_change, View(Kind::WPKH, 0xc1, 20'000, 2));
        wallet->AddCoin(DestOf(Kind::TR, 0x0b), other, View(Kind::TR, 0x0b, 100'000, 9));
        // Only Alice's address gets an entry in the address book; the taproot address has to fall
        // back to "(no label)".
        wallet->book[alice_address.toStdString()] = {"Alice", 1, wallet::AddressPurpose::RECEIVE};
    }
    // The dialog reads the selection, the wallet's coins and the stored settings when it is built,
    // so tests prepare those first. It is not shown here, which is why visibility is checked with
    // isVisibleTo instead of isVisible.
    std::unique_ptr<CoinControlDialog> Open()
    {
        return std::make_unique<CoinControlDialog>(coin_control, model.get(), style.get());
    }
    // Reads the top level in display order: outputs in list mode, groups in tree mode. Children of
    // groups are not included.
    static QStringList Column(QTreeWidget* tree, int column)
    {
        QStringList texts;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) texts << tree->topLevelItem(i)->text(column);
        return texts;
    }
    static QString Clipboard() { return QApplication::clipboard()->text(); }
};

TEST_F(CoinControlDialogTest, ListModeShowsEveryOutput)
{
    auto d{Open()};
    EXPECT_EQ(d->windowTitle(), "Coin Selection");
    QTreeWidget* tree{Tree(*d)};
    EXPECT_TRUE(d->form()->radioListMode->isChecked());
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    // Largest amount first.
    EXPECT_EQ(Column(tree, 1), (QStringList{"0.00300000", "0.00100000", "0.00020000"}));
    EXPECT_EQ(Column(tree, 2), (QStringList{"Alice", "(no label)", "(change)"}));
    EXPECT_EQ(Column(tree, 3), (QStringList{alice_address, other_address, change_address}));
    EXPECT_EQ(Column(tree, 5), (QStringList{"6", "9", "2"}));
    QTreeWidgetItem* change{tree->topLevelItem(2)};
    // A change output has no label of its own, so the tooltip says which address it came from.
    EXPECT_EQ(change->toolTip(2), QString("change from Alice (%1)").arg(alice_address));
    // The data roles hold the plain numbers behind the displayed text. Sorting needs them, as text
    // would put "9" above "10", and the outpoint in column 3 is what ties a row to the coin
    // control.
    EXPECT_EQ(change->data(1, Qt::UserRole).toLongLong(), 20'000);
    EXPECT_EQ(change->data(4, Qt::UserRole).toLongLong(), 1'700'000'000 + 0xc1);
    EXPECT_EQ(change->data(5, Qt::UserRole).toLongLong(), 2);
    EXPECT_EQ(change->data(3, Qt::UserRole).toString().toStdString(), alice_change.hash.GetHex());
    EXPECT_EQ(change->data(3, Qt::UserRole + 1).toUInt(), 2u);
    EXPECT_EQ(change->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(change->flags() & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(tree->alternatingRowColors());
    EXPECT_FALSE(d->form()->labelLocked->isVisibleTo(d.get()));
    EXPECT_EQ(tree->header()->sortIndicatorSection(), 1);
    EXPECT_EQ(tree->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    const int widths[]{84, 110, 190, 320, 130, 110};
    for (int column = 0; column < 6; ++column) EXPECT_EQ(tree->columnWidth(column), widths[column]);
}

// Selects one of Alice's two outputs before opening, so that her group starts partially checked
// and expanded while the other group, with nothing selected, stays closed.
TEST_F(CoinControlDialogTest, TreeModeGroupsByAddress)
{
    coin_control.SelectInput(alice_change);
    auto d{Open()};
    d->form()->radioTreeMode->click();
    QTreeWidget* tree{Tree(*d)};
    EXPECT_FALSE(tree->alternatingRowColors());
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* alice{tree->topLevelItem(0)};
    EXPECT_EQ(alice->text(0), "(2)");
    EXPECT_EQ(alice->text(1), "0.00320000");
    // 300,000 + 20,000, the sum of the group's outputs.
    EXPECT_EQ(alice->data(1, Qt::UserRole).toLongLong(), 320'000);
    EXPECT_EQ(alice->text(2), "Alice");
    EXPECT_EQ(alice->text(3), alice_address);
    EXPECT_TRUE(alice->flags() & Qt::ItemIsAutoTristate);
    EXPECT_EQ(alice->checkState(0), Qt::PartiallyChecked);
    EXPECT_TRUE(alice->isExpanded());
    EXPECT_EQ(tree->topLevelItem(1)->text(2), "(no label)");
    EXPECT_FALSE(tree->topLevelItem(1)->isExpanded());

    QTreeWidgetItem* own{Row(*d, alice_own)};
    QTreeWidgetItem* change{Row(*d, alice_change)};
    ASSERT_TRUE(own && change);
    EXPECT_EQ(own->parent(), alice);
    // An output paying to the group's own address leaves label and address blank, as the parent
    // row already shows them. The change output differs from the group and has both.
    EXPECT_TRUE(own->text(2).isEmpty());
    EXPECT_TRUE(own->text(3).isEmpty());
    EXPECT_EQ(change->text(2), "(change)");
    EXPECT_EQ(change->text(3), change_address);
    EXPECT_EQ(change->checkState(0), Qt::Checked);

    // An output paying to its group's address copies the group's label and address.
    d->prepareMenu(own);
    // The copy slots act on the row last given to prepareMenu. They are invoked by name through
    // the meta-object, as the menu entries would run them.
    QMetaObject::invokeMethod(d.get(), "copyLabel");
    EXPECT_EQ(Clipboard(), "Alice");
    QMetaObject::invokeMethod(d.get(), "copyAddress");
    EXPECT_EQ(Clipboard(), alice_address);
    d->prepareMenu(change);
    QMetaObject::invokeMethod(d.get(), "copyAddress");
    EXPECT_EQ(Clipboard(), change_address);

    // Checking the group selects all of its outputs; unchecking it deselects them.
    alice->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(coin_control.IsInputSelected(alice_own));
    EXPECT_TRUE(coin_control.IsInputSelected(alice_change));
    EXPECT_EQ(d->form()->labelCoinControlQuantity->text(), "2");
    alice->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(coin_control.HasSelectedInputs());
    EXPECT_EQ(d->form()->labelCoinControlQuantity->text(), "0");
}

TEST_F(CoinControlDialogTest, GroupTotalOutOfTheMoneyRangeIsNotShown)
{
    // Two more outputs to the unlabelled address, as a damaged wallet file may hold: together with
    // its first they pass the money range (the last pair also 64 bits).
    const CAmount values[]{20'000'000 * CAmount{100'000'000}, std::numeric_limits<CAmount>::max()};
    // The coins of the first round stay in the wallet, so the group has 3 outputs in the first
    // round and 5 in the second. The outpoints must stay distinct as well: the seeds run from 0xd0
    // to 0xd3.
    for (unsigned char round = 0; round < 2; ++round) {
        SCOPED_TRACE(values[round]);
        for (unsigned char n = 0; n < 2; ++n) {
            wallet->AddCoin(DestOf(Kind::TR, 0x0b), Outpoint(0xd0 + 2 * round + n, 4),
                            View(Kind::TR, 0x0b, values[round], 9));
        }
        auto d{Open()};
        d->form()->radioTreeMode->click();
        QTreeWidget* tree{Tree(*d)};
        ASSERT_EQ(tree->topLevelItemCount(), 2);
        // Sorted by amount, largest first: the group without a total above every other.
        QTreeWidgetItem* other_group{tree->topLevelItem(0)};
        EXPECT_EQ(other_group->text(3), other_address);
        EXPECT_EQ(other_group->text(0), QString("(%1)").arg(3 + 2 * round));
        EXPECT_EQ(other_group->text(1), "invalid");
        EXPECT_EQ(other_group->toolTip(1), "The total amount is out of the valid range.");
        // One above the highest valid amount. As a sort key it places the group above any valid
        // total without the overflowing sum ever being stored.
        EXPECT_EQ(other_group->data(1, Qt::UserRole).toLongLong(), MAX_MONEY + 1);
        EXPECT_EQ(tree->topLevelItem(1)->text(1), "0.00320000");
        EXPECT_TRUE(tree->topLevelItem(1)->toolTip(1).isEmpty());
    }
}

TEST_F(CoinControlDialogTest, CheckBoxesEditTheCoinControl)
{
    auto d{Open()};
    QTreeWidgetItem* row{Row(*d, other)};
    // Setting the state in code sends the same item change as a click, so this goes through the
    // dialog's normal path to the coin control.
    row->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(coin_control.IsInputSelected(other));
    EXPECT_EQ(d->form()->labelCoinControlQuantity->text(), "1");
    // 57 + 2 x 34 + 10 + 2 + 1 with no recipients.
    EXPECT_EQ(d->form()->labelCoinControlBytes->text().toStdString(), APPROX + "138");
    row->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(coin_control.IsInputSelected(other));
    EXPECT_EQ(d->form()->labelCoinControlQuantity->text(), "0");
}

// Space flips the selected rows one by one instead of giving them a common state: the checked one
// is cleared, the unchecked one is set, and the row outside the selection keeps its state.
TEST_F(CoinControlDialogTest, SpaceTogglesAndEscapeAccepts)
{
    coin_control.SelectInput(alice_own);
    auto d{Open()};
    QTreeWidgetItem* checked{Row(*d, alice_own)};
    QTreeWidgetItem* unchecked{Row(*d, other)};
    checked->setSelected(true);
    unchecked->setSelected(true);
    QTest::keyClick(Tree(*d), Qt::Key_Space);
    EXPECT_FALSE(coin_control.IsInputSelected(alice_own));
    EXPECT_TRUE(coin_control.IsInputSelected(other));
    EXPECT_FALSE(coin_control.IsInputSelected(alice_change));

    // The dialog has to be visible first, or the check that Escape hides it would pass without any
    // effect of the key. The result is set to Rejected so that Accepted below can only come from
    // the key press.
    d->show();
    d->setResult(QDialog::Rejected);
    QTest::keyClick(Tree(*d), Qt::Key_Escape);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->result(), QDialog::Accepted);
    // Nothing to cancel: the pick stays as made.
    EXPECT_TRUE(coin_control.IsInputSelected(other));
}

TEST_F(CoinControlDialogTest, OkAccepts)
{
    auto d{Open()};
    d->show();
    d->form()->buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->result(), QDialog::Accepted);
}

// Three rows change but the wallet is queried once. Updating the summary for every row would make
// the cost grow with the square of the number of outputs.
TEST_F(CoinControlDialogTest, SelectAllComputesTheSummaryOnce)
{
    auto d{Open()};
    const int calls{wallet->output_view_calls};
    d->form()->pushButtonSelectAll->click();
    EXPECT_EQ(wallet->output_view_calls, calls + 1);
    for (const COutPoint& o : {alice_own, alice_change, other}) EXPECT_TRUE(coin_control.IsInputSelected(o));
    EXPECT_EQ(d->form()->labelCoinControlQuantity->text(), "3");

    // One row unchecked still leaves others checked: the next click clears everything.
    Row(*d, other)->setCheckState(0, Qt::Unchecked);
    d->form()->pushButtonSelectAll->click();
    EXPECT_FALSE(coin_control.HasSelectedInputs());
    EXPECT_EQ(d->form()->labelCoinControlQuantity->text(), "0");
}

// A partially checked group counts as checked, so the button clears instead of selecting the rest.
TEST_F(CoinControlDialogTest, SelectAllWithAPartiallyCheckedGroupClearsTheSelection)
{
    coin_control.SelectInput(alice_own);
    auto d{Open()};
    d->form()->radioTreeMode->click();
    ASSERT_EQ(Tree(*d)->topLevelItem(0)->checkState(0), Qt::PartiallyChecked);
    d->form()->pushButtonSelectAll->click();
    EXPECT_FALSE(coin_control.HasSelectedInputs());
    for (int i = 0; i < Tree(*d)->topLevelItemCount(); ++i) EXPECT_EQ(Tree(*d)->topLevelItem(i)->checkState(0), Qt::Unchecked);
}

// Locking a checked output has to uncheck it first, so that it leaves the selection and the
// summary before its row is disabled; a disabled row could no longer be unchecked by the user.
TEST_F(CoinControlDialogTest, LockingPersistsAndUnchecksFirst)
{
    coin_control.SelectInput(other);
    auto d{Open()};
    QTreeWidgetItem* row{Row(*d, other)};
    ASSERT_EQ(row->checkState(0), Qt::Checked);
    d->prepareMenu(row);
    EXPECT_TRUE(d->lockAction()->isEnabled());
    EXPECT_FALSE(d->unlockAction()->isEnabled());
    EXPECT_TRUE(d->copyTransactionOutpointAction()->isEnabled());
    d->lockAction()->trigger();
    EXPECT_EQ(row->checkState(0), Qt::Unchecked);
    EXPECT_FALSE(coin_control.IsInputSelected(other));
    // The lock is also among the persisted ones, not just held in memory for the session.
    EXPECT_TRUE(wallet->persisted_locks.contains(other));
    EXPECT_TRUE(row->isDisabled());
    EXPECT_FALSE(row->icon(0).isNull());
    EXPECT_EQ(d->form()->labelLocked->text(), "(1 locked)");
    EXPECT_TRUE(d->form()->labelLocked->isVisibleTo(d.get()));
    EXPECT_EQ(d->form()->labelCoinControlQuantity->text(), "0");

    // A locked output cannot be checked, not even through Select all.
    d->form()->pushButtonSelectAll->click();
    EXPECT_FALSE(coin_control.IsInputSelected(other));
    EXPECT_EQ(row->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(coin_control.IsInputSelected(alice_own));

    // The menu entries keep the state computed for the row last passed in, so the menu has to be
    // prepared again before unlocking becomes available.
    d->prepareMenu(row);
    EXPECT_FALSE(d->lockAction()->isEnabled());
    EXPECT_TRUE(d->unlockAction()->isEnabled());
    d->unlockAction()->trigger();
    EXPECT_FALSE(wallet->isOutputLocked(other));
    EXPECT_FALSE(row->isDisabled());
    EXPECT_TRUE(row->icon(0).isNull());
    EXPECT_FALSE(d->form()->labelLocked->isVisibleTo(d.get()));
}

TEST_F(CoinControlDialogTest, LockedAndSelectedIsDeselectedWhenBuilt)
{
    coin_control.SelectInput(alice_own);
    // Locked directly in the wallet, past the dialog, so the selection and the lock contradict
    // each other until the dialog is built. The lock wins, and the coin control itself is changed,
    // not just the row.
    wallet->locked_outputs.insert(alice_own);
    auto d{Open()};
    QTreeWidgetItem* row{Row(*d, alice_own)};
    EXPECT_FALSE(coin_control.IsInputSelected(alice_own));
    EXPECT_EQ(row->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(row->isDisabled());
    EXPECT_FALSE(row->icon(0).isNull());
    EXPECT_EQ(d->form()->labelLocked->text(), "(1 locked)");
}

// A group row stands for an address and has no single outpoint, so the entries that need one are
// disabled.
TEST_F(CoinControlDialogTest, GroupRowsDisableTheOutputEntries)
{
    auto d{Open()};
    d->form()->radioTreeMode->click();
    d->prepareMenu(Tree(*d)->topLevelItem(0));
    EXPECT_FALSE(d->copyTransactionOutpointAction()->isEnabled());
    EXPECT_FALSE(d->lockAction()->isEnabled());
    EXPECT_FALSE(d->unlockAction()->isEnabled());
    // Triggering the entry in code must have no effect either, so no output of the group ends up
    // locked.
    d->lockAction()->trigger();
    EXPECT_TRUE(wallet->locked_outputs.empty());
    const QList<QAction*> entries{d->contextMenu()->actions()};
    // The separator is counted as well: four copy entries, the separator at index 4, then lock and
    // unlock.
    ASSERT_EQ(entries.size(), 7);
    EXPECT_EQ(entries[0]->text(), "&Copy address");
    EXPECT_EQ(entries[3]->text(), "Copy transaction &ID and output index");
    EXPECT_TRUE(entries[4]->isSeparator());
    EXPECT_EQ(entries[6]->text(), "&Unlock unspent");
}

TEST_F(CoinControlDialogTest, CopyRules)
{
    wallet->AddCoin(DestOf(Kind::WPKH, 0x77), Outpoint(0x77, 5), View(Kind::WPKH, 0x77, 1'234'567'890'123));
    auto d{Open()};
    d->prepareMenu(Row(*d, Outpoint(0x77, 5)));
    QMetaObject::invokeMethod(d.get(), "copyAmount");
    // 12,345.67890123 VSR without its thin spaces.
    EXPECT_EQ(Clipboard(), "12345.67890123");
    QMetaObject::invokeMethod(d.get(), "copyTransactionOutpoint");
    EXPECT_EQ(Clipboard().toStdString(), Outpoint(0x77, 5).hash.GetHex() + ":5");

    Row(*d, other)->setCheckState(0, Qt::Checked);
    // The first action of each summary label is its own copy entry; triggering it puts the bare
    // figure on the clipboard.
    const auto copy_of{[&](QLabel* label) {
        label->actions().at(0)->trigger();
        return Clipboard();
    }};
    // 57 + 2 x 34 + 10 + 2 + 1 = 138 bytes, 276 quintars.
    EXPECT_EQ(copy_of(d->form()->labelCoinControlQuantity), "1");
    EXPECT_EQ(copy_of(d->form()->labelCoinControlBytes), "138");
    EXPECT_EQ(copy_of(d->form()->labelCoinControlAmount), "0.00100000");
    EXPECT_EQ(copy_of(d->form()->labelCoinControlFee), "0.00000276");
    EXPECT_EQ(copy_of(d->form()->labelCoinControlAfterFee), "0.00099724");
    EXPECT_EQ(copy_of(d->form()->labelCoinControlChange), "0.00000000");
    EXPECT_EQ(d->form()->labelCoinControlFee->actions().at(0)->text(), "Copy fee");
}

TEST_F(CoinControlDialogTest, HeaderClicksSort)
{
    auto d{Open()};
    QHeaderView* header{Tree(*d)->header()};
    // Emits the header's signal directly, which stands in for a mouse click without depending on
    // the geometry of the header.
    const auto click{[&](int column) { Q_EMIT header->sectionClicked(column); }};
    // Column 0 holds the check boxes and has no sort order. The click is ignored, and the
    // indicator has to stay on the amount column as well.
    click(0);
    EXPECT_EQ(d->sortColumn(), 1);
    EXPECT_EQ(d->sortOrder(), Qt::DescendingOrder);
    EXPECT_EQ(header->sortIndicatorSection(), 1);
    // A click on the current sort column reverses its order. A click on another column starts with
    // that column's own default: ascending for label and address, descending for confirmations.
    click(1);
    EXPECT_EQ(d->sortOrder(), Qt::AscendingOrder);
    EXPECT_EQ(Column(Tree(*d), 1), (QStringList{"0.00020000", "0.00100000", "0.00300000"}));
    click(2);
    EXPECT_EQ(d->sortColumn(), 2);
    EXPECT_EQ(d->sortOrder(), Qt::AscendingOrder);
    click(2);
    EXPECT_EQ(d->sortOrder(), Qt::DescendingOrder);
    click(3);
    EXPECT_EQ(d->sortOrder(), Qt::AscendingOrder);
    click(5);
    EXPECT_EQ(d->sortColumn(), 5);
    EXPECT_EQ(d->sortOrder(), Qt::DescendingOrder);
    EXPECT_EQ(Column(Tree(*d), 5), (QStringList{"9", "6", "2"}));
    EXPECT_EQ(header->sortIndicatorSection(), 5);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
}

// The settings are written when the dialog is destroyed, so the first dialog lives in a block of
// its own. Only after that can the stored values be checked and a second dialog be opened from
// them.
TEST_F(CoinControlDialogTest, ModeAndSortAreRemembered)
{
    {
        auto d{Open()};
        d->form()->radioTreeMode->click();
        // The first click moves the sort to the date column in descending order, the second
        // reverses it to ascending, which is stored as 0. The result thus differs from the default
        // in both column and order.
        Q_EMIT Tree(*d)->header()->sectionClicked(4);
        Q_EMIT Tree(*d)->header()->sectionClicked(4);
    }
    EXPECT_FALSE(QSettings{}.value("nCoinControlMode").toBool());
    EXPECT_EQ(QSettings{}.value("nCoinControlSortColumn").toInt(), 4);
    EXPECT_EQ(QSettings{}.value("nCoinControlSortOrder").toInt(), 0);
    auto d{Open()};
    EXPECT_TRUE(d->form()->radioTreeMode->isChecked());
    EXPECT_EQ(Tree(*d)->topLevelItemCount(), 2);
    EXPECT_EQ(d->sortColumn(), 4);
    EXPECT_EQ(d->sortOrder(), Qt::AscendingOrder);
    EXPECT_EQ(Tree(*d)->header()->sortIndicatorSection(), 4);
}

TEST_F(CoinControlDialogTest, PaletteChangeRebuildsFromTheCoinControl)
{
    auto d{Open()};
    // Changed behind the dialog's back, so the row stays unchecked at first. That makes the
    // rebuild visible: the new state can only come from the coin control being read again.
    coin_control.SelectInput(other);
    EXPECT_EQ(Row(*d, other)->checkState(0), Qt::Unchecked);
    QPalette palette{d->palette()};
    palette.setColor(QPalette::Window, Qt::darkGray);
    d->setPalette(palette);
    // The row is looked up afresh, since the rebuild replaces the items and an older pointer would
    // dangle.
    EXPECT_EQ(Row(*d, other)->checkState(0), Qt::Checked);
}

TEST_F(CoinControlDialogTest, FutureWitnessVersionStaysUsable)
{
    // A watched version-2 witness output is listed and can be checked; the summary shows its size
    // as unknown and the dialog goes on working.
    const COutPoint future{Outpoint(0x22, 7)};
    wallet->AddCoin(DestOf(Kind::W2, 0x22), future, View(Kind::W2, 0x22, 40'000));
    auto d{Open()};
    QTreeWidgetItem* row{Row(*d, future)};
    ASSERT_TRUE(row);
    ASSERT_NO_THROW(row->setCheckState(0, Qt::Checked));
    EXPECT_TRUE(coin_control.IsInputSelected(future));
    EXPECT_EQ(d->form()->labelCoinControlQuantity->text(), "1");
    EXPECT_EQ(d->form()->labelCoinControlBytes->text(), "unknown");
    EXPECT_EQ(d->form()->labelCoinControlFee->text(), "unknown");
    ASSERT_NO_THROW(d->form()->pushButtonSelectAll->click()); // one row was checked: clears
    EXPECT_EQ(d->form()->labelCoinControlQuantity->text(), "0");
    ASSERT_NO_THROW(d->form()->pushButtonSelectAll->click());
    // The three outputs of the fixture and the version-2 one. A single input of unknown size is
    // enough to make the whole size unknown.
    EXPECT_EQ(d->form()->labelCoinControlQuantity->text(), "4");
    EXPECT_EQ(d->form()->labelCoinControlBytes->text(), "unknown");
    row->setCheckState(0, Qt::Unchecked);
    // 67 + 67 + 57 + 2 x 34 + 10 + 2 + 3 without it.
    EXPECT_EQ(d->form()->labelCoinControlBytes->text().toStdString(), APPROX + "274");
}

// With no model there are no rows, and Select all has to cope with the empty tree instead of
// reaching for a wallet.
TEST_F(CoinControlDialogTest, WithoutWalletModelNothingIsBuilt)
{
    CoinControlDialog d{coin_control, nullptr, style.get()};
    EXPECT_EQ(d.form()->treeWidget->topLevelItemCount(), 0);
    d.form()->pushButtonSelectAll->click();
    EXPECT_EQ(d.form()->labelCoinControlQuantity->text(), "0");
}

TEST_F(CoinControlDialogTest, DatesAreInLocalTimeWithSummerTime)
{
    // 1,700,000,000 is 2023-11-14 22:13:20 UTC, 17:13 in New York (UTC-5); 1,689,000,000 is
    // 2023-07-10 14:40:00 UTC, 10:40 there under summer time (UTC-4).
    // Through Qt's environment calls, which hold the lock Qt's own readers take.
    const bool had_tz{qEnvironmentVariableIsSet("TZ")};
    const QByteArray old_tz{qgetenv("TZ")};
    qputenv("TZ", "America/New_York");
    // Makes the C library read the zone again after the variable has changed. The same call is
    // needed once the old value is back.
    tzset();
    interfaces::WalletOutputView winter{View(Kind::WPKH, 0x31, 1'000)}, summer{View(Kind::WPKH, 0x32, 2'000)};
    // Replaces the time derived from the seed with one in winter and one in summer, so that a
    // fixed offset from UTC would get one of the two wrong.
    winter.time = 1'700'000'000;
    summer.time = 1'689'000'000;
    wallet->AddCoin(DestOf(Kind::WPKH, 0x31), Outpoint(0x31), winter);
    wallet->AddCoin(DestOf(Kind::WPKH, 0x32), Outpoint(0x32), summer);
    auto d{Open()};
    // The texts are copied while the zone is still New York. The zone is then restored before
    // anything is checked, so the expectations leave no changed environment behind.
    const QString winter_text{Row(*d, Outpoint(0x31))->text(4)};
    const QString summer_text{Row(*d, Outpoint(0x32))->text(4)};
    if (had_tz) {
        qputenv("TZ", old_tz);
    } else {
        qunsetenv("TZ");
    }
    tzset();
    EXPECT_TRUE(winter_text.endsWith(" 17:13")) << winter_text.toStdString();
    EXPECT_TRUE(summer_text.endsWith(" 10:40")) << summer_text.toStdString();
    // The date follows the locale's short format, while the time is in 24-hour form whatever the
    // locale.
    EXPECT_EQ(winter_text, QLocale{}.toString(QDate{2023, 11, 14}, QLocale::ShortFormat) + " 17:13");
    EXPECT_EQ(summer_text, QLocale{}.toString(QDate{2023, 7, 10}, QLocale::ShortFormat) + " 10:40");
}

TEST_F(CoinControlDialogTest, DisplayUnitChangeRewritesTheSummary)
{
    coin_control.SelectInput(other);
    auto d{Open()};
    EXPECT_EQ(Plain(d->form()->labelCoinControlAmount), Vsr(100'000));
    // The open dialog is not told directly: the change reaches it through the options model, and
    // both the summary and the font of the amount column have to follow.
    options->changeDisplayUnit(QVariant::fromValue(VessaroUnit::mVSR));
    // 100,000 quintars are 1 mVSR (five decimals).
    EXPECT_EQ(Plain(d->form()->labelCoinControlAmount), "1.00000 mVSR");
    EXPECT_EQ(Row(*d, other)->font(1), options->moneyFontForUnit(VessaroUnit::mVSR));
}

TEST_F(CoinControlDialogTest, FilledOrderIsTheTreesOwnSortOrder)
{
    // Ties in every numeric column: the order after filling must be what sorting the filled tree
    // again gives, at both levels, in both modes and both directions.
    for (unsigned char seed = 0x40; seed < 0x48; ++seed) {
        // The small divisors repeat values on purpose: two amounts, two times and four depths are
        // shared among eight coins in two groups. The outpoint stays unique, so the position of
        // each output can still be compared.
        interfaces::WalletOutputView view{View(Kind::WPKH, seed % 2 ? 0xa1 : 0x50, seed % 3 ? 5'000 : 7'000, seed % 4)};
        view.time = 1'700'000'000 + seed % 2;
        wallet->AddCoin(DestOf(Kind::WPKH, seed % 2 ? 0xa1 : 0x50), Outpoint(seed, seed), view);
    }
    const auto order_of{[](QTreeWidget* tree) {
        QStringList order;
        for (QTreeWidgetItemIterator it{tree}; *it; ++it) {
            // Identifies a row by its outpoint and amount text, walking the tree from top to
            // bottom, children included, so a change of order at either level changes the list.
            order << (*it)->data(3, Qt::UserRole).toString() + ":" + (*it)->data(3, Qt::UserRole + 1).toString() + "/" +
                         (*it)->text(1);
        }
        return order;
    }};
    for (const bool tree_mode : {false, true}) {
        for (const int column : {1, 4, 5}) {
            for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                SCOPED_TRACE(testing::Message() << "tree " << tree_mode << " column " << column << " order " << order);
                QSettings settings;
                // The stored flag is true for list mode, the reverse of the loop variable.
                settings.setValue("nCoinControlMode", !tree_mode);
                settings.setValue("nCoinControlSortColumn", column);
                settings.setValue("nCoinControlSortOrder", static_cast<int>(order));
                settings.sync();
                auto d{Open()};
                QTreeWidget* tree{Tree(*d)};
                EXPECT_EQ(tree->header()->sortIndicatorSection(), column);
                EXPECT_EQ(tree->header()->sortIndicatorOrder(), order);
                const QStringList filled{order_of(tree)};
                // The three coins of the fixture and the eight added here make 11 outputs. Tree
                // mode adds a row for each of the three addresses.
                EXPECT_EQ(filled.size(), tree_mode ? 14 : 11);
                // Sorting by the same column and order again must move nothing. If the filling
                // code broke ties differently from the tree, rows with equal values would change
                // places here.
                tree->sortItems(column, order);
                EXPECT_EQ(order_of(tree), filled);
                // A dialog writes its mode and sort order when destroyed, so it has to be gone
                // before the next round stores its own values.
                d.reset();
            }
        }
    }
}

/** Two wallets, each with its send page and two coins of 50 VSR. The dialog opened from a page
 *  counts that page's recipients, whichever page wrote the shared figures last. */
class CoinControlOfTwoPagesTest : public CoinControlTest
{
protected:
    static constexpr CAmount VSR{100'000'000};
    // Declared before the pages, which hold a pointer to it, so that it would also be destroyed
    // after them.
    std::unique_ptr<WalletModel> model_b;
    FakeWallet* wallet_b{nullptr};
    std::unique_ptr<SendCoinsDialog> page_a, page_b;
    std::vector<COutPoint> coins_a, coins_b;

    void SetUp() override
    {
        CoinControlTest::SetUp();
        auto fake{std::make_unique<FakeWallet>()};
        wallet_b = fake.get();
        wallet_b->fee_per_kvb = FEE_PER_KVB;
        model_b = std::make_unique<WalletModel>(std::move(fake), *client, nullptr);
        coins_a = {Coin(Kind::WPKH, 0x21, 50 * VSR), Coin(Kind::WPKH, 0x22, 50 * VSR)};
        coins_b = {Coin(Kind::WPKH, 0x31, 50 * VSR, wallet_b), Coin(Kind::WPKH, 0x32, 50 * VSR, wallet_b)};
        // Coin control is turned on before the pages are created, so they start with it available.
        ASSERT_TRUE(options->applyOption(OptionsModel::CoinControlFeatures, true));
        page_a = std::make_unique<SendCoinsDialog>(style.get());
        page_a->setWalletModel(model.get());
        page_b = std::make_unique<SendCoinsDialog>(style.get());
        page_b->setWalletModel(model_b.get());
    }
    void TearDown() override
    {
        // Pages go before the models they were given: first both pages, then the second wallet's
        // model, and the base teardown releases the rest.
        page_a.reset();
        page_b.reset();
        model_b.reset();
        CoinControlTest::TearDown();
    }
    // Fills the first recipient row through its widgets, as a user would, so the page's own update
    // runs and writes the shared recipient figures. Calling it for one page after the other
    // decides which page wrote last.
    static void Pay(SendCoinsDialog& page, unsigned char seed, CAmount amount)
    {
        SendCoinsEntry& row{*page.recipientEntries().at(0)};
        row.form()->payTo->setText(QString::fromStdString(DestinationToAddress(DestOf(Kind::WPKH, seed))));
        row.form()->payAmount->setValue(amount);
    }
    //! Opens the dialog from `page` and ticks `coins` in it.
    static CoinControlDialog& OpenAndTick(SendCoinsDialog& page, const std::vector<COutPoint>& coins)
    {
        page.form()->pushButtonCoinControl->click();
        CoinControlDialog* dialog{nullptr};
        // The page does not hand out its dialog, so it is searched for among the visible top-level
        // windows. An earlier dialog has to be closed with Close first, or it could be found
        // instead.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<CoinControlDialog*>(widget); d && d->isVisible()) dialog = d;
        }
        EXPECT_TRUE(dialog);
        for (const COutPoint& coin : coins) Row(*dialog, coin)->setCheckState(0, Qt::Checked);
        return *dialog;
    }
    static void Close(CoinControlDialog& dialog)
    {
        dialog.close();
        // Closing leaves just a pending delete event, and no event loop runs here to deliver it.
        // Sending it at once destroys the dialog before the next one is opened.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(CoinControlOfTwoPagesTest, TheDialogCountsTheRecipientsOfItsOwnPage)
{
    // Two witness v0 inputs and one recipient: 2 x 67 + 2 x 34 + 10 + 2 + 2 = 216 bytes, fee 432.
    Pay(*page_a, 0x51, 35 * VSR / 10);
    Pay(*page_b, 0x52, 7 * VSR / 10); // the last page to write the shared figures
    {
        CoinControlDialog& dialog{OpenAndTick(*page_a, coins_a)};
        EXPECT_EQ(dialog.form()->labelCoinControlBytes->text().toStdString(), APPROX + "216");
        // 100 - 3.5 VSR - 432.
        EXPECT_EQ(Plain(dialog.form()->labelCoinControlChange), APPROX + "96.49999568 VSR");
        // Another wallet's page refreshing meanwhile changes nothing here; its own page does.
        page_b->recipientEntries().at(0)->form()->payAmount->setValue(VSR);
        // Unticking and ticking again forces the dialog to compute its summary while the shared
        // figures are those of page B, which a dialog reading them unchecked would then show.
        Row(dialog, coins_a[1])->setCheckState(0, Qt::Unchecked);
        Row(dialog, coins_a[1])->setCheckState(0, Qt::Checked);
        EXPECT_EQ(Plain(dialog.form()->labelCoinControlChange), APPROX + "96.49999568 VSR");
        // 100 - 4 VSR - 432 leaves 95.99999568, without any action in the dialog itself.
        page_a->recipientEntries().at(0)->form()->payAmount->setValue(4 * VSR);
        EXPECT_EQ(Plain(dialog.form()->labelCoinControlChange), APPROX + "95.99999568 VSR");
        Close(dialog);
    }
    {
        // Page B now pays 1 VSR; page A wrote the shared figures last.
        CoinControlDialog& dialog{OpenAndTick(*page_b, coins_b)};
        EXPECT_EQ(Plain(dialog.form()->labelCoinControlChange), APPROX + "98.99999568 VSR");
        Close(dialog);
    }
    {
        // An empty page written last: page A's dialog still has a change figure.
        page_b->clear();
        // No coins are ticked here: the two from the first block are still selected, because the
        // selection belongs to the page and not to the closed dialog. The change is therefore the
        // same as before.
        CoinControlDialog& dialog{OpenAndTick(*page_a, {})};
        EXPECT_TRUE(dialog.form()->labelCoinControlChange->isEnabled());
        EXPECT_EQ(Plain(dialog.form()->labelCoinControlChange), APPROX + "95.99999568 VSR");
        Close(dialog);
    }
}

TEST_F(CoinControlOfTwoPagesTest, TheDialogGoesWithItsPage)
{
    // It edits the page's coin control: a wallet unloaded meanwhile takes the dialog along.
    QPointer<CoinControlDialog> dialog{&OpenAndTick(*page_a, coins_a)};
    page_a.reset();
    EXPECT_FALSE(dialog);
    // A modal dialog left behind would go on blocking input to the other windows.
    EXPECT_FALSE(QApplication::activeModalWidget());
}
} // namespace
