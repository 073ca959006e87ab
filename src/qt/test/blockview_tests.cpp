// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/blockview.h>
#include <qt/clientmodel.h>
#include <qt/networkstyle.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/test/scripted_node.h>
#include <qt/test/util.h>

#include <chainparams.h>
#include <node/context.h>
#include <node/miner.h>
#include <scheduler.h>
#include <sync.h>
#include <serialize.h>
#include <test/lib/scoped_chain.h>
#include <util/task_runner.h>
#include <validation.h>
#include <validationinterface.h>

#include <QApplication>
#include <QComboBox>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace {
constexpr double EPS{1e-6};

CScript Filler(size_t size)
{
    const std::vector<unsigned char> bytes(size, 0x51);
    return CScript(bytes.begin(), bytes.end());
}

/** A transaction of exactly `size` serialized bytes (one input, no outputs, no witness); `tag`
 *  makes the ids differ. */
CTransactionRef SizedTransaction(size_t size, uint32_t tag)
{
    CMutableTransaction tx;
    tx.vin.resize(1);
    tx.vin[0].prevout.n = tag;
    // 4 version + 1 count + 36 outpoint + length prefix + script + 4 sequence + 1 count + 4 lock time.
    const size_t script{size - 51 < 253 ? size - 51 : size - 53};
    tx.vin[0].scriptSig = Filler(script);
    CTransactionRef ref{MakeTransactionRef(std::move(tx))};
    Assert(ref->ComputeTotalSize() == size);
    return ref;
}

CTransactionRef Coinbase(size_t script_size, CAmount value)
{
    CMutableTransaction tx;
    tx.vin.resize(1);
    tx.vin[0].prevout.SetNull();
    tx.vin[0].scriptSig = Filler(script_size);
    tx.vout.emplace_back(value, CScript{} << OP_1);
    return MakeTransactionRef(std::move(tx));
}

/** A block of a coinbase and the given transactions, its coinbase padded to `block_size` bytes. */
std::shared_ptr<CBlock> MakeBlock(const std::vector<CTransactionRef>& txs, uint64_t block_size, CAmount coinbase_value)
{
    auto block{std::make_shared<CBlock>()};
    block->vtx.push_back(Coinbase(2, coinbase_value));
    for (const auto& tx : txs) block->vtx.push_back(tx);
    const uint64_t base{GetSerializeSize(TX_WITH_WITNESS(*block))};
    Assert(block_size >= base);
    // The script's length prefix grows past 252 bytes: settle the padding in a few rounds.
    size_t script{2 + (block_size - base)};
    for (int round = 0; round < 4; ++round) {
        block->vtx[0] = Coinbase(script, coinbase_value);
        const uint64_t size{GetSerializeSize(TX_WITH_WITNESS(*block))};
        if (size == block_size) break;
        script -= size - block_size;
    }
    Assert(GetSerializeSize(TX_WITH_WITNESS(*block)) == block_size);
    return block;
}

class BlockViewTest : public testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    std::unique_ptr<PlatformStyle> platform_style{PlatformStyle::ForPlatform("other")};
    std::unique_ptr<const NetworkStyle> network_style;
    std::vector<CTransactionRef> three{SizedTransaction(1000, 1), SizedTransaction(1000, 2), SizedTransaction(1000, 3)};

    void SetUp() override
    {
        EnsureGuiResources();
        network_style.reset(NetworkStyle::forChain(ChainKind::REGTEST));
    }
    std::unique_ptr<GuiBlockView> MakeView()
    {
        auto view{std::make_unique<GuiBlockView>(platform_style.get(), network_style.get())};
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        return view;
    }
    static QPointF Centre(GuiBlockView& view, const CTransactionRef& tx)
    {
        return view.circleCentres().at(tx->GetWitnessTxid().ToUint256());
    }
};

TEST_F(BlockViewTest, WindowTitleAndChooserBeforeAModel)
{
    GuiBlockView view{platform_style.get(), network_style.get()};
    EXPECT_EQ(view.windowTitle(), "Vessaro Tolvy Zund - Block View " + network_style->titleSuffix());
    EXPECT_EQ(view.size(), QSize(640, 640));
    EXPECT_EQ(view.chooser()->count(), 0);
    EXPECT_TRUE(view.testAttribute(Qt::WA_DeleteOnClose));
}

TEST_F(BlockViewTest, WorkedLayoutsOfThreeEqualTransactions)
{
    struct Case {
        uint64_t block_size;
        QPointF centres[3];
        QRectF scene;
    };
    const Case cases[]{
        {3231, {{0, -17.841241}, {15.185829, -54.503074}, {-24.206668, -49.714486}}, {-42.047910, -72.344316, 42.047910 + 33.027070, 72.344316}},
        {5000, {{0, -17.841241}, {28.059752, -45.900994}, {-5.797587, -66.598336}}, {}},
    };
    for (const Case& c : cases) {
        auto view{MakeView()};
        view->showBlock(MakeBlock(three, c.block_size, 50 * COIN), 50 * COIN);
        QApplication::processEvents();
        for (int i = 0; i < 3; ++i) {
            const QPointF centre{Centre(*view, three[i])};
            EXPECT_NEAR(centre.x(), c.centres[i].x(), EPS) << c.block_size << " #" << i;
            EXPECT_NEAR(centre.y(), c.centres[i].y(), EPS) << c.block_size << " #" << i;
        }
        if (!c.scene.isNull()) {
            const QRectF rect{view->scene()->sceneRect()};
            EXPECT_NEAR(rect.left(), c.scene.left(), EPS);
            EXPECT_NEAR(rect.top(), c.scene.top(), EPS);
            EXPECT_NEAR(rect.width(), c.scene.width(), EPS);
            EXPECT_NEAR(rect.height(), c.scene.height(), EPS);
        }
        EXPECT_EQ(view->txLabel()->text(), "3 (3.0 kB)");
        // The coinbase claims exactly the subsidy: no fees.
        EXPECT_FALSE(view->feeLabel()->text().isEmpty());
        EXPECT_FALSE(view->animationTimer()->isActive());
    }
}

TEST_F(BlockViewTest, CoinbaseOnlyBlockAndNegativeFee)
{
    auto view{MakeView()};
    view->showBlock(MakeBlock({}, 200, 10 * COIN), 50 * COIN);
    QApplication::processEvents();
    EXPECT_EQ(view->txLabel()->text(), "0 (0.0 kB)");
    EXPECT_EQ(view->scene()->sceneRect(), QRectF(0, 0, 0, 0));
    EXPECT_TRUE(view->circleCentres().empty());
    // A coinbase claiming less than the subsidy shows no fee line.
    EXPECT_EQ(view->feeLabel()->text(), "");
}

TEST_F(BlockViewTest, TemplatesAnimateInFourStepsAndReuseCircles)
{
    auto view{MakeView()};
    auto first{std::make_shared<node::CBlockTemplate>()};
    first->block = *MakeBlock({three[0], three[1]}, 3231, 50 * COIN);
    first->tx_fees = {-300, 100, 200};
    // The first layout of an empty view is immediate.
    view->showTemplate(first);
    QApplication::processEvents();
    EXPECT_FALSE(view->animationTimer()->isActive());
    EXPECT_EQ(view->circleCentres().size(), 2U);
    QGraphicsItem* kept{view->scene()->items().empty() ? nullptr : view->scene()->itemAt(Centre(*view, three[1]), QTransform{})};
    ASSERT_TRUE(kept);

    // three[0] leaves, three[2] arrives: it is created above the picture and falls in.
    auto second{std::make_shared<node::CBlockTemplate>()};
    second->block = *MakeBlock({three[1], three[2]}, 3231, 50 * COIN);
    second->tx_fees = {-500, 200, 300};
    view->showTemplate(second);
    QApplication::processEvents();
    EXPECT_TRUE(view->animationTimer()->isActive());
    EXPECT_EQ(view->circleCentres().size(), 2U);
    EXPECT_EQ(view->circleCentres().count(three[0]->GetWitnessTxid().ToUint256()), 0U);
    // The staying transaction keeps its item.
    EXPECT_TRUE(view->scene()->items().contains(kept));
    // The step ran once at application; three more land every circle.
    view->animationTimer()->stop();
    for (int step = 0; step < 3; ++step) view->updateScene();
    EXPECT_FALSE(view->animationTimer()->isActive());
    const QPointF arrived{Centre(*view, three[2])};
    view->updateScene();
    EXPECT_EQ(Centre(*view, three[2]), arrived);
    EXPECT_EQ(view->txLabel()->text(), "2 (2.0 kB)");
}

TEST_F(BlockViewTest, TemplateAfterABlockIsImmediateAndStoredWhileABlockIsShown)
{
    auto view{MakeView()};
    view->showBlock(MakeBlock({three[0]}, 1500, 50 * COIN), 50 * COIN);
    QApplication::processEvents();
    auto announced{std::make_shared<node::CBlockTemplate>()};
    announced->block = *MakeBlock({three[1], three[2]}, 3231, 50 * COIN);
    announced->tx_fees = {-1, 1, 0};
    // Announced from another thread while a block is displayed: stored, not shown.
    std::thread notifier{[&] { view->templateAnnounced(announced); }};
    notifier.join();
    QApplication::processEvents();
    EXPECT_EQ(view->circleCentres().size(), 1U);
    view->showTemplate(announced);
    QApplication::processEvents();
    EXPECT_FALSE(view->animationTimer()->isActive());
    EXPECT_EQ(view->circleCentres().size(), 2U);
}

TEST_F(BlockViewTest, TooltipOfAnOutputWithoutAddress)
{
    CMutableTransaction tx;
    tx.vin.resize(1);
    tx.vout.emplace_back(5 * COIN, CScript{} << OP_RETURN);
    tx.vout.emplace_back(1 * COIN, CScript{} << OP_1);
    const QString tip{ScalingGraphicsView::transactionTip(CTransaction{tx})};
    EXPECT_TRUE(tip.startsWith("<qt>" + QString::fromStdString(CTransaction{tx}.GetHash().ToString()) + "<br><br>Size: "));
    EXPECT_TRUE(tip.contains("#1: ")) << tip.toStdString();
    EXPECT_TRUE(tip.contains(" to (unknown)<br>#2: ")) << tip.toStdString();
    EXPECT_TRUE(tip.endsWith("</div></qt>"));
}

/** A view showing the node's template, on a node whose notification queue runs only when the
 *  test flushes it. */
struct QueuedTemplateView {
    QueuedTemplateView(const PlatformStyle* style, std::unique_ptr<GuiBlockView> shown) : model{node, nullptr, style}, view{std::move(shown)}
    {
        view->setClientModel(&model);
        view->chooser()->setCurrentIndex(0);
    }
    ~QueuedTemplateView()
    {
        view->setClientModel(nullptr);
        model.stop();
    }
    void announce(const std::shared_ptr<node::CBlockTemplate>& block_template)
    {
        node.node_context.validation_signals->NewBlockTemplate(block_template);
    }

    CScheduler scheduler;
    std::unique_ptr<SerialTaskRunner> queue{std::make_unique<SerialTaskRunner>(scheduler)};
    SerialTaskRunner* const pending{queue.get()};
    SignalsNode node{std::move(queue)};
    ClientModel model;
    std::unique_ptr<GuiBlockView> view;
};

TEST_F(BlockViewTest, TemplatesAreLaidOutOnTheNotificationQueueOffTheValidationLock)
{
    QueuedTemplateView queued{platform_style.get(), MakeView()};
    SerialTaskRunner* pending{queued.pending};
    GuiBlockView* view{queued.view.get()};
    auto announced{std::make_shared<node::CBlockTemplate>()};
    announced->block = *MakeBlock({three[1], three[2]}, 3231, 50 * COIN);
    announced->tx_fees = {-1, 1, 0};
    // The block assembler announces with the validation lock held; the view only queues.
    std::thread assembler{[&] {
        LOCK(::cs_main);
        queued.announce(announced);
    }};
    assembler.join();
    QApplication::processEvents();
    EXPECT_EQ(pending->size(), 1U);
    EXPECT_TRUE(view->circleCentres().empty());
    std::thread notifications{[&] { pending->flush(); }};
    notifications.join();
    QApplication::processEvents();
    EXPECT_EQ(view->circleCentres().size(), 2U);
    EXPECT_EQ(view->txLabel()->text(), "2 (2.0 kB)");
}

TEST_F(BlockViewTest, AHandOverUnderTheValidationLockDoesNotWaitForARunningLayout)
{
    QueuedTemplateView queued{platform_style.get(), MakeView()};
    SerialTaskRunner* pending{queued.pending};
    GuiBlockView* view{queued.view.get()};

    // The first layout holds until the test lets it go; it says when it has started.
    std::mutex mutex;
    std::condition_variable changed;
    bool layout_started{false}, layout_released{false}, handed_over{false};
    view->setLayoutStartHook([&, first = true]() mutable {
        if (!first) return;
        first = false;
        std::unique_lock lock{mutex};
        layout_started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return layout_released; });
    });
    auto first{std::make_shared<node::CBlockTemplate>()};
    first->block = *MakeBlock({three[0]}, 1500, 50 * COIN);
    first->tx_fees = {-1, 1};
    auto second{std::make_shared<node::CBlockTemplate>()};
    second->block = *MakeBlock({three[1], three[2]}, 3231, 50 * COIN);
    second->tx_fees = {-1, 1, 0};
    queued.announce(first);
    std::thread notifications{[&] { pending->flush(); }};
    {
        std::unique_lock lock{mutex};
        changed.wait(lock, [&] { return layout_started; });
    }
    // While the first template is being laid out, the block assembler hands over the next one
    // under the validation lock: it returns at once instead of waiting for the layout. (The wait
    // below only keeps a broken hand-over from hanging the test.)
    std::thread assembler{[&] {
        LOCK(::cs_main);
        queued.announce(second);
        const std::lock_guard lock{mutex};
        handed_over = true;
        changed.notify_all();
    }};
    bool returned;
    {
        std::unique_lock lock{mutex};
        returned = changed.wait_for(lock, std::chrono::seconds{60}, [&] { return handed_over; });
        EXPECT_FALSE(layout_released);
        layout_released = true;
        changed.notify_all();
    }
    EXPECT_TRUE(returned);
    assembler.join();
    notifications.join();
    // Both were laid out, in order, on the notification thread: the second is shown.
    EXPECT_EQ(pending->size(), 0U);
    QApplication::processEvents();
    EXPECT_EQ(view->circleCentres().size(), 2U);
    EXPECT_EQ(view->txLabel()->text(), "2 (2.0 kB)");
}

TEST_F(BlockViewTest, TheTemplateListenerRefusesToRunUnderTheValidationLock)
{
    // Delivered at once on the announcing thread: the listener's check stops it there.
    const auto announce_under_lock{[this] {
        SignalsNode node;
        ClientModel model{node, nullptr, platform_style.get()};
        auto view{MakeView()};
        view->setClientModel(&model);
        auto announced{std::make_shared<node::CBlockTemplate>()};
        announced->block = *MakeBlock({three[1]}, 1500, 50 * COIN);
        std::thread assembler{[&] {
            LOCK(::cs_main);
            node.node_context.validation_signals->NewBlockTemplate(announced);
        }};
        assembler.join();
    }};
    EXPECT_DEATH_IF_SUPPORTED(announce_under_lock(), "cs_main");
}

TEST_F(BlockViewTest, CloseDeletesAndStopUnregisters)
{
    SignalsNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    auto model{std::make_unique<ClientModel>(node, nullptr, style.get())};

    QPointer<GuiBlockView> closed{new GuiBlockView(platform_style.get(), network_style.get())};
    closed->setClientModel(model.get());
    EXPECT_TRUE(closed->listening());
    EXPECT_EQ(closed->chooser()->count(), 3);
    closed->show();
    closed->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());

    QPointer<GuiBlockView> open{new GuiBlockView(platform_style.get(), network_style.get())};
    open->setClientModel(model.get());
    open->show();
    // A template announced now reaches nobody that is gone; the open view stores it off the GUI thread.
    auto announced{std::make_shared<node::CBlockTemplate>()};
    announced->block = *MakeBlock({three[0]}, 1500, 50 * COIN);
    announced->tx_fees = {-1, 1};
    std::thread notifier{[&] { node.node_context.validation_signals->NewBlockTemplate(announced); }};
    notifier.join();
    QApplication::processEvents();

    // The model stops (shutdown): the view lets go of the node at once and goes.
    model->stop();
    EXPECT_FALSE(open.isNull() ? false : open->listening());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(open.isNull());
    model.reset();
    // Nothing is registered any more: a delivery reaches no deleted window.
    std::thread late{[&] { node.node_context.validation_signals->NewBlockTemplate(announced); }};
    late.join();
}

TEST_F(BlockViewTest, FeeLineFollowsTheDisplayUnitAtOnce)
{
    SignalsNode node;
    OptionsModel options{node};
    ClientModel model{node, &options, platform_style.get()};
    auto view{MakeView()};
    view->setClientModel(&model);
    // The coinbase claims half a coin over the subsidy.
    view->showBlock(MakeBlock(three, 4000, 50 * COIN + COIN / 2), 50 * COIN);
    QApplication::processEvents();
    EXPECT_EQ(view->feeLabel()->text(), "0.50000000 VSR");
    options.changeDisplayUnit(QVariant::fromValue(VessaroUnit::mVSR));
    EXPECT_EQ(view->feeLabel()->text(), "500.00000 mVSR");
    EXPECT_EQ(view->feeLabel()->font().family(), options.moneyFontForUnit(VessaroUnit::mVSR).family());
    // Detached, the view no longer hears the options.
    view->setClientModel(nullptr);
    options.changeDisplayUnit(QVariant::fromValue(VessaroUnit::VSR));
    EXPECT_EQ(view->feeLabel()->text(), "500.00000 mVSR");
    model.stop();
}

TEST_F(BlockViewTest, ScreenshotOfABlock)
{
    std::vector<CTransactionRef> txs;
    uint64_t total{200};
    for (uint32_t i = 0; i < 300; ++i) {
        txs.push_back(SizedTransaction(200 + (i * 7919) % 900, i));
        total += txs.back()->ComputeTotalSize();
    }
    auto view{MakeView()};
    view->show();
    view->showBlock(MakeBlock(txs, total + 400, 51 * COIN), 50 * COIN);
    QApplication::processEvents();
    QTest::qWait(50);
    const QImage picture{view->grab().toImage()};
    SaveArtifact(picture, "block_view.png");

    // The picture: the value lines, and the circles filled in the view's colour where the scene put them.
    EXPECT_EQ(view->txLabel()->text(), QString("300 (%1 kB)").arg((total - 200) / 1000.0, 0, 'f', 1));
    EXPECT_EQ(view->feeLabel()->text(), "1.00000000 VSR");
    const QStringList texts{VisibleTexts(view.get())};
    EXPECT_TRUE(texts.contains("Displayed block: ")) << texts.join("|").toStdString();
    auto* graphics{view->findChild<QGraphicsView*>()};
    ASSERT_TRUE(graphics);
    size_t filled{0};
    const std::map<uint256, QPointF> centres{view->circleCentres()};
    ASSERT_EQ(centres.size(), 300U);
    for (const auto& [id, centre] : centres) {
        const QPoint on_screen{graphics->mapFromScene(centre)};
        if (!graphics->viewport()->rect().contains(on_screen)) continue;
        const QColor pixel{PixelOf(picture, view.get(), graphics->viewport(), on_screen)};
        if (pixel == view->fillColor()) ++filled;
    }
    // Every circle's centre shows the fill (a few tiny circles may be covered by their outline).
    EXPECT_GE(filled, 290U);
    // Above the highest circle the scene is empty: the background shows there.
    const QColor background{PixelOf(picture, view.get(), graphics->viewport(), QPoint(2, 2))};
    EXPECT_NE(background, view->fillColor());
}

TEST_F(BlockViewTest, ThePictureIsRefittedToTheWindow)
{
    std::vector<CTransactionRef> txs;
    uint64_t total{200};
    for (uint32_t i = 0; i < 60; ++i) {
        txs.push_back(SizedTransaction(200 + (i * 7919) % 900, i));
        total += txs.back()->ComputeTotalSize();
    }
    auto view{MakeView()};
    view->show();
    view->showBlock(MakeBlock(txs, total + 400, 50 * COIN), 50 * COIN);
    QApplication::processEvents();
    auto* graphics{view->findChild<QGraphicsView*>()};
    ASSERT_TRUE(graphics);
    for (const QSize size : {QSize(300, 300), QSize(900, 500), QSize(500, 900)}) {
        view->resize(size);
        QApplication::processEvents();
        // The whole scene shows, touching the viewport on one axis at least.
        const QRect shown{graphics->mapFromScene(graphics->sceneRect()).boundingRect()};
        const QRect viewport{graphics->viewport()->rect()};
        EXPECT_TRUE(viewport.adjusted(-1, -1, 1, 1).contains(shown)) << size.width() << "x" << size.height();
        EXPECT_TRUE(std::abs(shown.width() - viewport.width()) <= 4 || std::abs(shown.height() - viewport.height()) <= 4)
            << size.width() << "x" << size.height();
    }
}
} // namespace
