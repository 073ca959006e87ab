// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/test/fake_node.h>
#include <qt/test/wallet/fake_wallet.h>
#include <qt/test/wallet/wallet_tx_builder.h>
#include <qt/transactiondesc.h>
#include <qt/transactionrecord.h>
#include <test/lib/scoped_chain.h>

#include <chainparams.h>
#include <key_io.h>

#include <QFont>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>

namespace {
// One coin in base units. Bare numbers in the amounts below, such as 700 or 141, are base units.
constexpr CAmount VSR{100'000'000};
using Unit = VessaroUnit;

// A node whose log categories and unspent outputs are set by the test. The description reads both
// for its debug section: the categories decide whether it appears, the coins supply its list of
// inputs.
class LoggingNode : public FakeNode
{
public:
    // Zero means that no category is on, and the description then has no debug section.
    uint64_t categories{0};
    std::map<COutPoint, Coin> coins;
    uint64_t getLogCategories() override { return categories; }
    std::optional<Coin> findUnspentOutput(const COutPoint& out) override
    {
        const auto it{coins.find(out)};
        // An output that is spent or unknown is reported as nullopt, not as an empty coin.
        if (it == coins.end()) return std::nullopt;
        return it->second;
    }
};

// Tests set up the fake wallet and node, then compare parts of the HTML that Describe() returns.
class TransactionDescTest : public testing::Test
{
protected:
    LoggingNode node;
    FakeWallet wallet;
    QFont font;

    const ScopedChain m_selected_chain{ChainKind::REGTEST};

    // Expected amounts go through the formatter with the same font and unit as the page, so the
    // tests do not depend on its markup. Net amounts need plus, which also puts a sign on values
    // that are not negative.
    QString Amount(CAmount value, bool plus = false) const
    {
        return VessaroUnits::formatAmountHtmlWithUnit(font, Unit::VSR, value, plus);
    }

    //! Stores the transaction in the wallet and describes it through its first record.
    QString Describe(const interfaces::WalletTx& wtx, TransactionRecord rec = {})
    {
        // The record is a copy, so the hash can be set here while fields the test filled in, such
        // as address or outputIndex, are kept. Describing the same transaction again replaces its
        // wallet entry, so a test can change one setting and compare.
        const uint256 txid{wtx.transaction->GetHash().ToUint256()};
        wallet.txs[txid] = wtx;
        rec.hash = txid;
        return TransactionDesc::htmlDescription(node, wallet, rec, Unit::VSR, font);
    }
};

TEST_F(TransactionDescTest, StatusTexts)
{
    struct Case {
        int depth;
        bool mempool;
        bool abandoned;
        bool assumed;
        const char* text;
    };
    // The first two rows mark the boundary: 15 is still unconfirmed, 16 is confirmed, unless the
    // confirmation is merely assumed. A negative depth is the conflicting transaction's depth with
    // its sign turned, so -2 reads as 2 confirmations. Mempool and abandoned notes are tested at
    // depth 0.
    const Case cases[]{
        {15, false, false, false, "15/unconfirmed"},
        {16, false, false, false, "16 confirmations"},
        {16, false, false, true, "16/unconfirmed"},
        {-2, false, false, false, "conflicted with a transaction with 2 confirmations"},
        {0, true, false, false, "0/unconfirmed, in memory pool"},
        {0, false, false, false, "0/unconfirmed, not in memory pool"},
        {0, false, true, false, "0/unconfirmed, not in memory pool, abandoned"},
        {0, true, true, false, "0/unconfirmed, in memory pool, abandoned"},
    };
    for (const Case& c : cases) {
        interfaces::WalletTxStatusView s;
        s.depth = c.depth;
        s.is_abandoned = c.abandoned;
        s.is_confirmation_assumed = c.assumed;
        EXPECT_EQ(TransactionDesc::statusText(s, c.mempool).toStdString(), c.text);
    }
}

TEST_F(TransactionDescTest, CoinbaseOutsideTheMainChainIsNotAccepted)
{
    WalletTxBuilder b;
    b.Coinbase().Output(50 * VSR, KeyHashDest(1), 2, 2);
    // The wallet counts no credit for this transaction, hence the net amount of 0. The 50 VSR
    // shown further down come from the output itself, which script_ownership marks as the wallet's
    // own.
    b.wtx.credit = 0;
    wallet.script_ownership[b.wtx.transaction->vout[0].scriptPubKey] = 2;
    wallet.status.is_confirmed = false;
    wallet.status.blocks_until_mature = 90;
    const QString html{Describe(b.wtx)};
    EXPECT_TRUE(html.startsWith("<html><font face='verdana, arial, helvetica, sans-serif'><b>Status:</b> "));
    EXPECT_TRUE(html.contains("<b>Source:</b> Generated<br>"));
    EXPECT_TRUE(html.contains("<b>Credit:</b> (not accepted)<br>"));
    EXPECT_TRUE(html.contains("<b>Net amount:</b> " + Amount(0, true) + "<br>"));
    EXPECT_TRUE(html.contains("<br>Generated coins must mature 4321 blocks before they can be spent."));
    EXPECT_TRUE(html.contains("its state will change to \"not accepted\" and it won't be spendable."));
    EXPECT_TRUE(html.endsWith("within a few seconds of yours.<br></font></html>"));

    // Only this flag changes. The same output then turns from "not accepted" into a credit with
    // its remaining blocks.
    wallet.status.is_confirmed = true;
    const QString in_chain{Describe(b.wtx)};
    EXPECT_TRUE(in_chain.contains("<b>Credit:</b> " + Amount(50 * VSR) + " (matures in 90 more block(s))<br>"));
}

TEST_F(TransactionDescTest, PaymentToSelfShowsTotalsOnly)
{
    WalletTxBuilder b;
    b.Input(2).Output(VSR, KeyHashDest(3), 2, 2).Output(2 * VSR, KeyHashDest(4), 2, 2, true);
    // Credit less change is 3 - 2 = 1 VSR, shown as the total credit and, negated, as the total
    // debit. The fee is the debit less the outputs: 3 VSR + 700 - 3 VSR = 700. The net amount,
    // credit less debit, is -700 as well, since nothing left the wallet but the fee.
    b.wtx.debit = 3 * VSR + 700;
    b.wtx.credit = 3 * VSR;
    b.wtx.change = 2 * VSR;
    const QString html{Describe(b.wtx)};
    EXPECT_FALSE(html.contains("<b>To:</b>"));
    EXPECT_FALSE(html.contains("<b>Debit:</b>"));
    const QString expected{"<b>Total debit:</b> " + Amount(-VSR) + "<br><b>Total credit:</b> " + Amount(VSR) +
                           "<br><b>Transaction fee:</b> " + Amount(-700) + "<br><b>Net amount:</b> " +
                           Amount(-700, true) + "<br>"};
    EXPECT_TRUE(html.contains(expected)) << html.toStdString();
}

TEST_F(TransactionDescTest, SendToOthersListsEachOutputWithLabel)
{
    WalletTxBuilder b;
    b.Input(2).Output(VSR, KeyHashDest(5), 0, 0).Output(VSR / 2, KeyHashDest(6), 2, 2, true);
    // The outputs add up to 1.5 VSR, which leaves 300 for the fee.
    b.wtx.debit = VSR + VSR / 2 + 300;
    b.wtx.credit = VSR / 2;
    b.wtx.change = VSR / 2;
    // The label holds characters with a meaning in HTML, so it has to arrive escaped on the "To"
    // line.
    wallet.book[DestinationToAddress(KeyHashDest(5))] = {"Bob <&>", 0, wallet::AddressPurpose::SEND};
    const QString html{Describe(b.wtx)};
    const QString to{"<b>To:</b> Bob &lt;&amp;&gt; " + QString::fromStdString(DestinationToAddress(KeyHashDest(5))) +
                     "<br><b>Debit:</b> " + Amount(-VSR) + "<br>"};
    EXPECT_TRUE(html.contains(to)) << html.toStdString();
    // The change output is skipped, no totals for a payment to others.
    EXPECT_FALSE(html.contains(QString::fromStdString(DestinationToAddress(KeyHashDest(6)))));
    EXPECT_FALSE(html.contains("Total debit"));
    EXPECT_TRUE(html.contains("<b>Transaction fee:</b> " + Amount(-300) + "<br>"));
}

TEST_F(TransactionDescTest, PaymentSpendingPastTheMoneyRangeShowsItsFee)
{
    // Two coins of 20,000,000 VSR a damaged wallet file may hold, spent together: the debit and the
    // outputs pass the money range.
    WalletTxBuilder b;
    // This is 19,000,001 VSR less 141. Each output alone is inside the range of 21,000,000 VSR,
    // but together they come to 40,000,000 VSR less 141. The fee of 141 therefore appears only if
    // it is formed without refusing a sum above the range.
    const CAmount change{40'000'000 * VSR - 20'999'999 * VSR - 141};
    b.Input(2).Input(2).Output(20'999'999 * VSR, KeyHashDest(5), 0, 0).Output(change, KeyHashDest(6), 2, 2, true);
    b.wtx.debit = 40'000'000 * VSR;
    b.wtx.credit = change;
    b.wtx.change = change;
    const QString html{Describe(b.wtx)};
    EXPECT_TRUE(html.contains("<br><b>Debit:</b> " + Amount(-20'999'999 * VSR) + "<br>")) << html.toStdString();
    EXPECT_TRUE(html.contains("<b>Transaction fee:</b> " + Amount(-141) + "<br>")) << html.toStdString();
}

TEST_F(TransactionDescTest, PaymentWithAnOutputOutsideTheMoneyRangeShowsNoFee)
{
    // A damaged wallet file's payment of 1 VSR whose only output lies outside the money range: its
    // debit line shows the output's own value, and the fee, which cannot be formed, is left out.
    constexpr CAmount min{std::numeric_limits<CAmount>::min()};
    constexpr CAmount max{std::numeric_limits<CAmount>::max()};
    // Each pair is the output's value and the debit expected for it. The line shows the negated
    // output, so -1 VSR appears as 1 VSR, and one unit above 21,000,000 VSR appears as the same
    // number below zero.
    const std::pair<CAmount, CAmount> cases[]{
        {-VSR, VSR},
        {21'000'000 * VSR + 1, -(21'000'000 * VSR + 1)},
        // The most negative value has no negation: the line stops at the largest.
        {min, max},
    };
    for (const auto& [output, debit] : cases) {
        WalletTxBuilder b;
        b.Input(2).Output(output, KeyHashDest(5), 0, 0);
        // The credit stays at zero, so the net amount is -1 VSR in each case, whatever the broken
        // output holds.
        b.wtx.debit = VSR;
        QString html;
        // A page has to come out even for such a payment: an exception here would keep the user
        // from seeing the transaction at all.
        ASSERT_NO_THROW(html = Describe(b.wtx)) << output;
        // Net amount has to follow the debit directly, which leaves no room for a fee line between
        // them.
        EXPECT_TRUE(html.contains("<b>Debit:</b> " + Amount(debit) + "<br><b>Net amount:</b> " + Amount(-VSR, true)))
            << html.toStdString();
        EXPECT_FALSE(html.contains("Transaction fee")) << html.toStdString();
    }
}

TEST_F(TransactionDescTest, MixedTransactionListsOwnInputsAndOutputs)
{
    WalletTxBuilder b;
    // One input is the wallet's and the other is not, so this is neither a plain receipt nor a
    // plain payment. The page then lists the wallet's own inputs and outputs one by one.
    b.Input(2).Input(0).Output(VSR, KeyHashDest(7), 2, 2).Output(VSR, KeyHashDest(8), 0, 0);
    b.wtx.debit = 3 * VSR;
    b.wtx.credit = VSR;
    // Debits are looked up by the output an input spends. Only the first input has an entry, so
    // only it gets a debit line. With the one owned output the net amount is 1 - 3 = -2 VSR.
    wallet.input_debits[b.wtx.transaction->vin[0].prevout] = 3 * VSR;
    wallet.script_ownership[b.wtx.transaction->vout[0].scriptPubKey] = 2;
    const QString html{Describe(b.wtx)};
    EXPECT_TRUE(html.contains("<b>Debit:</b> " + Amount(-3 * VSR) + "<br><b>Credit:</b> " + Amount(VSR) +
                              "<br><b>Net amount:</b> " + Amount(-2 * VSR, true)))
        << html.toStdString();
}

TEST_F(TransactionDescTest, ValueMapTextsAreEscaped)
{
    WalletTxBuilder b;
    b.Input(0).Output(VSR, KeyHashDest(9), 2, 2);
    b.wtx.credit = VSR;
    // Escaping must come before the line break is turned into markup, or the <br> itself would be
    // escaped. The expected message keeps the newline after its <br>.
    b.wtx.value_map = {{"from", "<i>Eve</i>"}, {"message", "line 1\nline <2>"}, {"comment", "a&b"}, {"to", ""}};
    const QString html{Describe(b.wtx)};
    EXPECT_TRUE(html.contains("<b>From:</b> &lt;i&gt;Eve&lt;/i&gt;<br>"));
    EXPECT_TRUE(html.contains("<br><b>Message:</b><br>line 1<br>\nline &lt;2&gt;<br>")) << html.toStdString();
    EXPECT_TRUE(html.contains("<br><b>Comment:</b><br>a&amp;b<br>"));
    // An empty "to" counts as absent.
    EXPECT_FALSE(html.contains("<b>To:</b>"));
    EXPECT_TRUE(html.contains("<b>Credit:</b> " + Amount(VSR) + "<br>"));
}

TEST_F(TransactionDescTest, IncomingPaymentNamesTheOwnAddress)
{
    WalletTxBuilder b;
    b.Input(0).Output(VSR, KeyHashDest(10), 2, 2);
    b.wtx.credit = VSR;
    const std::string address{DestinationToAddress(KeyHashDest(10))};
    // The record's address has to match this entry for the "To" line to carry the label.
    wallet.book[address] = {"savings", 2, wallet::AddressPurpose::RECEIVE};
    TransactionRecord rec;
    rec.address = address;
    const QString html{Describe(b.wtx, rec)};
    EXPECT_TRUE(html.contains("<b>From:</b> unknown<br><b>To:</b> " + QString::fromStdString(address) +
                              " (own address, label: savings)<br>"))
        << html.toStdString();
}

TEST_F(TransactionDescTest, OrderFormMessagesAndMerchantsInterleave)
{
    WalletTxBuilder b;
    b.Input(0).Output(VSR, KeyHashDest(11), 2, 2);
    b.wtx.credit = VSR;
    // The request carries two names. The merchant line has to show the second, Shop, and pass over
    // the first, Issuer.
    const std::string request{std::string{"\x12\x0bx509+sha256"} + "\x06\x03\x55\x04\x03\x0c\x06Issuer" +
                              "\x06\x03\x55\x04\x03\x13\x04Shop"};
    // Messages and merchants have to appear in the order of this list, not grouped by kind.
    // "Other" is no known key and leaves no trace in the page.
    wallet.order_form = {{"Message", "first"}, {"PaymentRequest", request}, {"Other", "x"}, {"Message", "second"}};
    TransactionRecord rec;
    // Set so that the "Output index" line appears. Index 0 is a valid output and must not be
    // treated as missing.
    rec.outputIndex = 0;
    const QString html{Describe(b.wtx, rec)};
    const QString expected{"<b>Output index:</b> 0<br><br><b>Message:</b><br>first<br>"
                           "<b>Merchant:</b> Shop (Certificate was not verified)<br>"
                           "<br><b>Message:</b><br>second<br></font></html>"};
    EXPECT_TRUE(html.endsWith(expected)) << html.toStdString();
}

TEST_F(TransactionDescTest, DebugSectionOnlyWithALogCategory)
{
    WalletTxBuilder b;
    b.Input(2).Output(VSR, KeyHashDest(12), 0, 0);
    b.wtx.debit = VSR + 100;
    // The same outpoint keys the wallet's debit and the node's coin. The debit line takes its
    // amount from the first, the entry under "Inputs" its address and amount from the second.
    const COutPoint spent{b.wtx.transaction->vin[0].prevout};
    wallet.input_debits[spent] = VSR + 100;
    const CScript spent_script{DestinationToScript(KeyHashDest(13))};
    // Without this the input would not be listed as IsMine=true. The script belongs to the coin
    // being spent, not to an output of this transaction.
    wallet.script_ownership[spent_script] = 2;
    node.coins[spent] = Coin{CTxOut{VSR + 100, spent_script}, 1, false};
    EXPECT_FALSE(Describe(b.wtx).contains("Debug information"));

    // The value itself does not matter here, only that it is not zero. Nothing else differs from
    // the call above.
    node.categories = 1;
    const QString html{Describe(b.wtx)};
    EXPECT_TRUE(html.contains("<hr><br>Debug information<br><br><b>Debit:</b> " + Amount(-(VSR + 100)) + "<br>"));
    EXPECT_TRUE(html.contains("<br><b>Transaction:</b><br>CTransaction("));
    EXPECT_TRUE(html.contains("<br><b>Inputs:</b><ul><li>" +
                              QString::fromStdString(DestinationToAddress(KeyHashDest(13))) + " Amount=" +
                              Amount(VSR + 100) + " IsMine=true IsWatchOnly=false</li></ul></font></html>"))
        << html.toStdString();
}

TEST_F(TransactionDescTest, TransactionNoLongerHeldGivesAShortPage)
{
    TransactionRecord rec;
    // Names a transaction that was never put into the wallet. The page is asked for directly
    // because Describe() would store the transaction first.
    rec.hash.data()[0] = 0x42;
    const QString html{TransactionDesc::htmlDescription(node, wallet, rec, Unit::VSR, font)};
    EXPECT_EQ(html, "<html><font face='verdana, arial, helvetica, sans-serif'>The wallet no longer holds this "
                    "transaction.<br><b>Transaction ID:</b> " +
                        rec.txIdText() + "<br></font></html>");
}

TEST_F(TransactionDescTest, MerchantNameSearchStaysInsideTheBytes)
{
    const std::string pki{"\x12\x09x509+sha1"};
    const std::string cn{"\x06\x03\x55\x04\x03"};
    // The literal is split because C and A are hex digits: written together, they would be read as
    // part of the escape before them.
    const std::string issuer{cn + "\x13\x02" "CA"};
    struct Case {
        std::string bytes;
        bool found;
        const char* name;
    };
    // The second row gives its string a length of 2, since a plain literal would end at the zero
    // byte and lose the length byte it is meant to test. An empty name still counts as found. In
    // the row with 300 letters, 255 bytes really do follow the length byte, so it is refused for
    // the form of its length and not for running past the end.
    const Case cases[]{
        {pki + issuer + cn + "\x0c\x05" "Store", true, "Store"},
        {std::string{"\x12\x0bx509+sha256"} + issuer + cn + std::string{"\x13\x00", 2}, true, ""},
        {issuer + cn + "\x13\x05Store", false, ""},                 // no pki type
        {pki + issuer, false, ""},                                   // no subject
        {pki + issuer + cn + "\x04\x05Store", false, ""},           // neither string type
        {pki + issuer + cn + "\x0c\x09Store", false, ""},           // length past the end
        {pki + issuer + cn + "\x0c", false, ""},                    // no length byte
        {pki + issuer + cn, false, ""},                             // no tag byte
        {pki + issuer + cn + "\x0c\x80Store", false, ""},           // long form
        {pki + issuer + cn + "\x0c\xff" + std::string(300, 'a'), false, ""},
        {pki + cn, false, ""},                                       // the issuer ends the data
    };
    for (const Case& c : cases) {
        // The preset text shows whether the function wrote to its output. On failure it has to
        // stay; on success it is replaced, even by an empty name.
        QString merchant{"unchanged"};
        EXPECT_EQ(ExtractMerchantName(c.bytes, merchant), c.found);
        EXPECT_EQ(merchant.toStdString(), c.found ? c.name : "unchanged");
    }
}
} // namespace
