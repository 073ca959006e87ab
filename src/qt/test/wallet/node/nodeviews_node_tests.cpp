// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The node views against a node stack in this process: what the node's validation signals deliver
// reaches the network watch, and the block view reads its blocks from the node's own block files.

#include <chainparams.h>
#include <interfaces/node.h>
#include <qt/blockview.h>
#include <qt/clientmodel.h>
#include <qt/netwatch.h>
#include <qt/networkstyle.h>
#include <qt/platformstyle.h>
#include <qt/test/modal_answerer.h>
#include <script/script.h>
#include <test/lib/scoped_chain.h>
#include <util/time.h>
#include <validation.h>
#include <wallet/test/wallet_test_node.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

#include <memory>

namespace {

// Runs a regtest node in the test process and puts a client model on top of it for the views. Each
// layer uses the one beneath: node, node interface, client model. SetUp therefore builds them in
// that order and TearDown takes them down in reverse. Tests submit or mine through the node and
// then process the Qt events before they look at a view.
class NodeViewsNodeTest : public testing::Test
{
protected:
    // Declared first, so it is constructed before the other members and destroyed after them.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    std::unique_ptr<wallet::WalletTestNode> node;
    std::unique_ptr<interfaces::Node> node_interface;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    std::unique_ptr<ClientModel> client;

    void SetUp() override
    {
        node = std::make_unique<wallet::WalletTestNode>();
        // The clock is set relative to the genesis block, 10,000,000 seconds (about 116 days)
        // later, so results don't depend on the day the test runs. The node must exist by now
        // because its parameters supply the genesis time.
        SetMockTime(int64_t{node->builder.Params().GenesisBlock().nTime} + 10'000'000);
        node_interface = interfaces::MakeNode(node->node);
        client = std::make_unique<ClientModel>(*node_interface, nullptr, style.get());
    }
    void TearDown() override
    {
        // The client model is stopped while the node interface it refers to still exists.
        client->stop();
        client.reset();
        node_interface.reset();
        node.reset();
        // Mock time is global to the process; zero gives the real clock back to later tests.
        SetMockTime(0);
    }
    //! A version 0 witness program of twenty `tag` bytes.
    static CScript Witness(uint8_t tag)
    {
        CScript script;
        script << OP_0;
        script.PushData(std::vector<unsigned char>(20, tag));
        return script;
    }
};

TEST_F(NodeViewsNodeTest, NetworkWatchLogsPoolTransactionsAndConnectedBlocks)
{
    QWidget window;
    NetWatchLogModel log{&window};
    log.setClientModel(client.get());

    const CTransactionRef tx{node->Pay(Witness(7), 3 * COIN)};
    ASSERT_EQ(node->Submit(tx), "");
    // Node notices can reach the model through the Qt event queue, so the queue is run before the
    // log is read.
    QApplication::processEvents();
    const QString txid{QString::fromStdString(tx->GetHash().GetHex())};
    ASSERT_EQ(log.Search(txid).size(), 1);
    EXPECT_EQ(log.data(log.index(0, 1)).toString(), "Txn");
    EXPECT_EQ(log.data(log.index(0, 4)).toString(), "3.00000000");

    // The block that confirms it is logged above it, with its coinbase read from the block files.
    const CBlockIndex* tip{node->Mine({tx})};
    QApplication::processEvents();
    const QList<int> block_rows{log.Search(QString::fromStdString(tip->GetBlockHash().GetHex()))};
    ASSERT_FALSE(block_rows.isEmpty());
    EXPECT_EQ(log.data(log.index(block_rows.front(), 1)).toString(), "Blk");
    EXPECT_FALSE(log.data(log.index(block_rows.front(), 4)).toString().isEmpty());

    // Detached, the watch hears nothing more.
    log.setClientModel(nullptr);
    // The baseline is taken after detaching and before the next payment, so a row added by that
    // payment would show as a difference.
    const int rows{log.rowCount()};
    ASSERT_EQ(node->Submit(node->Pay(Witness(8), COIN)), "");
    QApplication::processEvents();
    EXPECT_EQ(log.rowCount(), rows);
}

TEST_F(NodeViewsNodeTest, BlockViewShowsTheNodesBlocks)
{
    std::unique_ptr<const NetworkStyle> network{NetworkStyle::forChain(ChainKind::REGTEST)};
    for (uint8_t i = 0; i < 3; ++i) node->Mine({node->Pay(Witness(i), COIN)});
    GuiBlockView view{style.get(), network.get()};
    // The view is a local variable. With delete-on-close set, closing it would delete an object
    // that is not on the heap.
    view.setAttribute(Qt::WA_DeleteOnClose, false);
    view.setClientModel(client.get());
    QApplication::processEvents();
    // The chooser offers the tip and its ancestors; the view shows the tip's block with its one payment.
    ASSERT_GT(view.chooser()->count(), 0);
    // Each block was mined with one payment, so a leading 1 shows that the coinbase is left out of
    // the count.
    EXPECT_TRUE(view.txLabel()->text().startsWith("1 (")) << view.txLabel()->text().toStdString();
    // The view lets go of the client model here, before TearDown destroys that model.
    view.setClientModel(nullptr);
}

TEST_F(NodeViewsNodeTest, BlockChooserTakesTypedHeightsAndHashes)
{
    std::unique_ptr<const NetworkStyle> network{NetworkStyle::forChain(ChainKind::REGTEST)};
    std::vector<const CBlockIndex*> mined;
    for (uint8_t i = 0; i < 3; ++i) {
        std::vector<CTransactionRef> txs;
        // Block i gets i + 1 payments, so the count alone tells the blocks apart. The tags are 0
        // for the first, 10 and 11 for the second, and 20, 21 and 22 for the third, which gives
        // each payment its own script.
        for (uint8_t n = 0; n <= i; ++n) txs.push_back(node->Pay(Witness(static_cast<uint8_t>(10 * i + n)), COIN));
        mined.push_back(node->Mine(txs));
    }
    GuiBlockView view{style.get(), network.get()};
    view.setAttribute(Qt::WA_DeleteOnClose, false);
    view.setClientModel(client.get());
    QApplication::processEvents();
    QComboBox* chooser{view.chooser()};
    // Entry 2 turns the chooser into an editable field, and Return submits the text. A failed
    // ASSERT in here leaves just the lambda, not the test that called it.
    const auto type{[&](const QString& text) {
        chooser->setCurrentIndex(2);
        ASSERT_TRUE(chooser->isEditable());
        chooser->lineEdit()->setText(text);
        QTest::keyClick(chooser->lineEdit(), Qt::Key_Return);
        QApplication::processEvents();
    }};
    // A height of the active chain and a block hash both show that block: its payments count.
    const int base{mined.front()->nHeight};
    // base is the height of the first mined block, so base + 1 is the second, with two payments.
    // The hash typed next belongs to the third, with three.
    type(QString::number(base + 1));
    EXPECT_TRUE(view.txLabel()->text().startsWith("2 (")) << view.txLabel()->text().toStdString();
    type(QString::fromStdString(mined.back()->GetBlockHash().GetHex()));
    EXPECT_TRUE(view.txLabel()->text().startsWith("3 (")) << view.txLabel()->text().toStdString();
    // Counted after the two accepted entries, so the checks below see just what a refused entry
    // adds.
    const int entries{chooser->count()};

    // Neither a height nor a known hash: a box names the text, and the entry goes again.
    for (const QString& bad : {QString("nonsense"), QString::number(mined.back()->nHeight + 1), QString("-1"),
                               QString(64, QLatin1Char('f'))}) {
        // The answerer has to exist before the text is typed, because the message box opens during
        // that call and waits for a button. The samples cover plain text, a height one past the
        // tip, a negative number, and a well-formed hash that belongs to no block.
        ModalAnswerer answer{QMessageBox::Ok};
        type(bad);
        // Comparing the whole list also proves that exactly one box appeared.
        EXPECT_EQ(answer.texts(), QStringList{"\"" + bad + "\" is not a valid block height or hash!"}) << bad.toStdString();
        EXPECT_EQ(chooser->count(), entries) << bad.toStdString();
        EXPECT_EQ(chooser->findText(bad), -1) << bad.toStdString();
    }
    view.setClientModel(nullptr);
}

TEST_F(NodeViewsNodeTest, BlockChooserReportsBlocksItCannotRead)
{
    std::unique_ptr<const NetworkStyle> network{NetworkStyle::forChain(ChainKind::REGTEST)};
    const CBlockIndex* mined{node->Mine({node->Pay(Witness(3), COIN)})};
    // A second block makes the first one an ancestor of the tip. The view can then open on a
    // readable tip while the unreadable block is asked for by height.
    node->Mine({node->Pay(Witness(4), COIN)});
    GuiBlockView view{style.get(), network.get()};
    view.setAttribute(Qt::WA_DeleteOnClose, false);
    view.setClientModel(client.get());
    QApplication::processEvents();
    ChainstateManager& chainman{*node->node.chainman};
    // Mine returns a pointer to const, so the entry is looked up again, under cs_main, to get one
    // whose status can be changed.
    CBlockIndex* index{WITH_LOCK(cs_main, return chainman.m_blockman.LookupBlockIndex(mined->GetBlockHash()))};
    ASSERT_TRUE(index);
    const QString named{QString("Block %1 (%2)").arg(index->nHeight).arg(QString::fromStdString(index->GetBlockHash().GetHex()))};
    // Both cases lack the block's data; the pruned flag alone decides which message is expected.
    const struct {
        bool pruned;
        QString text;
    } cases[]{{false, named + " could not be loaded."}, {true, named + " is pruned."}};
    for (const auto& c : cases) {
        {
            // Clearing the status bit makes the index say that the data is absent, with the block
            // files untouched. The inner scope releases cs_main before the view handles the typed
            // height.
            LOCK(cs_main);
            index->nStatus &= ~BLOCK_HAVE_DATA;
            chainman.m_blockman.m_have_pruned = c.pruned;
        }
        ModalAnswerer answer{QMessageBox::Ok};
        view.chooser()->setCurrentIndex(2);
        view.chooser()->lineEdit()->setText(QString::number(index->nHeight));
        QTest::keyClick(view.chooser()->lineEdit(), Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_EQ(answer.texts(), QStringList{c.text});
        EXPECT_EQ(view.chooser()->findText(QString::number(index->nHeight)), -1);
        // The bit and the flag are put back under the lock, so the next case and the teardown
        // start from the index as it was. This lock lasts until the end of the loop pass.
        LOCK(cs_main);
        index->nStatus |= BLOCK_HAVE_DATA;
        chainman.m_blockman.m_have_pruned = false;
    }
    view.setClientModel(nullptr);
}

} // namespace
