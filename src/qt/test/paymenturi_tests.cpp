// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <qt/test/util.h>
#include <qt/guiutil.h>
#include <qt/sendcoinsrecipient.h>
#include <random.h>
#include <streams.h>
#include <test/lib/hex.h>
#include <test/lib/scoped_chain.h>

#include <gtest/gtest.h>

#include <QUrl>

#include <ios>
#include <optional>

namespace {
constexpr CAmount MAX{21'000'000LL * 100'000'000};

SendCoinsRecipient Parse(const QString& uri, bool* ok)
{
    SendCoinsRecipient rv;
    rv.label = QStringLiteral("untouched");
    *ok = GUIUtil::ParseUri(uri, &rv);
    return rv;
}

TEST(PaymentUriTest, Reader)
{
    struct Case {
        const char* uri;
        bool ok;
        const char* address;
        CAmount amount;
        const char* label;
        const char* message;
    };
    const Case cases[] = {
        {"vessaro:ADDR", true, "ADDR", 0, "", ""},
        {"vessaro:ADDR/", true, "ADDR", 0, "", ""},
        {"VESSARO:ADDR", true, "ADDR", 0, "", ""},
        {"vessaro:ADDR?amount=", true, "ADDR", 0, "", ""},
        {"vessaro:ADDR?req-amount=", true, "ADDR", 0, "", ""},
        {"vessaro:ADDR?req-somethingnew=1", false, "", 0, "", ""},
        {"vessaro:ADDR?somethingnew=1", true, "ADDR", 0, "", ""},
        {"vessaro:ADDR?REQ-x=1", true, "ADDR", 0, "", ""},
        {"vessaro:ADDR?req-label=Bob&req-message=Hi", true, "ADDR", 0, "Bob", "Hi"},
        {"vessaro:ADDR?label=A&label=B", true, "ADDR", 0, "B", ""},
        {"vessaro:ADDR?amount=1.5&label=Tom%20%26%20Jerry&message=a%2Bb", true, "ADDR", 150000000, "Tom & Jerry", "a+b"},
        {"vessaro:AD%44R?amount=x1", true, "ADDR", 65536, "", ""},
        {"vessaro:ADDR?amount=abc", false, "", 0, "", ""},
        {"vessaro:ADDR?amount=-1.5", false, "", 0, "", ""},
        {"othercoin:ADDR", false, "", 0, "", ""},
        {"vessaro:ADDR?amount=1&amount=2", true, "ADDR", 200000000, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        bool ok{false};
        const SendCoinsRecipient rv{Parse(QString::fromUtf8(c.uri), &ok)};
        ASSERT_EQ(ok, c.ok);
        if (!ok) {
            EXPECT_EQ(rv.label, QStringLiteral("untouched"));
            continue;
        }
        EXPECT_EQ(rv.address, QLatin1String(c.address));
        EXPECT_EQ(rv.amount, c.amount);
        EXPECT_EQ(rv.label, QString::fromUtf8(c.label));
        EXPECT_EQ(rv.message, QString::fromUtf8(c.message));
        EXPECT_TRUE(rv.paymentRequest.empty());
        EXPECT_TRUE(rv.merchantName.isEmpty());
        EXPECT_FALSE(rv.subtractFeeFromAmount);
        EXPECT_EQ(rv.version, 1);
    }
    bool ok{false};
    EXPECT_TRUE(GUIUtil::ParseUri(QUrl{QStringLiteral("vessaro:X?amount=2")}, nullptr));
    EXPECT_FALSE(GUIUtil::ParseUri(QUrl{}, nullptr));
    (void)Parse(QStringLiteral("vessaro:ADDR"), &ok);
}

TEST(PaymentUriTest, AmountNotation)
{
    // nullopt: refused. The amount is taken exactly or not at all: negative amounts, amounts above the
    // money range and non-zero digits beyond the exponent's precision are refused, not cut or kept.
    const std::pair<const char*, std::optional<CAmount>> cases[] = {
        {"1", 100000000}, {"0.5", 50000000}, {".5", 50000000}, {"1.", 100000000}, {"1x3", 1000}, {"1.5x2", 150},
        {"x1", 65536}, {"X1", 65536}, {"x0.8", 32768}, {"x1x2", 256}, {"1X3", 1000}, {"+2", 200000000},
        {"1.123456780", 112345678}, {"1.12345678000000", 112345678}, {"100x-2", 1}, {"0", 0}, {"-0", 0},
        {"21000000", MAX}, {"x200", 33554432}, {"x", 0},
        {"1.123456789", std::nullopt}, {"1x-5", std::nullopt}, {"150x-2", std::nullopt}, {"-1.5", std::nullopt},
        {"-0.00000001", std::nullopt}, {"21000000.00000001", std::nullopt}, {"99999999999", std::nullopt},
        {"1e3", std::nullopt}, {"abc", std::nullopt}, {"1x", std::nullopt}, {"1xz", std::nullopt},
        {"1x99999", std::nullopt}, {"0x99999", 0}, {"1..2", std::nullopt}, {"1.2.3", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        bool ok{true};
        const CAmount amount{GUIUtil::ParseUriAmount(text, &ok)};
        EXPECT_EQ(ok, expected.has_value()) << text;
        if (expected) {
            EXPECT_EQ(amount, *expected) << text;
        }
    }
    // One refused amount fails the whole URI.
    for (const char* uri : {"vessaro:A?amount=-1", "vessaro:A?amount=21000001", "vessaro:A?amount=1.123456789",
                            "vessaro:A?amount=1x-5"}) {
        EXPECT_FALSE(GUIUtil::ParseUri(QString::fromLatin1(uri), nullptr)) << uri;
    }
}

TEST(PaymentUriTest, Writer)
{
    const ScopedChain scoped_chain{ChainKind::REGTEST};
    SendCoinsRecipient r;
    r.address = QStringLiteral("kvrt1qabc");
    EXPECT_EQ(GUIUtil::FormatUri(r), QStringLiteral("vessaro:KVRT1QABC"));
    r.address = QStringLiteral("kv1qabc"); // another chain's prefix, and base58 texts, stay as stored
    EXPECT_EQ(GUIUtil::FormatUri(r), QStringLiteral("vessaro:kv1qabc"));
    r.amount = 150000000;
    r.label = QStringLiteral("Tom & Jerry");
    EXPECT_EQ(GUIUtil::FormatUri(r), QStringLiteral("vessaro:kv1qabc?amount=1.50000000&label=Tom%20%26%20Jerry"));
    r.amount = 0;
    r.message = QString::fromUtf8("caf\u00e9 ~-._");
    EXPECT_EQ(GUIUtil::FormatUri(r), QStringLiteral("vessaro:kv1qabc?label=Tom%20%26%20Jerry&message=caf%C3%A9%20~-._"));
    r.label.clear();
    EXPECT_EQ(GUIUtil::FormatUri(r), QStringLiteral("vessaro:kv1qabc?message=caf%C3%A9%20~-._"));
    r.amount = 123456789012345;
    r.message.clear();
    EXPECT_EQ(GUIUtil::FormatUri(r), QStringLiteral("vessaro:kv1qabc?amount=1234567.89012345"));
}

TEST(PaymentUriTest, WrittenUrisReadBack)
{
    const ScopedChain scoped_chain{ChainKind::REGTEST};
    FastRandomContext rng{/*deterministic=*/true};
    const char16_t alphabet[] = u"aZ09 &?=#%+/:;,.~\"'<>\u00e9\u00df\u4e2d\u2009\U0001F600";
    const auto random_text = [&] {
        QString text;
        const int len{static_cast<int>(rng.RandomBelow(12))};
        const QString chars{QString::fromUtf16(alphabet)};
        for (int i = 0; i < len; ++i) {
            const int pos{static_cast<int>(rng.RandomBelow(chars.size()))};
            // keep surrogate pairs whole
            if (chars[pos].isHighSurrogate()) {
                text += chars.mid(pos, 2);
            } else if (!chars[pos].isLowSurrogate()) {
                text += chars[pos];
            }
        }
        return text;
    };
    for (int i = 0; i < 500; ++i) {
        SendCoinsRecipient r;
        r.address = rng.RandomBelow(2) ? QStringLiteral("KVRT1QXYZ") : QStringLiteral("1BoatSLRHtKNngkdXEeobR76b53LETtpyT");
        r.amount = static_cast<CAmount>(rng.RandomBelow(MAX + 1));
        r.label = random_text();
        r.message = random_text();
        SendCoinsRecipient back;
        ASSERT_TRUE(GUIUtil::ParseUri(GUIUtil::FormatUri(r), &back)) << GUIUtil::FormatUri(r).toStdString();
        EXPECT_EQ(back.address, r.address);
        EXPECT_EQ(back.amount, r.amount);
        EXPECT_EQ(back.label, r.label) << GUIUtil::FormatUri(r).toStdString();
        EXPECT_EQ(back.message, r.message);
    }
}

TEST(SendCoinsRecipientTest, SerialisedForm)
{
    SendCoinsRecipient r;
    r.address = QStringLiteral("kvrt1qtestaddress");
    r.label = QString::fromUtf8("Gr\u00fc\u00dfe \u2603");
    r.amount = 150000000;
    r.message = QStringLiteral("Thanks");
    r.paymentRequest = std::string{"\x00\x01\xff", 3};
    r.merchantName = QStringLiteral("Shop");
    r.subtractFeeFromAmount = true;
    DataStream stream;
    stream << r;
    // Bytes from test/models/gui_units.py.
    EXPECT_EQ(HexOf(stream), "01000000116b767274317174657374616464726573730b4772c3bcc39f6520e2988380d1f00800000000065468616e6b"
                             "73030001ff0453686f70");
    SendCoinsRecipient back;
    back.subtractFeeFromAmount = true;
    DataStream copy{stream};
    copy >> back;
    EXPECT_EQ(back.address, r.address);
    EXPECT_EQ(back.label, r.label);
    EXPECT_EQ(back.amount, r.amount);
    EXPECT_EQ(back.message, r.message);
    EXPECT_EQ(back.paymentRequest, r.paymentRequest);
    EXPECT_EQ(back.merchantName, r.merchantName);
    EXPECT_EQ(back.version, 1);
    EXPECT_TRUE(back.subtractFeeFromAmount); // not part of the record: the reader leaves it alone

    // A record that stops before its last field ends with the stream's end-of-data error.
    DataStream truncated{std::span{stream}.first(stream.size() - 1)};
    SendCoinsRecipient partial;
    try {
        truncated >> partial;
        FAIL() << "read a truncated record";
    } catch (const std::ios_base::failure& e) {
        EXPECT_NE(std::string{e.what()}.find("end of data"), std::string::npos) << e.what();
    }
}
} // namespace
