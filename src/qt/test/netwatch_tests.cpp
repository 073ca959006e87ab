// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/netwatch.h>
#include <qt/clientmodel.h>
#include <qt/networkstyle.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/test/scripted_node.h>
#include <qt/test/util.h>

#include <chain.h>
#include <chainparams.h>
#include <node/blockstorage.h>
#include <script/script.h>
#include <sync.h>
#include <test/lib/chain_builder.h>
#include <test/lib/hex.h>
#include <test/lib/scoped_chain.h>
#include <util/check.h>
#include <util/time.h>
#include <validation.h>
#include <validationinterface.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {
constexpr int64_t NOW{1'700'000'000};

/** A transaction with one output per amount, each paying to an anyone-can-spend script, and a tag
 *  that makes the ids differ. */
CTransactionRef Paying(const std::vector<CAmount>& amounts, uint32_t tag, const CScript& script = CScript{} << OP_1)
{
    CMutableTransaction tx;
    tx.vin.resize(1);
    tx.vin[0].prevout.n = tag;
    for (const CAmount amount : amounts) tx.vout.emplace_back(amount, script);
    return MakeTransactionRef(std::move(tx));
}

class NetWatchTest : public testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    std::unique_ptr<PlatformStyle> platform_style{PlatformStyle::ForPlatform("other")};
    std::unique_ptr<const NetworkStyle> network_style{NetworkStyle::forChain(ChainKind::REGTEST)};
    QWidget window;
    NetWatchLogModel model{&window};

    void SetUp() override
    {
        SetMockTime(NOW);
    }
    void TearDown() override { SetMockTime(0); }
    QString cell(int row, int column) const { return model.data(model.index(row, column)).toString(); }
    bool valid(int row, int column) const { return model.data(model.index(row, column)).isValid(); }
    //! Logs one-row transactions until `rows` rows more are logged.
    void Fill(int rows, uint32_t first_tag)
    {
        for (int i = 0; i < rows; ++i) model.LogTransaction(Paying({1}, first_tag + static_cast<uint32_t>(i)));
    }
};

TEST_F(NetWatchTest, ThreeHundredOutputsTake256Rows)
{
    std::vector<CAmount> amounts;
    for (CAmount a = 1; a <= 300; ++a) amounts.push_back(a * 1000);
    const CTransactionRef tx{Paying(amounts, 1)};
    model.LogTransaction(tx);
    ASSERT_EQ(model.rowCount(), 256);
    EXPECT_EQ(cell(0, 1), "Txn");
    EXPECT_EQ(cell(0, 2), QString::fromStdString(tx->GetHash().GetHex()));
    // Continuation rows repeat time, type and id, faded; each shows its own output.
    EXPECT_EQ(cell(255, 2), cell(0, 2));
    EXPECT_EQ(cell(0, 4), "1000");
    EXPECT_EQ(cell(255, 4), "256000");
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::ForegroundRole).isValid());
    EXPECT_TRUE(model.data(model.index(1, 0), Qt::ForegroundRole).isValid());
    EXPECT_EQ(cell(0, 3), "(Unknown)");
}

TEST_F(NetWatchTest, ReturnOutputs)
{
    const CScript burn{CScript{} << OP_RETURN};
    // Only a zero-amount OP_RETURN output: one row showing it anyway.
    model.LogTransaction(Paying({0}, 1, burn));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(cell(0, 3), "(Unknown)");
    EXPECT_EQ(cell(0, 4), "0");
    // A positive amount burnt is shown as such.
    model.LogTransaction(Paying({5}, 2, burn));
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(cell(1, 3), "(Burn)");
    EXPECT_EQ(ShownOutputs(*Paying({0, 7, 0}, 3, burn)).size(), 1U);
}

TEST_F(NetWatchTest, EvictsWholeEntriesAtTheLimit)
{
    std::vector<CAmount> wide(256, 1);
    for (uint32_t i = 0; i < 4; ++i) model.LogTransaction(Paying(wide, i));
    ASSERT_EQ(model.rowCount(), 1024);
    QSignalSpy removed{&model, &QAbstractItemModel::rowsRemoved};
    model.LogTransaction(Paying({2}, 10));
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 0);
    EXPECT_EQ(removed.at(0).at(2).toInt(), 255);
    EXPECT_EQ(model.rowCount(), 769);
    EXPECT_EQ(cell(768, 4), "2");
    // The ring reuses its slots from here on: many more entries keep the limit.
    Fill(2000, 100);
    EXPECT_LE(model.rowCount(), 1024);
    EXPECT_EQ(cell(model.rowCount() - 1, 2), QString::fromStdString(Paying({1}, 2099)->GetHash().GetHex()));
}

TEST_F(NetWatchTest, WeakenedAfter512RowsAndEmptiedWhenTheNodeDropsIt)
{
    CTransactionRef kept{Paying({42}, 1)};
    model.LogTransaction(kept);
    Fill(511, 100);
    EXPECT_FALSE(model.entryOfRow(0)->isWeak());
    Fill(1, 1000);
    EXPECT_TRUE(model.entryOfRow(0)->isWeak());
    EXPECT_EQ(cell(0, 4), "42");
    kept.reset();
    EXPECT_TRUE(model.entryOfRow(0)->isExpired());
    EXPECT_TRUE(valid(0, 0));
    EXPECT_EQ(cell(0, 1), "Txn");
    for (int column = 2; column <= 4; ++column) {
        EXPECT_FALSE(valid(0, column)) << column;
        // Painted in the text colour.
        EXPECT_EQ(model.data(model.index(0, column), Qt::BackgroundRole).value<QBrush>(), window.palette().brush(QPalette::WindowText));
    }
}

TEST(NetWatchEntry, TimeAcrossAMultipleOf2To30Seconds)
{
    constexpr int64_t SPAN{int64_t{1} << 30};
    const std::pair<int64_t, int64_t> cases[]{
        {3 * SPAN - 10, 3 * SPAN + 5}, {3 * SPAN + 1, 3 * SPAN + 1}, {3 * SPAN - 1, 4 * SPAN - 2}, {NOW, NOW + 100},
    };
    for (const auto& [logged, now] : cases) {
        EXPECT_EQ(NetWatchLogEntry::Transaction(logged, nullptr).loggingTime(now), logged) << logged;
        EXPECT_EQ(NetWatchLogEntry::Block(logged, nullptr).loggingTime(now), logged) << logged;
    }
}

TEST(NetWatchEntry, SearchFlags)
{
    struct Case {
        QString text;
        bool type, id, address;
    };
    const Case cases[]{
        {"txn", true, false, true}, {"TX", true, false, true},  {"b", true, true, true},     {"bl", true, false, true},
        {"bx", false, false, true}, {"Blk1", false, false, true}, {QString(64, 'a'), false, true, false},
        {QString(64, 'a') + "1", false, false, false}, {"0.5", false, false, true},
    };
    for (const Case& c : cases) {
        const NetWatchSearchQuery query{c.text, nullptr};
        EXPECT_EQ(query.type, c.type) << c.text.toStdString();
        EXPECT_EQ(query.id, c.id) << c.text.toStdString();
        EXPECT_EQ(query.address, c.address) << c.text.toStdString();
        // Without a client model there is no display unit to read amounts in.
        EXPECT_FALSE(query.amount) << c.text.toStdString();
    }
}

TEST_F(NetWatchTest, AmountColumnFollowsTheDisplayUnitAtOnce)
{
    ScriptedNode node;
    OptionsModel options{node};
    ClientModel client{node, &options, platform_style.get()};
    model.LogTransaction(Paying({COIN / 4}, 1));
    // Without a client model: quintars under the milli-unit title.
    EXPECT_EQ(cell(0, 4), "25000000");
    EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), "Amount (mVSR)");
    model.setClientModel(&client);
    EXPECT_EQ(cell(0, 4), "0.25000000");
    EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), "Amount (VSR)");
    EXPECT_EQ(model.Search("0.25000000").size(), 1);
    QSignalSpy header{&model, &QAbstractItemModel::headerDataChanged};
    options.changeDisplayUnit(QVariant::fromValue(VessaroUnit::mVSR));
    EXPECT_EQ(header.count(), 1);
    EXPECT_EQ(cell(0, 4), "250.00000");
    EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), "Amount (mVSR)");
    EXPECT_EQ(model.data(model.index(0, 4), Qt::FontRole).value<QFont>(), options.moneyFontForUnit(VessaroUnit::mVSR));
    // An amount is now read in the new unit.
    EXPECT_EQ(model.Search("250.00000").size(), 1);
    model.setClientModel(nullptr);
    options.changeDisplayUnit(QVariant::fromValue(VessaroUnit::VSR));
    EXPECT_EQ(header.count(), 2); // the detach itself, not the later change
    client.stop();
}

TEST_F(NetWatchTest, ANodeContextWithoutValidationSignalsIsAProgrammingError)
{
    const auto failed_check{[](const std::function<void()>& step) -> std::string {
        g_check_failures_throw = true;
        std::string what;
        try {
            step();
        } catch (const NonFatalCheckError& e) {
            what = e.what();
        }
        g_check_failures_throw = false;
        return what;
    }};
    const std::string registering{"Internal bug detected: model->node().context()->validation_signals\n"};
    const std::string unregistering{"Internal bug detected: m_client_model->node().context()->validation_signals\n"};
    {
        // Registering with a node context that has none.
        SignalsNode node;
        node.node_context.validation_signals.reset();
        ClientModel client{node, nullptr, platform_style.get()};
        EXPECT_EQ(failed_check([&] { model.setClientModel(&client); }).substr(0, registering.size()), registering);
        client.stop();
    }
    {
        // Unregistering after they went away.
        SignalsNode node;
        ClientModel client{node, nullptr, platform_style.get()};
        NetWatchLogModel watched{&window};
        watched.setClientModel(&client);
        auto signals{std::move(node.node_context.validation_signals)};
        EXPECT_EQ(failed_check([&] { watched.setClientModel(nullptr); }).substr(0, unregistering.size()), unregistering);
        node.node_context.validation_signals = std::move(signals);
        watched.setClientModel(nullptr);
        client.stop();
    }
    // Destroyed while registered with a context that lost them: the check ends the program.
    const auto destroyed_after_they_went{[&] {
        SignalsNode node;
        ClientModel client{node, nullptr, platform_style.get()};
        NetWatchLogModel watched{&window};
        watched.setClientModel(&client);
        node.node_context.validation_signals.reset();
    }};
    EXPECT_DEATH_IF_SUPPORTED(destroyed_after_they_went(),
                              "m_client_model && m_client_model->node\\(\\)\\.context\\(\\)->validation_signals");
}

TEST_F(NetWatchTest, SearchMatchesAndGrows)
{
    const CTransactionRef first{Paying({1, 2, 3}, 1)};
    const CTransactionRef second{Paying({4}, 2)};
    model.LogTransaction(first);
    model.LogTransaction(second);
    EXPECT_EQ(model.Search(QString::fromStdString(first->GetHash().GetHex())), (QList<int>{0, 1, 2}));
    EXPECT_EQ(model.Search(QString::fromStdString(second->GetHash().GetHex()).toUpper()), (QList<int>{3}));
    EXPECT_EQ(model.Search("txn"), (QList<int>{0, 1, 2, 3}));
    EXPECT_TRUE(model.Search("Blk").isEmpty());
    // The time column is searched case-sensitively, always.
    const QString time{cell(0, 0)};
    EXPECT_EQ(model.Search(time).size(), 4);

    QSignalSpy more{&model, &NetWatchLogModel::moreSearchResults};
    model.Search("txn");
    model.LogTransaction(Paying({5, 6}, 3));
    ASSERT_EQ(more.count(), 1);
    EXPECT_EQ(more.at(0).at(0).value<QList<int>>(), (QList<int>{4, 5}));
    model.CancelSearch();
    model.LogTransaction(Paying({7}, 4));
    EXPECT_EQ(more.count(), 1);
}

TEST_F(NetWatchTest, OpensWithTheWholeAmountColumnInSight)
{
    GuiNetWatch watch{platform_style.get(), network_style.get()};
    const QStyle* style{watch.style()};
    const int left{style->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, &watch)};
    const int right{style->pixelMetric(QStyle::PM_LayoutRightMargin, nullptr, &watch)};
    // Margins of zero could not tell whether they were counted.
    ASSERT_GT(left + right, 0);
    const QTableView* view{watch.logView()};
    const int width{left + 2 * view->frameWidth() + view->columnViewportPosition(4) + view->columnWidth(4) +
                    view->verticalScrollBar()->sizeHint().width() + right};
    // Wider than the minimum, so that the minimum does not decide it.
    ASSERT_GT(width, 640);
    EXPECT_EQ(watch.size(), QSize(width, 480));
    watch.show();
    QApplication::processEvents();
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
}

TEST_F(NetWatchTest, WindowSelectsMatchesAndKeepsTheBottom)
{
    GuiNetWatch watch{platform_style.get(), network_style.get()};
    watch.show();
    NetWatchLogModel& log{*watch.logModel()};
    for (uint32_t i = 0; i < 200; ++i) log.LogTransaction(Paying({1}, i));
    QApplication::processEvents();
    QScrollBar* bar{watch.logView()->verticalScrollBar()};
    // The view was at the bottom when the rows came: it stays there.
    EXPECT_EQ(bar->value(), bar->maximum());

    watch.searchEditor()->setText("zzzz");
    EXPECT_EQ(watch.searchEditor()->styleSheet(), "border: 3px solid #FF8080");
    const QString id{QString::fromStdString(Paying({1}, 7)->GetHash().GetHex())};
    watch.searchEditor()->setText(id);
    EXPECT_EQ(watch.searchEditor()->styleSheet(), "border: 3px solid #80FF80");
    ASSERT_EQ(watch.logView()->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(watch.logView()->selectionModel()->selectedRows().front().row(), 7);
    // A click of the user ends the search; the text stays.
    watch.logView()->selectRow(3);
    EXPECT_EQ(watch.searchEditor()->styleSheet(), "");
    EXPECT_EQ(watch.searchEditor()->text(), id);

    // Scrolled up, evictions above keep the visible rows in place.
    std::vector<CAmount> wide(256, 1);
    for (uint32_t i = 0; i < 4; ++i) log.LogTransaction(Paying(wide, 1000 + i));
    QApplication::processEvents();
    bar->setValue(bar->maximum() - 300);
    const int before{bar->value()};
    log.LogTransaction(Paying(wide, 2000));
    QApplication::processEvents();
    EXPECT_LT(bar->value(), before);
    // The newest rows still hold their transactions (the older ones were dropped, so they show empty).
    log.LogTransaction(Paying({150000000, 2500000}, 3000));
    watch.logView()->scrollToBottom();
    watch.resize(900, 480);
    QTest::qWait(20);
    SaveArtifact(watch.grab().toImage(), "network_watch.png");
}
/** A node whose context holds validation signals and a regtest chain that keeps its blocks on disk. */
class ChainNode : public SignalsNode
{
public:
    test::ChainBuilder chain;
    ChainNode() { node_context.chainman.reset(&chain.Chainman()); }
    ~ChainNode() override { (void)node_context.chainman.release(); }
};

/** The log under a client model of a chain node, amounts in the display unit of fresh options (VSR). */
class NetWatchChainTest : public NetWatchTest
{
protected:
    ChainNode node;
    OptionsModel options{node};
    ClientModel client{node, &options, platform_style.get()};

    void SetUp() override
    {
        NetWatchTest::SetUp();
        // The chain's blocks are dated after its genesis block, later than the fixed clock.
        SetMockTime(0);
        model.setClientModel(&client);
    }
    void TearDown() override
    {
        client.stop();
        NetWatchTest::TearDown();
    }
    //! A block on the tip whose coinbase pays 1 VSR to OP_TRUE, then `outputs`.
    CBlock NextBlock(const std::vector<CTxOut>& outputs)
    {
        return node.chain.MakeBlock(*node.chain.Tip(), {}, {.coinbase_value = COIN, .coinbase_outputs = outputs});
    }
    //! Connects the block; its entry.
    CBlockIndex* Connect(const CBlock& block)
    {
        BlockValidationState state;
        CBlockIndex* index{node.chain.Extend(block, state)};
        EXPECT_TRUE(index) << state.ToString();
        return index;
    }
    QBrush background(int row, int column) const { return model.data(model.index(row, column), Qt::BackgroundRole).value<QBrush>(); }
};

// HASH160 of the compressed secp256k1 generator, with its regtest addresses (independent models of
// base58check and bech32).
const std::string KEY_HASH{"751e76e8199196d454941c45d1b3a323f1433bd6"};
CScript ScriptOf(const std::string& hex)
{
    const std::vector<unsigned char> bytes{HexBytes(hex)};
    return CScript(bytes.begin(), bytes.end());
}

TEST_F(NetWatchChainTest, BlockRowsShowTheCoinbaseOutputsReadFromDisk)
{
    const CBlock block{NextBlock({
        {COIN / 4, ScriptOf("76a914" + KEY_HASH + "88ac")},
        // A zero-amount OP_RETURN output is not shown.
        {0, ScriptOf("6a04deadbeef")},
        {10'000, CScript{} << OP_RETURN},
        {COIN / 2, ScriptOf("0014" + KEY_HASH)},
    })};
    CBlockIndex* index{Connect(block)};
    ASSERT_TRUE(index);
    // Given no block, the log reads it from the block files to count its rows.
    model.LogBlock(index, nullptr);
    const std::pair<QString, QString> outputs[]{
        {"(Unknown)", "1.00000000"},
        {"mrCDrCybB6J1vRfbwM5hemdJz73FwDBC8r", "0.25000000"},
        {"(Burn)", "0.00010000"},
        {"kvrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kdy78u6", "0.50000000"},
    };
    ASSERT_EQ(model.rowCount(), 4);
    const QString hash{QString::fromStdString(block.GetHash().GetHex())};
    const QBrush alternate{window.palette().brush(QPalette::AlternateBase)};
    const QBrush text{window.palette().brush(QPalette::WindowText)};
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cell(row, 1), "Blk");
        EXPECT_EQ(cell(row, 2), hash);
        EXPECT_EQ(cell(row, 3), outputs[row].first);
        EXPECT_EQ(cell(row, 4), outputs[row].second);
        EXPECT_EQ(background(row, 3), alternate);
    }

    // Pruned away: hash and time only, the address and amount painted in the text colour.
    WITH_LOCK(cs_main, index->nStatus &= ~BLOCK_HAVE_DATA);
    EXPECT_EQ(cell(1, 2), hash);
    EXPECT_TRUE(valid(1, 0));
    for (int column : {3, 4}) {
        EXPECT_FALSE(valid(1, column)) << column;
        EXPECT_EQ(background(1, column), text) << column;
    }
    WITH_LOCK(cs_main, index->nStatus |= BLOCK_HAVE_DATA);
    EXPECT_EQ(cell(1, 3), outputs[1].first);

    // Without a client model there are no block files to read.
    model.setClientModel(nullptr);
    EXPECT_EQ(cell(1, 2), hash);
    EXPECT_FALSE(valid(1, 3));
    EXPECT_FALSE(valid(1, 4));
    model.setClientModel(&client);

    // A header whose block has not arrived: unreadable, so not logged unless the block comes along.
    const CBlock next{NextBlock({{COIN / 4, ScriptOf("0014" + KEY_HASH)}})};
    BlockValidationState state;
    const CBlockIndex* header{nullptr};
    const std::vector<CBlockHeader> headers{next};
    ASSERT_TRUE(node.chain.Chainman().ProcessNewBlockHeaders(headers, true, state, &header)) << state.ToString();
    model.LogBlock(header, nullptr);
    ASSERT_EQ(model.rowCount(), 4);
    model.LogBlock(header, std::make_shared<const CBlock>(next));
    ASSERT_EQ(model.rowCount(), 6);
    EXPECT_EQ(cell(5, 2), QString::fromStdString(next.GetHash().GetHex()));
    EXPECT_FALSE(valid(5, 3));
    EXPECT_FALSE(valid(5, 4));
}

TEST_F(NetWatchChainTest, ListenerPostsToTheModelOnTheGuiThread)
{
    const CBlock block{NextBlock({})};
    CBlockIndex* index{Connect(block)};
    ASSERT_TRUE(index);
    CTransactionRef tx{Paying({3, 4}, 1)};
    const QString txid{QString::fromStdString(tx->GetHash().GetHex())};
    std::vector<QThread*> inserting;
    // Direct, so that it records the thread that logs.
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { inserting.push_back(QThread::currentThread()); });
    ValidationSignals& signals{*node.node_context.validation_signals};
    const auto from_the_node{[&](const CTransactionRef& added) {
        std::thread{[&] {
            signals.TransactionAddedToMempool({.m_tx = added, .m_fee = 0, .m_vsize = 0, .m_entry_height = 0, .m_ignore_rejects = {},
                                               .m_in_package = false, .m_chain_current = true, .m_no_mempool_parents = true},
                                              1);
            // Any chain state's blocks are logged.
            signals.BlockConnected(ChainstateRole::BACKGROUND, std::make_shared<const CBlock>(block), index);
        }}.join();
    }};

    from_the_node(tx);
    // Nothing is logged on the node's thread; the posted calls hold what they log.
    EXPECT_EQ(model.rowCount(), 0);
    tx.reset();
    QApplication::processEvents();
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(inserting, (std::vector<QThread*>{qApp->thread(), qApp->thread()}));
    EXPECT_EQ(cell(0, 2), txid);
    EXPECT_EQ(cell(1, 4), "0.00000004");
    EXPECT_EQ(cell(2, 1), "Blk");
    EXPECT_EQ(cell(2, 2), QString::fromStdString(block.GetHash().GetHex()));
    EXPECT_EQ(cell(2, 4), "1.00000000");

    // Calls posted before the listener went still arrive; after it went nothing more comes.
    from_the_node(Paying({5}, 2));
    model.setClientModel(nullptr);
    from_the_node(Paying({6}, 3));
    QApplication::processEvents();
    ASSERT_EQ(model.rowCount(), 5);
    EXPECT_EQ(cell(3, 4), "5");
    EXPECT_EQ(cell(4, 1), "Blk");
}
} // namespace
