// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/coincontroldialog.h>
#include <qt/coincontroldialogform.h>
#include <qt/coincontroltreewidget.h>
#include <qt/optionsmodel.h>
#include <qt/test/wallet/wallet_model_fixture.h>

#include <key_io.h>
#include <script/script.h>
#include <wallet/coincontrol.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTest>
#include <QTextDocument>

#include <cstdio>
#include <string>

// Expected sizes, fees and change come from test/models/coin_control_summary_model.py (fee rate
// 2,000 per 1,000 bytes in the fake wallet, dust rate 3,000 per 1,000 bytes in the fake node).
namespace {
constexpr CAmount FEE_PER_KVB{2000};

enum class Kind { WPKH, TR, PKH, PKH_UNCOMPRESSED, PKH_UNKNOWN_KEY, SH, W2 };

//! A key whose bytes after the prefix are all `seed`; key-hash kinds pay to its hash.
CPubKey Key(Kind kind, unsigned char seed)
{
    std::vector<unsigned char> bytes(kind == Kind::PKH_UNCOMPRESSED ? 65 : 33, seed);
    bytes[0] = kind == Kind::PKH_UNCOMPRESSED ? 0x04 : 0x02;
    return CPubKey{bytes};
}

OutputDestination DestOf(Kind kind, unsigned char seed)
{
    const std::vector<unsigned char> b20(20, seed);
    const std::vector<unsigned char> b32(32, seed);
    switch (kind) {
    case Kind::WPKH: return WitnessV0KeyHash{Blob160{std::span<const unsigned char, 20>{b20.data(), 20}}};
    case Kind::TR: return WitnessV1Taproot{XOnlyPublicKey{std::span<const unsigned char, 32>{b32.data(), 32}}};
    case Kind::PKH:
    case Kind::PKH_UNCOMPRESSED: return PKHash{Key(kind, seed)};
    case Kind::PKH_UNKNOWN_KEY: return PKHash{Blob160{std::span<const unsigned char, 20>{b20.data(), 20}}};
    case Kind::SH: return ScriptHash{Blob160{std::span<const unsigned char, 20>{b20.data(), 20}}};
    case Kind::W2: return WitnessUnknown{2, b32};
    }
    return {};
}

COutPoint Outpoint(unsigned char seed, uint32_t n = 0)
{
    uint256 hash;
    *hash.begin() = seed;
    return COutPoint{Txid::FromUint256(hash), n};
}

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
    std::snprintf(text, sizeof(text), "%s0.%08lld VSR", qnt < 0 ? "-" : "", static_cast<long long>(qnt < 0 ? -qnt : qnt));
    return text;
}

std::string Plain(const QLabel* label)
{
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText().toStdString();
}

const std::string APPROX{"\u2248"};

class CoinControlTest : public WalletModelFixture
{
protected:
    std::unique_ptr<OptionsModel> options;
    wallet::CoinControl coin_control;

    void SetUp() override
    {
        QSettings{}.clear();
        SelectChainParams(ChainKind::REGTEST);
        options = std::make_unique<OptionsModel>(node);
        client = std::make_unique<ClientModel>(node, options.get(), style.get());
        auto fake{std::make_unique<FakeWallet>()};
        wallet = fake.get();
        wallet->fee_per_kvb = FEE_PER_KVB;
        Prepare(*wallet);
        model = std::make_unique<WalletModel>(std::move(fake), *client, nullptr);
        CoinControlDialog::recipientAmounts.clear();
        CoinControlDialog::subtractFeeFromAmount = false;
    }
    void TearDown() override
    {
        WalletModelFixture::TearDown();
        options.reset();
        CoinControlDialog::recipientAmounts.clear();
        CoinControlDialog::subtractFeeFromAmount = false;
        QSettings{}.clear();
    }
    //! Adds an output paying to its own group; the key of a known key-hash kind is given to the wallet.
    COutPoint Coin(Kind kind, unsigned char seed, CAmount value)
    {
        const COutPoint outpoint{Outpoint(seed)};
        wallet->AddCoin(DestOf(kind, seed), outpoint, View(kind, seed, value));
        if (kind == Kind::PKH || kind == Kind::PKH_UNCOMPRESSED) {
            wallet->pubkeys[ToKeyID(std::get<PKHash>(DestOf(kind, seed)))] = Key(kind, seed);
        }
        return outpoint;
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
        insufficient->setObjectName("labelCoinControlInsuffFunds");
    }
    void Update() { CoinControlDialog::updateSummaryLabels(coin_control, model.get(), &dialog); }
};

TEST_F(SummaryTest, SizesFeesAndChangeOfEachKind)
{
    struct Case {
        const char* name;
        std::vector<std::pair<Kind, CAmount>> inputs;
        QList<CAmount> recipients;
        bool subtract;
        unsigned bytes;
        CAmount fee, after, change;
    };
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
        EXPECT_EQ(Plain(ui.labelCoinControlChange), (c.change > 0 && !c.subtract ? APPROX : "") + Vsr(c.change));
        EXPECT_EQ(insufficient->isVisibleTo(&dialog), c.change < 0);
        EXPECT_EQ(ui.labelCoinControlChange->isEnabled(), !c.recipients.isEmpty());
        EXPECT_EQ(ui.labelCoinControlChangeText->isEnabled(), !c.recipients.isEmpty());
    }
}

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
    EXPECT_EQ(ui.labelCoinControlFee->toolTip(), "Can vary +/- 0 quintar(s) per input.");
    EXPECT_EQ(ui.labelCoinControlFeeText->toolTip(), ui.labelCoinControlFee->toolTip());
    EXPECT_FALSE(insufficient->isVisibleTo(&dialog));
}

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

TEST_F(SummaryTest, UnknownAndSpentRecordsKeepTheirOwnOutpoints)
{
    // In the coin control's order: an output the wallet does not know, a conflicted one, one spent
    // elsewhere, then a live one.
    const COutPoint unknown{Outpoint(1)};
    const COutPoint conflicted{Outpoint(2)};
    const COutPoint spent{Outpoint(3)};
    wallet->output_views[conflicted] = View(Kind::WPKH, 2, 40'000, /*depth=*/-1);
    wallet->output_views[spent] = View(Kind::WPKH, 3, 30'000, 6, /*spent=*/true);
    const COutPoint live{Coin(Kind::WPKH, 4, 100'000)};
    for (const COutPoint& o : {unknown, conflicted, spent, live}) coin_control.SelectInput(o);
    CoinControlDialog::recipientAmounts = {50'000};
    const int calls{wallet->output_view_calls};
    Update();
    EXPECT_EQ(wallet->output_view_calls, calls + 1);
    EXPECT_EQ(ui.labelCoinControlQuantity->text(), "1");
    EXPECT_EQ(Plain(ui.labelCoinControlAmount), Vsr(100'000));
    EXPECT_EQ(ui.labelCoinControlBytes->text().toStdString(), APPROX + "148");
    EXPECT_TRUE(coin_control.IsInputSelected(unknown));
    EXPECT_TRUE(coin_control.IsInputSelected(conflicted));
    EXPECT_FALSE(coin_control.IsInputSelected(spent));
    EXPECT_TRUE(coin_control.IsInputSelected(live));
}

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
    CoinControlDialog::recipientAmounts = {200'000};
    ASSERT_NO_THROW(Update());
    EXPECT_EQ(ui.labelCoinControlQuantity->text(), "2");
    EXPECT_EQ(Plain(ui.labelCoinControlAmount), Vsr(100'000));
    for (const QLabel* label : {ui.labelCoinControlBytes, ui.labelCoinControlFee, ui.labelCoinControlAfterFee,
                                ui.labelCoinControlChange}) {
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
} // namespace
