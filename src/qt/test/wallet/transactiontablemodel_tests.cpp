// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/addresstablemodel.h>
#include <qt/optionsmodel.h>
#include <qt/test/wallet/wallet_model_fixture.h>
#include <qt/test/wallet/wallet_tx_builder.h>
#include <qt/transactiontablemodel.h>

#include <key_io.h>
#include <wallet/wallet.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QSettings>
#include <QSignalSpy>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {
constexpr CAmount VSR{100'000'000};

//! A received payment of `value` to a wallet address made from `seed`, unique by its input.
interfaces::WalletTx Receipt(unsigned char seed, CAmount value, uint32_t input_n = 0)
{
    WalletTxBuilder b;
    b.Input(0, input_n).Output(value, KeyHashDest(seed), 2, 2);
    b.wtx.credit = value;
    return b.wtx;
}

//! A payment of 1 VSR to a wallet address from the wallet itself: one transaction, two rows.
interfaces::WalletTx SelfPayment()
{
    WalletTxBuilder b;
    b.Input(2).Output(VSR, KeyHashDest(3), 2, 2);
    b.wtx.debit = VSR;
    b.wtx.credit = VSR;
    return b.wtx;
}

//! Counts the queued calls that reach an object.
class MetaCallCounter : public QObject
{
public:
    int count{0};
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall) ++count;
        return false;
    }
};

//! Keeps the texts Qt's warning stream writes while it lives; every other message goes on to the
//! handler it replaced, which is put back when it goes.
class QtWarnings
{
public:
    QtWarnings() : m_previous{qInstallMessageHandler(&QtWarnings::Handle)} { s_active = this; }
    ~QtWarnings()
    {
        qInstallMessageHandler(m_previous);
        s_active = nullptr;
    }
    QtWarnings(const QtWarnings&) = delete;
    QtWarnings& operator=(const QtWarnings&) = delete;
    std::vector<std::string> texts;

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (type == QtWarningMsg && s_active) {
            s_active->texts.push_back(text.toStdString());
        } else if (s_active && s_active->m_previous) {
            s_active->m_previous(type, context, text);
        }
    }
    QtMessageHandler m_previous;
    static inline QtWarnings* s_active{nullptr};
};

class TransactionTableTest : public WalletModelFixture
{
protected:
    TransactionTableModel& table() { return *model->transactionTableModel(); }
    //! Makes the model take `hash_byte` as the wallet's last processed block.
    void Processed(uint8_t hash_byte)
    {
        NewTip(hash_byte);
        wallet->last_block = model->bestBlockHash();
        model->pollBalanceChanged();
    }
};

class LoadedTable : public TransactionTableTest
{
protected:
    std::vector<uint256> ids;
    void Prepare(FakeWallet& w) override
    {
        for (uint32_t i = 0; i < 8; ++i) ids.push_back(w.Add(Receipt(1, VSR, i)));
    }
};

TEST_F(LoadedTable, RowsFollowTheStoredBytesOfTheIds)
{
    QAbstractItemModelTester tester{&table(), QAbstractItemModelTester::FailureReportingMode::Fatal};
    ASSERT_EQ(table().rowCount(), 8);
    EXPECT_EQ(table().columnCount(), 6);
    std::vector<uint256> rows;
    for (int row = 0; row < 8; ++row) {
        uint256 id;
        id.SetHexLenient(table().index(row, 0).data(TransactionTableModel::TxIdTextRole).toString().toStdString());
        rows.push_back(id);
    }
    std::vector<uint256> by_bytes{ids};
    std::sort(by_bytes.begin(), by_bytes.end(),
              [](const uint256& a, const uint256& b) { return std::memcmp(a.data(), b.data(), 32) < 0; });
    EXPECT_EQ(rows, by_bytes);
    // The hexadecimal text shows the bytes reversed: its order is another one.
    std::vector<uint256> by_text{ids};
    std::sort(by_text.begin(), by_text.end(), [](const uint256& a, const uint256& b) { return a.GetHex() < b.GetHex(); });
    EXPECT_NE(by_text, by_bytes);
}

TEST_F(TransactionTableTest, NoticesPlacedByBytesAndDeletedAsOneRange)
{
    // Three notices: two new transactions and one payment to self with two rows.
    const uint256 a{wallet->Add(Receipt(1, VSR, 1))};
    const uint256 b{wallet->Add(Receipt(2, VSR, 2))};
    const uint256 c{wallet->Add(SelfPayment())};
    QSignalSpy inserted{&table(), &QAbstractItemModel::rowsInserted};
    QSignalSpy removed{&table(), &QAbstractItemModel::rowsRemoved};
    for (const uint256& id : {a, b, c}) wallet->transaction_fn(id, wallet::CHANGE_NEW);
    Drain();
    EXPECT_EQ(table().rowCount(), 4);
    EXPECT_EQ(inserted.count(), 3);
    for (int row = 1; row < table().rowCount(); ++row) {
        uint256 prev, cur;
        prev.SetHexLenient(table().index(row - 1, 0).data(TransactionTableModel::TxIdTextRole).toString().toStdString());
        cur.SetHexLenient(table().index(row, 0).data(TransactionTableModel::TxIdTextRole).toString().toStdString());
        EXPECT_LE(std::memcmp(prev.data(), cur.data(), 32), 0);
    }
    // Known again, unknown to the wallet, deleted twice: warnings only.
    wallet->transaction_fn(a, wallet::CHANGE_NEW);
    wallet->transaction_fn(uint256::ONE, wallet::CHANGE_NEW);
    wallet->transaction_fn(c, wallet::CHANGE_DELETED);
    wallet->transaction_fn(c, wallet::CHANGE_DELETED);
    wallet->transaction_fn(c, 7);
    Drain();
    EXPECT_EQ(table().rowCount(), 2);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][2].toInt() - removed[0][1].toInt(), 1);
    // An update of a transaction not listed inserts it; of a listed one flags only its rows.
    wallet->transaction_fn(c, wallet::CHANGE_UPDATED);
    Drain();
    EXPECT_EQ(table().rowCount(), 4);
}

TEST_F(TransactionTableTest, NoticeDuringTheLoadFollowsIt)
{
    // A second model over a wallet that reports a change while it lists.
    auto fake{std::make_unique<FakeWallet>()};
    FakeWallet* w{fake.get()};
    const uint256 late{w->Add(Receipt(4, VSR))};
    const interfaces::WalletTx late_tx{w->txs[late]};
    w->txs.clear();
    w->on_list = [w, late] { w->transaction_fn(late, wallet::CHANGE_NEW); };
    WalletModel second{std::move(fake), *client, nullptr};
    EXPECT_EQ(second.transactionTableModel()->rowCount(), 0);
    w->txs[late] = late_tx; // committed by the time the held-back notice is applied
    Drain();
    EXPECT_EQ(second.transactionTableModel()->rowCount(), 1);
}

TEST_F(TransactionTableTest, RescanBatchesAnnounceOnlyTheLastTen)
{
    for (const int count : {25, 10}) {
        std::vector<uint256> ids;
        for (int i = 0; i < count; ++i) ids.push_back(wallet->Add(Receipt(5, VSR, 1000 * count + i)));
        std::vector<bool> processing;
        const auto connection{QObject::connect(&table(), &QAbstractItemModel::rowsInserted, [&] {
            processing.push_back(table().isProcessingQueuedTransactions());
        })};
        MetaCallCounter calls;
        table().installEventFilter(&calls);
        wallet->progress_fn("Rescanning", 10);
        for (const uint256& id : ids) wallet->transaction_fn(id, wallet::CHANGE_NEW);
        Drain();
        EXPECT_TRUE(processing.empty()); // held back during the scan
        wallet->progress_fn("Rescanning", 100);
        Drain();
        table().removeEventFilter(&calls);
        QObject::disconnect(connection);
        ASSERT_EQ(processing.size(), static_cast<size_t>(count));
        const int held{std::max(0, count - 10)};
        for (int i = 0; i < count; ++i) EXPECT_EQ(processing[i], i < held) << count << " " << i;
        // One update per notice, one false before each of the last ten, one true for a long batch.
        EXPECT_EQ(calls.count, count + 10 + (count > 10 ? 1 : 0));
        EXPECT_FALSE(table().isProcessingQueuedTransactions());
    }
}

TEST_F(LoadedTable, BusyWalletKeepsTheCachedStatusUntilALaterRead)
{
    wallet->status.depth = 3;
    wallet->status.is_trusted = true;
    Processed(9);
    // Every row read once: one status query per row, none on the second read.
    for (int row = 0; row < 8; ++row) table().index(row, 0);
    EXPECT_EQ(wallet->status_reads, 8);
    for (int row = 0; row < 8; ++row) table().index(row, 0);
    EXPECT_EQ(wallet->status_reads, 8);

    // Row 3 is not among the rows the confirmations notice touches.
    wallet->status.depth = 20;
    Processed(10);
    wallet->busy = true;
    EXPECT_EQ(table().index(3, 0).data(TransactionTableModel::StatusCodeRole).toInt(),
              static_cast<int>(TransactionState::Confirming));
    wallet->busy = false;
    EXPECT_EQ(table().index(3, 0).data(TransactionTableModel::StatusCodeRole).toInt(),
              static_cast<int>(TransactionState::Confirmed));
}

// Notices that no longer match the list or the wallet leave the list as it is, each with its own
// warning; an update of a listed transaction sends no notification and only flags its rows (all of
// them, no other), whose status the model reads again when it next shows them.
TEST_F(LoadedTable, StaleNoticesWarnAndAnUpdateFlagsTheRows)
{
    const uint256 two_rows{wallet->Add(SelfPayment())};
    wallet->transaction_fn(two_rows, wallet::CHANGE_NEW);
    Drain();
    ASSERT_EQ(table().rowCount(), 10);
    wallet->status.depth = 3;
    wallet->status.is_trusted = true;
    Processed(9);
    for (int row = 0; row < 10; ++row) table().index(row, 0);
    ASSERT_EQ(wallet->status_reads, 10);
    QSignalSpy inserted{&table(), &QAbstractItemModel::rowsInserted};
    QSignalSpy removed{&table(), &QAbstractItemModel::rowsRemoved};
    QSignalSpy changed{&table(), &QAbstractItemModel::dataChanged};
    {
        QtWarnings warnings;
        wallet->transaction_fn(ids[0], wallet::CHANGE_NEW);
        wallet->transaction_fn(uint256::ONE, wallet::CHANGE_NEW);
        wallet->transaction_fn(uint256::ONE, wallet::CHANGE_DELETED);
        Drain();
        EXPECT_EQ(warnings.texts,
                  (std::vector<std::string>{
                      "TransactionTablePriv::updateWallet: Warning: Got CT_NEW, but transaction is already in model",
                      "TransactionTablePriv::updateWallet: Warning: Got CT_NEW, but transaction is not in wallet",
                      "TransactionTablePriv::updateWallet: Warning: Got CT_DELETED, but transaction is not in model"}));
    }
    EXPECT_EQ(table().rowCount(), 10);
    // No status was read for the stale notices.
    for (int row = 0; row < 10; ++row) table().index(row, 0);
    EXPECT_EQ(wallet->status_reads, 10);

    // The wallet's answer changes; only the flagged rows ask for it again.
    wallet->status.depth = 20;
    wallet->transaction_fn(two_rows, wallet::CHANGE_UPDATED);
    Drain();
    EXPECT_EQ(inserted.count() + removed.count() + changed.count(), 0);
    EXPECT_EQ(table().rowCount(), 10);
    const QString updated{QString::fromStdString(two_rows.GetHex())};
    int flagged_rows{0};
    for (int row = 0; row < 10; ++row) {
        const int reads_before{wallet->status_reads};
        const QModelIndex index{table().index(row, 0)};
        const bool flagged{index.data(TransactionTableModel::TxIdTextRole).toString() == updated};
        flagged_rows += flagged ? 1 : 0;
        EXPECT_EQ(wallet->status_reads - reads_before, flagged ? 1 : 0) << row;
        EXPECT_EQ(index.data(TransactionTableModel::StatusCodeRole).toInt(),
                  static_cast<int>(flagged ? TransactionState::Confirmed : TransactionState::Confirming))
            << row;
    }
    EXPECT_EQ(flagged_rows, 2);
    // Read once, the flag is gone.
    for (int row = 0; row < 10; ++row) table().index(row, 0);
    EXPECT_EQ(wallet->status_reads, 12);
}

TEST_F(TransactionTableTest, SortKeysFollowTheStatusAndTheAddressBook)
{
    interfaces::WalletTx wtx{Receipt(4, VSR)};
    wtx.time = 1'700'000'123;
    const uint256 id{wallet->Add(wtx)};
    wallet->transaction_fn(id, wallet::CHANGE_NEW);
    Drain();
    ASSERT_EQ(table().rowCount(), 1);
    const auto key = [&](int column) { return table().index(0, column).data(Qt::EditRole).toString(); };
    const QString address{QString::fromStdString(DestinationToAddress(KeyHashDest(4)))};

    // The time in 20 digits, then the status's key: height, coinbase flag, time received, output, type rank.
    wallet->status.block_height = 1000;
    wallet->status.time_received = 1'700'000'100;
    wallet->status.depth = 1;
    Processed(1);
    EXPECT_EQ(key(TransactionTableModel::DateColumn), "00000000001700000123-0000001000-0-1700000100-000-3");
    EXPECT_EQ(key(TransactionTableModel::StatusColumn), "0000001000-0-1700000100-000-3");
    EXPECT_EQ(key(TransactionTableModel::AddressColumn), " (" + address + ")");
    // A reorganisation puts the transaction in another block: the keys follow at the next read.
    wallet->status.block_height = 998;
    Processed(2);
    EXPECT_EQ(key(TransactionTableModel::DateColumn), "00000000001700000123-0000000998-0-1700000100-000-3");

    // A label the wallet reports shows in the address key and in the label role; a changed one replaces it.
    for (const char* label : {"rent", "flat"}) {
        wallet->book[address.toStdString()] = {label, 2, wallet::AddressPurpose::RECEIVE};
        wallet->address_book_fn(KeyHashDest(4), label, true, wallet::AddressPurpose::RECEIVE, wallet::CHANGE_UPDATED);
        EXPECT_EQ(key(TransactionTableModel::AddressColumn), QString::fromStdString(label) + " (" + address + ")");
        EXPECT_EQ(table().index(0, 0).data(TransactionTableModel::LabelTextRole).toString().toStdString(), label);
    }
    // A label removed: the address alone again.
    wallet->book.erase(address.toStdString());
    wallet->address_book_fn(KeyHashDest(4), "", true, wallet::AddressPurpose::RECEIVE, wallet::CHANGE_DELETED);
    EXPECT_EQ(key(TransactionTableModel::AddressColumn), " (" + address + ")");
    EXPECT_EQ(table().index(0, 0).data(TransactionTableModel::LabelTextRole).toString(), "");
}

TEST_F(TransactionTableTest, TextsColoursAndIcons)
{
    const uint256 id{wallet->Add(Receipt(6, 150'000'000))};
    wallet->transaction_fn(id, wallet::CHANGE_NEW);
    Drain();
    ASSERT_EQ(table().rowCount(), 1);
    const auto cell = [&](int column, int role) { return table().index(0, column).data(role); };
    const QString address{QString::fromStdString(DestinationToAddress(KeyHashDest(6)))};

    // Unconfirmed: bracketed amount, grey everywhere.
    EXPECT_EQ(cell(TransactionTableModel::AmountColumn, Qt::DisplayRole).toString(), "[1.50000000]");
    EXPECT_EQ(cell(TransactionTableModel::AmountColumn, TransactionTableModel::AmountTextRole).toString(), "1.50000000");
    EXPECT_EQ(cell(TransactionTableModel::AmountColumn, Qt::EditRole).toLongLong(), 150'000'000);
    for (int column = 0; column < 6; ++column) {
        EXPECT_EQ(cell(column, Qt::ForegroundRole).value<QColor>(), QColor(128, 128, 128)) << column;
    }
    EXPECT_EQ(cell(TransactionTableModel::TypeColumn, Qt::DisplayRole).toString(), "Received with");
    EXPECT_EQ(cell(TransactionTableModel::AddressColumn, Qt::DisplayRole).toString(), " (" + address + ")");
    EXPECT_EQ(cell(TransactionTableModel::StatusColumn, Qt::ToolTipRole).toString(),
              "Unconfirmed\nReceived with  (" + address + ")");
    EXPECT_EQ(cell(TransactionTableModel::AmountColumn, Qt::TextAlignmentRole).toInt(), 130);
    EXPECT_EQ(cell(TransactionTableModel::DateColumn, Qt::TextAlignmentRole).toInt(), 129);
    EXPECT_EQ(cell(0, TransactionTableModel::RecordTypeRole).toInt(), static_cast<int>(TransactionRecordType::ReceivedWithAddress));
    EXPECT_FALSE(cell(TransactionTableModel::StatusColumn, Qt::DisplayRole).isValid());
    EXPECT_FALSE(cell(0, TransactionTableModel::RawIconRole + 1).isValid());
    EXPECT_EQ(cell(0, TransactionTableModel::RawTxHexRole).toString().size(),
              2 * static_cast<int>(::GetSerializeSize(TX_WITH_WITNESS(*wallet->txs[id].transaction))));

    // Confirmed with a label: the label, grey address colour gone, icons by state.
    wallet->book[address.toStdString()] = {"rent", 2, wallet::AddressPurpose::RECEIVE};
    wallet->address_book_fn(KeyHashDest(6), "rent", true, wallet::AddressPurpose::RECEIVE, wallet::CHANGE_NEW);
    wallet->status.depth = 20;
    wallet->status.is_trusted = true;
    Processed(3);
    EXPECT_EQ(cell(TransactionTableModel::AddressColumn, Qt::DisplayRole).toString(), "rent");
    EXPECT_FALSE(cell(TransactionTableModel::AddressColumn, Qt::ForegroundRole).isValid());
    EXPECT_EQ(cell(TransactionTableModel::AmountColumn, Qt::DisplayRole).toString(), "1.50000000");
    EXPECT_TRUE(cell(0, TransactionTableModel::ConfirmedFlagRole).toBool());
    EXPECT_EQ(cell(0, TransactionTableModel::LabelTextRole).toString(), "rent");
    EXPECT_TRUE(cell(0, TransactionTableModel::TxDetailsTextRole).toString().endsWith(
        "Confirmed (20 confirmations). Received with (rent) " + address + " 1.50000000"));
    EXPECT_EQ(cell(0, TransactionTableModel::StatusCodeRole).toInt(), static_cast<int>(TransactionState::Confirmed));
}

/** The colour of the most opaque pixel of a cell's decoration icon; invalid for an empty icon. */
QColor DecorationColour(const QModelIndex& index)
{
    const QIcon icon{qvariant_cast<QIcon>(index.data(Qt::DecorationRole))};
    if (icon.availableSizes().isEmpty()) return {};
    const QImage image{icon.pixmap(icon.availableSizes().first()).toImage().convertToFormat(QImage::Format_ARGB32)};
    // Faint edge pixels lose their colour to rounding in premultiplied storage.
    QRgb best{0};
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > qAlpha(best)) best = image.pixel(x, y);
        }
    }
    return qAlpha(best) ? QColor{qRed(best), qGreen(best), qBlue(best)} : QColor{};
}

// Icons are decoded and tinted once and then reused: a new palette must still tint them anew,
// and a row whose state changes must still get the icon of its new state.
TEST_F(TransactionTableTest, DecorationIconsFollowThePaletteAndTheRowsState)
{
    // A model with the platform style, which tints the decorations.
    auto fake{std::make_unique<FakeWallet>()};
    FakeWallet& styled_wallet{*fake};
    styled_wallet.Add(Receipt(6, 150'000'000));
    WalletModel styled{std::move(fake), *client, style.get()};
    TransactionTableModel& t{*styled.transactionTableModel()};
    ASSERT_EQ(t.rowCount(), 1);
    const QPalette original{QApplication::palette()};
    for (const QColor& colour : {QColor{Qt::red}, QColor{0, 0, 255}, QColor{Qt::red}}) {
        QPalette palette{original};
        palette.setColor(QPalette::WindowText, colour);
        QApplication::setPalette(palette);
        for (const int column : {TransactionTableModel::StatusColumn, TransactionTableModel::AddressColumn}) {
            EXPECT_EQ(DecorationColour(t.index(0, column)), colour) << column;
        }
        EXPECT_FALSE(DecorationColour(t.index(0, TransactionTableModel::DateColumn)).isValid());
    }
    QApplication::setPalette(original);

    const auto status_icon{[&](int role) { return qvariant_cast<QIcon>(t.index(0, TransactionTableModel::StatusColumn).data(role)).cacheKey(); }};
    const qint64 unconfirmed_raw{status_icon(TransactionTableModel::RawIconRole)};
    const qint64 unconfirmed_tinted{status_icon(Qt::DecorationRole)};
    EXPECT_EQ(status_icon(TransactionTableModel::RawIconRole), unconfirmed_raw);
    EXPECT_EQ(status_icon(Qt::DecorationRole), unconfirmed_tinted);
    styled_wallet.status.depth = 20;
    styled_wallet.status.is_trusted = true;
    NewTip(3);
    styled_wallet.last_block = styled.bestBlockHash();
    styled.pollBalanceChanged();
    EXPECT_NE(status_icon(TransactionTableModel::RawIconRole), unconfirmed_raw);
    EXPECT_NE(status_icon(Qt::DecorationRole), unconfirmed_tinted);
}

TEST(TransactionTableIcons, PathsByState)
{
    struct Case {
        TransactionState state;
        int depth;
        int matures_in;
        TransactionRecordType type;
        const char* status_icon;
        const char* type_icon;
    };
    using S = TransactionState;
    using T = TransactionRecordType;
    const Case cases[]{
        {S::Confirmed, 16, 0, T::Mined, ":/icons/transaction_confirmed", ":/icons/tx_mined"},
        {S::Unconfirmed, 0, 0, T::ReceivedFromOther, ":/icons/transaction_0", ":/icons/tx_input"},
        {S::ConfirmationAssumed, 5, 0, T::SentToOther, ":/icons/transaction_0", ":/icons/tx_output"},
        {S::NotAccepted, 0, 0, T::Mined, ":/icons/transaction_0", ":/icons/tx_mined"},
        {S::Confirming, 1, 0, T::Other, ":/icons/transaction_1", ":/icons/tx_inout"},
        {S::Confirming, 3, 0, T::SentToAddress, ":/icons/transaction_1", ":/icons/tx_output"},
        {S::Confirming, 11, 0, T::SentToAddress, ":/icons/transaction_4", ":/icons/tx_output"},
        {S::Confirming, 15, 0, T::SentToAddress, ":/icons/transaction_5", ":/icons/tx_output"},
        {S::Conflicted, -1, 0, T::SentToAddress, ":/icons/transaction_conflicted", ":/icons/tx_output"},
        {S::Abandoned, 0, 0, T::SentToAddress, ":/icons/transaction_abandoned", ":/icons/tx_output"},
        {S::Immature, 10, 90, T::Mined, ":/icons/transaction_1", ":/icons/tx_mined"},
        {S::Immature, 75, 25, T::Mined, ":/icons/transaction_4", ":/icons/tx_mined"},
    };
    for (const Case& c : cases) {
        TransactionRecord rec;
        rec.type = c.type;
        rec.status.state = c.state;
        rec.status.depth = c.depth;
        rec.status.maturesIn = c.matures_in;
        EXPECT_EQ(TransactionTableModel::statusIconPath(rec).toStdString(), c.status_icon) << c.depth;
        EXPECT_EQ(TransactionTableModel::typeIconPath(rec).toStdString(), c.type_icon);
    }
}

TEST_F(TransactionTableTest, IconsOfARecord)
{
    TransactionRecord rec;
    rec.type = TransactionRecordType::ReceivedWithAddress;
    rec.status.state = TransactionState::Confirmed;
    const QVariant confirmed{table().statusIcon(rec)};
    ASSERT_TRUE(confirmed.canConvert<QIcon>());
    EXPECT_FALSE(qvariant_cast<QIcon>(confirmed).isNull());
    // A state outside the table has no icon, only the colour black.
    rec.status.state = static_cast<TransactionState>(8);
    const QVariant unknown{table().statusIcon(rec)};
    ASSERT_EQ(unknown.userType(), QMetaType::QColor);
    EXPECT_EQ(qvariant_cast<QColor>(unknown), QColor(Qt::black));
    EXPECT_FALSE(table().typeIcon(rec).isNull());
    EXPECT_FALSE(table().watchOnlyIcon(rec).isValid());
    rec.involvesWatchOnly = true;
    const QVariant eye{table().watchOnlyIcon(rec)};
    ASSERT_TRUE(eye.canConvert<QIcon>());
    EXPECT_FALSE(qvariant_cast<QIcon>(eye).isNull());
}

TEST_F(TransactionTableTest, HeadersAndTheDisplayUnit)
{
    EXPECT_EQ(table().headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Date");
    EXPECT_EQ(table().headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(), "Amount (VSR)");
    EXPECT_EQ(table().headerData(5, Qt::Horizontal, Qt::ToolTipRole).toString(), "Amount removed from or added to balance.");
    EXPECT_FALSE(table().headerData(6, Qt::Horizontal, Qt::ToolTipRole).isValid());
    EXPECT_FALSE(table().headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());

    // A second model whose client model has options: a unit change retitles and re-announces.
    OptionsModel options{node};
    ClientModel with_options{node, &options, style.get()};
    auto fake{std::make_unique<FakeWallet>()};
    fake->Add(Receipt(8, VSR));
    WalletModel second{std::move(fake), with_options, nullptr};
    TransactionTableModel& t{*second.transactionTableModel()};
    qRegisterMetaType<Qt::Orientation>();
    QSignalSpy header{&t, &QAbstractItemModel::headerDataChanged};
    QSignalSpy data{&t, &QAbstractItemModel::dataChanged};
    options.changeDisplayUnit(QVariant::fromValue(VessaroUnit::mVSR));
    ASSERT_EQ(header.count(), 1);
    EXPECT_EQ(header[0][1].toInt(), 5);
    EXPECT_EQ(t.headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(), "Amount (mVSR)");
    ASSERT_EQ(data.count(), 1);
    EXPECT_EQ(data[0][0].toModelIndex().column(), 5);
    EXPECT_EQ(t.index(0, 5).data(Qt::DisplayRole).toString(), "[1" "\u2009" "000.00000]");
    Q_EMIT options.fontForMoneyChanged(QFont{});
    EXPECT_EQ(header.count(), 2);
    QSettings{}.clear();
}
} // namespace
