// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/blockview.h>

#include <addresstype.h>
#include <chain.h>
#include <interfaces/node.h>
#include <key_io.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <node/miner.h>
#include <qt/blockviewlayout.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/networkstyle.h>
#include <qt/optionsmodel.h>
#include <qt/threadhandoffs.h>
#include <qt/vessarounits.h>
#include <serialize.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <validation.h>

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGraphicsEllipseItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPen>
#include <QThread>
#include <QToolTip>
#include <QVBoxLayout>

#include <climits>

namespace {
// Draws the transactions of a block or block template as packed circles in a dialog, and redraws
// them as the node announces new ones. A choice in the combo box or a validation signal leads to
// showBlock or showTemplate, which compute a layout on the calling thread. That layout is then
// queued to the GUI thread, where updateSceneInit applies it to the scene items and updateScene
// moves them on timer ticks. Both threads share the circles, the layout and the shown block or
// template under the view's m_mutex. The listener's own lock is taken before that one.
ChainstateManager* Chainman(ClientModel* model)
{
    if (!model) return nullptr;
    node::NodeContext* context{model->node().context()};
    return context ? context->chainman.get() : nullptr;
}

// The newly created amount a block may claim at this height; showBlock subtracts it from the
// coinbase outputs to get the fees.
CAmount Subsidy(const ChainstateManager& chainman, int height)
{
    return CalculateBlockSubsidy(height, chainman.GetConsensus());
}

} // namespace

ScalingGraphicsView::ScalingGraphicsView(QGraphicsScene* scene, GuiBlockView* block_view)
    : QGraphicsView(scene), m_block_view{block_view}
{
}

// Builds rich text: the surrounding qt tag makes the tooltip render the line breaks and the
// indented output list. Outputs are numbered from 1, and a script that yields no destination is
// listed as unknown instead of being left out.
QString ScalingGraphicsView::transactionTip(const CTransaction& tx, const OptionsModel* options)
{
    const auto [unit, font]{AmountDisplayOf(options)};
    QString text{"<qt>" + QString::fromStdString(tx.GetHash().ToString()) + "<br>"};
    text += "<br>" + tr("Size: %1 bytes").arg(tx.ComputeTotalSize());
    text += "<br>Outputs:<div style=\"margin-left:4ex;margin-top:0;padding-top:0\">";
    QStringList lines;
    int number{0};
    for (const CTxOut& out : tx.vout) {
        OutputDestination dest;
        const QString address{ScriptToDestination(out.scriptPubKey, dest)
                                  ? GUIUtil::EscapeHtml(QString::fromStdString(DestinationToAddress(dest)))
                                  : tr("(unknown)")};
        lines << tr("#%1: %2 to %3").arg(++number).arg(VessaroUnits::formatAmountHtmlWithUnit(font, unit, out.nValue), address);
    }
    text += lines.join("<br>") + "</div></qt>";
    return text;
}

// Finds the transaction under the cursor through data slot 0 of the item, which updateSceneInit
// fills when it creates a circle. Moves arrive without a pressed button only because the window
// turns mouse tracking on.
void ScalingGraphicsView::mouseMoveEvent(QMouseEvent* event)
{
    QGraphicsItem* item{itemAt(event->pos())};
    const QVariant data{item ? item->data(0) : QVariant{}};
    if (!data.canConvert<CTransactionRef>() || !data.value<CTransactionRef>()) {
        // An empty text hides the tooltip left from the circle the cursor was on before.
        QToolTip::showText(event->globalPos(), QString{});
        return;
    }
    const ClientModel* model{m_block_view ? m_block_view->clientModel() : nullptr};
    const QString tip{transactionTip(*data.value<CTransactionRef>(), model ? model->optionsModel() : nullptr)};
    // The huge duration keeps the tip up for as long as the cursor rests on the circle.
    QToolTip::showText(event->globalPos(), tip, this, QRect{}, INT_MAX);
}

void ScalingGraphicsView::resizeEvent(QResizeEvent* event)
{
    fitInView(sceneRect(), Qt::KeepAspectRatio);
    QGraphicsView::resizeEvent(event);
}

bool ScalingGraphicsView::viewportEvent(QEvent* event)
{
    // Reports Qt's own tooltip event as handled, so that the default processing cannot interfere
    // with the tip shown by mouseMoveEvent.
    if (event->type() == QEvent::ToolTip) return true;
    return QGraphicsView::viewportEvent(event);
}

void BlockViewValidationInterface::attach(ValidationSignals* signals)
{
    LOCK(m_signals_mutex);
    m_signals = signals;
}

// Cuts the listener off in two steps and never holds both locks at once. Once it returns, a
// delivery that is still queued finds no view and does nothing. The caller must not hold the
// view's lock: a running delivery may be waiting for that lock while this call waits for the
// delivery.
void BlockViewValidationInterface::detach()
{
    WITH_LOCK(m_signals_mutex, m_signals = nullptr);
    LOCK(m_mutex);
    m_view = nullptr;
}

// Runs on the notification thread and holds the listener's lock to the end, so the view cannot go
// away during the layout. The label of the newest entry is updated for each connected block, the
// drawing only while the view follows the tip.
void BlockViewValidationInterface::BlockConnected(ChainstateRole, const std::shared_ptr<const CBlock>& block, const CBlockIndex* index)
{
    LOCK(m_mutex);
    if (!m_view || !index) return;
    GuiBlockView* view{m_view};
    const int height{index->nHeight};
    // Widgets belong to the GUI thread, so the label change is queued there. View and height are
    // captured by value because the inner call runs after this method may have returned.
    ThreadHandoffs::Post(view, [&] { QMetaObject::invokeMethod(view, [view, height] { view->updateBestBlock(height); }, Qt::QueuedConnection); });
    if (!view->followsTip()) return;
    ChainstateManager* chainman{Assert(Chainman(view->clientModel()), "chainman")};
    if (block) {
        view->showBlock(block, Subsidy(*chainman, height));
        return;
    }
    // Without a block in the notification, the block is read from disk; if that fails, the present
    // drawing stays.
    auto read{std::make_shared<CBlock>()};
    if (chainman->m_blockman.ReadBlockForIndex(*read, *index)) view->showBlock(read, Subsidy(*chainman, height));
}

void BlockViewValidationInterface::NewBlockTemplate(const std::shared_ptr<node::CBlockTemplate>& block_template)
{
    // The block assembler announces with the validation lock held: the template is only handed
    // to the notification thread, without waiting for a layout running there, and laid out
    // there, so that the layout neither holds that lock nor delays the caller.
    ValidationSignals* signals;
    {
        LOCK(m_signals_mutex);
        if (!m_signals || !block_template) return;
        signals = m_signals;
    }
    // The captured shared pointer keeps the listener alive until the queued call has run, even if
    // the view has replaced its listener by then.
    signals->CallFunctionInValidationInterfaceQueue(
        [self = shared_from_this(), block_template] { self->templateOnQueue(block_template); });
}

void BlockViewValidationInterface::templateOnQueue(const std::shared_ptr<node::CBlockTemplate>& block_template)
{
    AssertLockNotHeld(::cs_main);
    LOCK(m_mutex);
    if (!m_view) return;
    // Laid out off the GUI thread too.
    Assert(QThread::currentThread() != m_view->thread());
    m_view->templateAnnounced(block_template);
}

GuiBlockView::GuiBlockView(const PlatformStyle*, const NetworkStyle* network_style, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint)
{
    // Closing deletes the window: the main window keeps no pointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Vessaro Tolvy Zund") + " - " + tr("Block View") + " " + network_style->titleSuffix());
    setWindowIcon(network_style->windowIcon());
    resize(640, 640);
    // The fill colour starts out invalid, so this first call always sets one before a circle can
    // be drawn.
    updateFillColor();

    auto* layout{new QVBoxLayout(this)};
    auto* chooser_row{new QHBoxLayout};
    chooser_row->addWidget(new QLabel(tr("Displayed block: ")));
    m_block_chooser = new QComboBox;
    m_block_chooser->setObjectName("blockChooser");
    chooser_row->addWidget(m_block_chooser, 1);
    layout->addLayout(chooser_row);
    // Connected before the chooser has entries: setClientModel relies on this signal to show the
    // first selection.
    connect(m_block_chooser, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) { selectDisplayedBlock(index); });

    m_scene = new QGraphicsScene(this);
    m_scene->setSceneRect(0, 0, 1, 1);
    m_view = new ScalingGraphicsView(m_scene, this);
    m_view->setObjectName("blockGraphicsView");
    m_view->setMouseTracking(true);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setStyleSheet("QGraphicsView { background: transparent; }");
    m_view->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    layout->addWidget(m_view, 1);
    ScalingGraphicsView* view{m_view};
    // A new layout changes the scene's extent without resizing the widget, so the view has to be
    // refitted here as well as in resizeEvent.
    connect(m_scene, &QGraphicsScene::sceneRectChanged, m_scene, [view](const QRectF& rect) { view->fitInView(rect, Qt::KeepAspectRatio); });

    const auto value_row{[&](const QString& text, QLabel*& value) {
        auto* row{new QHBoxLayout};
        row->addWidget(new QLabel(text));
        value = new QLabel;
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(value, 1);
        layout->addLayout(row);
    }};
    value_row(tr("Transactions"), m_tx_label);
    m_tx_label->setObjectName("txLabel");
    value_row(tr("Txn Fees"), m_fee_label);
    m_fee_label->setObjectName("feeLabel");

    m_timer.setSingleShot(false);
    connect(&m_timer, &QTimer::timeout, this, &GuiBlockView::updateScene);
    m_listener = std::make_shared<BlockViewValidationInterface>(this);
}

// setClientModel unregisters the listener if there is a model. The second detach is for the
// listener held afterwards, which still points to this window: either the fresh one from
// detachListener or one that was never registered.
GuiBlockView::~GuiBlockView()
{
    setClientModel(nullptr);
    m_listener->detach();
}

// Unregisters first, so that no new deliveries start, then waits for the running one. A detached
// listener has lost its view for good, so a new one is made for the next model.
void GuiBlockView::detachListener()
{
    if (m_listener_registered && m_signals) m_signals->UnregisterSharedValidationInterface(m_listener);
    m_listener_registered = false;
    m_signals = nullptr;
    // Waits for a delivery that is using this window.
    m_listener->detach();
    m_listener = std::make_shared<BlockViewValidationInterface>(this);
}

// Moves the window from one model to another, or to none with null. The old listener is detached
// while m_client_model still holds the old model, because a running delivery reads that pointer
// from the notification thread.
void GuiBlockView::setClientModel(ClientModel* model)
{
    if (m_client_model) {
        detachListener();
        disconnect(m_client_model, nullptr, this, nullptr);
        // The options model is a separate sender, so disconnecting from the client model does not
        // cover it.
        if (OptionsModel* options{m_client_model->optionsModel()}) {
            disconnect(options, &OptionsModel::displayUnitChanged, this, &GuiBlockView::updateDisplayUnit);
        }
    }
    m_client_model = model;
    if (!model) return;
    if (OptionsModel* options{model->optionsModel()}) {
        connect(options, &OptionsModel::displayUnitChanged, this, &GuiBlockView::updateDisplayUnit);
    }
    // A stopped model belongs to a node that shuts down: let go of it at once and close.
    connect(model, &ClientModel::stopped, this, [this] {
        setClientModel(nullptr);
        close();
    });
    updateDisplayUnit();

    // Filled only for the first model. Adding the first item to the empty chooser already selects
    // it and runs selectDisplayedBlock with the template entry; setting index 1 then switches to
    // the newest block. Both need m_client_model to be set by now.
    if (m_block_chooser->count() == 0) {
        m_block_chooser->addItem(tr("This node's preferred block template"), TEMPLATE_ENTRY);
        m_block_chooser->addItem(QString{}, NEWEST_ENTRY);
        m_block_chooser->addItem(tr("Specific block"), SPECIFIC_ENTRY);
        m_block_chooser->setCurrentIndex(1);
    }
    if (ChainstateManager* chainman{Chainman(model)}) {
        const int height{WITH_LOCK(cs_main, return chainman->ActiveChain().Height())};
        updateBestBlock(height);
    }
    node::NodeContext* context{model->node().context()};
    if (context && context->validation_signals) {
        m_signals = context->validation_signals.get();
        // Attached before registering, since NewBlockTemplate drops a template when it has no
        // signals to queue it on.
        m_listener->attach(m_signals);
        m_signals->RegisterSharedValidationInterface(m_listener);
        m_listener_registered = true;
    }
}

// Removing the current item can make another one current, which runs selectDisplayedBlock again
// from inside this call. Callers therefore clear the scene and show their message first and do
// nothing afterwards.
void GuiBlockView::removeCurrentEntry()
{
    m_block_chooser->removeItem(m_block_chooser->currentIndex());
}

// Handles the three fixed entries by their item data and takes other entries as text typed by the
// user. Typed entries carry no data, so toInt gives 0, which matches none of the negative
// constants.
void GuiBlockView::selectDisplayedBlock(int index)
{
    // Reset on each selection, so that connected blocks stop replacing the drawing unless the
    // newest entry is chosen again below.
    m_follow_tip = false;
    const int data{m_block_chooser->itemData(index).toInt()};
    if (data == TEMPLATE_ENTRY) {
        m_block_chooser->setEditable(false);
        std::shared_ptr<node::CBlockTemplate> block_template{WITH_LOCK(m_mutex, return m_template)};
        if (block_template) {
            showTemplate(block_template);
        } else {
            // With no block and no template left, the next announced template is shown at once by
            // templateAnnounced.
            clearScene();
        }
        return;
    }
    ChainstateManager* chainman{Chainman(m_client_model)};
    if (!chainman) {
        clearScene();
        return;
    }
    if (data == NEWEST_ENTRY) {
        m_follow_tip = true;
        const CBlockIndex* tip{WITH_LOCK(cs_main, return chainman->ActiveChain().Tip())};
        if (!tip) {
            clearScene();
            return;
        }
        showBlockIndex(tip);
        return;
    }
    if (data == SPECIFIC_ENTRY) {
        // Opens the text field and leaves the drawing as it is. Confirming a text adds it as a new
        // entry and selects it, which brings control back here with the text to look up.
        m_block_chooser->setEditable(true);
        m_block_chooser->clearEditText();
        return;
    }
    const std::string text{m_block_chooser->itemText(index).toStdString()};
    const CBlockIndex* entry{nullptr};
    // Exactly 64 hex digits are taken as a block hash, anything else as a decimal height. A hash
    // can find a block outside the active chain; a height must lie between 0 and the tip, so with
    // a tip at 100, 100 is found and 101 is rejected.
    if (text.size() == 64 && IsHexString(text)) {
        uint256 hash;
        hash.SetHexLenient(text);
        entry = WITH_LOCK(cs_main, return chainman->m_blockman.LookupBlockIndex(hash));
    } else if (const auto height{ParseIntegral<int32_t>(text)}) {
        LOCK(cs_main);
        if (*height >= 0 && *height <= chainman->ActiveChain().Height()) entry = chainman->ActiveChain().At(*height);
    }
    if (!entry) {
        clearScene();
        QMessageBox::critical(this, tr("Invalid block"), "\"" + QString::fromStdString(text) + "\"" + tr(" is not a valid block height or hash!"),
                              QMessageBox::Ok);
        removeCurrentEntry();
        return;
    }
    showBlockIndex(entry);
}

// Reads the block from disk and shows it; on failure it tells a pruned block from an unreadable
// one. The chooser stays editable until a block has loaded, so a failed entry can be followed by
// another try.
void GuiBlockView::showBlockIndex(const CBlockIndex* index)
{
    ChainstateManager& chainman{*Assert(Chainman(m_client_model))};
    auto block{std::make_shared<CBlock>()};
    if (chainman.m_blockman.ReadBlockForIndex(*block, *index) && !block->vtx.empty()) {
        m_block_chooser->setEditable(false);
        showBlock(block, Subsidy(chainman, index->nHeight));
        return;
    }
    clearScene();
    const bool pruned{WITH_LOCK(cs_main, return chainman.m_blockman.IsBlockDataPruned(*index))};
    const QString height{QString::number(index->nHeight)};
    const QString hash{QString::fromStdString(index->GetBlockHash().ToString())};
    if (pruned) {
        QMessageBox::critical(this, tr("Pruned block"), tr("Block %1 (%2) is pruned.").arg(height, hash), QMessageBox::Ok);
    } else {
        QMessageBox::critical(this, tr("Error reading block"), tr("Block %1 (%2) could not be loaded.").arg(height, hash), QMessageBox::Ok);
    }
    removeCurrentEntry();
}

// Shows a block at once, without animation. The block must have a coinbase, whose outputs give the
// fee: outputs of 5,003,000 with a subsidy of 5,000,000 leave 3,000. A coinbase that claims less
// than the subsidy gives a negative value, which updateFeeLabel shows as blank.
void GuiBlockView::showBlock(std::shared_ptr<const CBlock> block, CAmount subsidy)
{
    LOCK(m_mutex);
    Assert(!block->vtx.empty(), "!block->vtx.empty()");
    CAmount claimed{0};
    for (const CTxOut& out : block->vtx[0]->vout) claimed += out.nValue;
    m_block = std::move(block);
    m_fee = claimed - subsidy;
    // Drops the older template, so the template entry later finds only one announced after this
    // block was shown.
    m_template.reset();
    m_layout_pending = true;
    layoutBlock(/*immediate=*/true);
}

void GuiBlockView::showTemplate(std::shared_ptr<node::CBlockTemplate> block_template)
{
    LOCK(m_mutex);
    // Going from a block to a template redraws at once; going from one template to the next
    // animates the difference.
    const bool had_block{m_block != nullptr};
    m_block.reset();
    // The first fee entry belongs to the coinbase and holds the negated total: -3,000 there means
    // fees of 3,000. Without entries, -1 marks the fee as unknown.
    m_fee = block_template->tx_fees.empty() ? -1 : -block_template->tx_fees.front();
    m_template = std::move(block_template);
    m_layout_pending = true;
    layoutBlock(/*immediate=*/had_block);
}

void GuiBlockView::templateAnnounced(std::shared_ptr<node::CBlockTemplate> block_template)
{
    {
        LOCK(m_mutex);
        if (m_block) {
            m_template = std::move(block_template);
            return;
        }
    }
    showTemplate(std::move(block_template));
}

// Computes positions only and leaves the scene items alone, since it may run on the notification
// thread. Circles are kept by witness transaction id, so a transaction present in both the old and
// the new content keeps its item and can move to its new place.
void GuiBlockView::layoutBlock(bool immediate)
{
    if (!m_layout_pending) return;
    if (m_layout_start_hook) m_layout_start_hook();
    // The timer belongs to the GUI thread; a layout elsewhere has it stopped there.
    ThreadHandoffs::Post(&m_timer, [&] { QMetaObject::invokeMethod(&m_timer, &QTimer::stop, QThread::currentThread() == thread() ? Qt::DirectConnection : Qt::QueuedConnection); });
    m_layout_pending = false;
    const std::shared_ptr<const CBlock> block_ref{m_block};
    const std::shared_ptr<node::CBlockTemplate> template_ref{m_template};
    const CBlock* block{block_ref ? block_ref.get() : template_ref ? &template_ref->block : nullptr};
    if (!block) return;

    const bool had_circles{!m_circles.empty()};
    // Marks all circles for removal; placing the transactions below overwrites the mark. Going
    // from A and B to B and C, A keeps 99, B gets a new target and C is added without an item.
    for (auto& [id, circle] : m_circles) circle.target_y = BlockViewCircle::REMOVE_Y;

    m_layout = std::make_unique<BlockViewLayout>();
    BlockViewLayout& layout{*m_layout};
    // The coinbase is not drawn, so it is left out of the count and the total size; the loop below
    // starts at 1 for the same reason.
    layout.tx_count = static_cast<int64_t>(block->vtx.size()) - 1;

    const double half_width{BlockViewHalfWidth(GetSerializeSize(TX_WITH_WITNESS(*block)))};
    std::vector<double> radii;
    std::vector<BlockViewCircle*> circles;
    radii.reserve(block->vtx.size());
    for (size_t i = 1; i < block->vtx.size(); ++i) {
        const CTransaction& tx{*block->vtx[i]};
        // References to map elements stay valid while others are inserted, so they can be kept in
        // the circle list and in the placements.
        BlockViewCircle& circle{m_circles[tx.GetWitnessTxid().ToUint256()]};
        const uint64_t size{tx.ComputeTotalSize()};
        layout.total_size += size;
        const double diameter{circle.item ? circle.item->boundingRect().height() : BlockViewDiameter(size)};
        radii.push_back(diameter * 0.5);
        circles.push_back(&circle);
    }
    const CirclePacking packing{PackBlockCircles(radii, half_width)};
    layout.left = packing.left;
    layout.right = packing.right;
    layout.top = packing.top;
    layout.placements.reserve(radii.size());
    for (size_t i = 0; i < packing.circles.size(); ++i) {
        const PackedCircle& placed{packing.circles[i]};
        circles[i]->target_x = placed.x;
        circles[i]->target_y = placed.y;
        // Packed circle i belongs to transaction i + 1, because the radii were collected without
        // the coinbase.
        layout.placements.push_back({block->vtx[i + 1], placed.x, placed.y, placed.r, *circles[i]});
    }
    // With no earlier circles there is nothing to animate from, so the first layout is placed
    // directly.
    layout.immediate = !had_circles || immediate;
    ThreadHandoffs::Post(this, [&] { QMetaObject::invokeMethod(this, &GuiBlockView::updateSceneInit, Qt::QueuedConnection); });
}

// Applies the latest layout to the scene. If two layouts finish before the first queued call runs,
// that call applies the newer one and the second call finds none; clearScene cancels a waiting
// layout in the same way.
void GuiBlockView::updateSceneInit()
{
    LOCK(m_mutex);
    if (!m_layout) return;
    const BlockViewLayout& layout{*m_layout};
    m_tx_label->setText(tr("%1 (%2)").arg(layout.tx_count).arg(tr("%1 kB").arg(layout.total_size / 1000.0, 0, 'f', 1)));
    updateFeeLabel(m_fee);

    for (const BlockViewPlacement& placement : layout.placements) {
        BlockViewCircle& circle{placement.circle};
        if (!circle.item) {
            const double r{placement.r};
            QPen pen{palette().brush(QPalette::Window), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin};
            circle.item = m_scene->addEllipse(0, 0, 2 * r, 2 * r, pen, Qt::NoBrush);
            circle.item->setData(0, QVariant::fromValue(placement.tx));
            circle.item->setBrush(QBrush{m_fill_color});
            // In an animated layout, a new item is parked at the marker height, and the loop below
            // recognises it by that value.
            circle.item->setPos(placement.x - r, layout.immediate ? placement.y - r : BlockViewCircle::REMOVE_Y);
        } else if (layout.immediate) {
            const QRectF bounds{circle.item->boundingRect()};
            circle.item->setPos(circle.target_x - bounds.width() / 2, circle.target_y - bounds.height() / 2);
        }
    }
    for (auto it = m_circles.begin(); it != m_circles.end();) {
        BlockViewCircle& circle{it->second};
        if (circle.target_y == BlockViewCircle::REMOVE_Y) {
            // The item may still be null if a newer layout dropped the transaction before its
            // circle was ever drawn. Deleting an item also takes it out of the scene.
            delete circle.item;
            it = m_circles.erase(it);
            continue;
        }
        if (circle.item && circle.item->pos().y() == BlockViewCircle::REMOVE_Y) {
            // New circles start just above the visible area and drop in: with a top of -300 and an
            // item height of 20, y becomes -320.
            circle.item->setY(layout.top - circle.item->boundingRect().height());
        }
        ++it;
    }
    // The bottom line is y = 0 and the packing grows to negative y, so a top of -300 gives a
    // height of 300.
    m_scene->setSceneRect(layout.left, layout.top, layout.right - layout.left, -layout.top);
    if (!layout.immediate) {
        // The first step runs right away and the timer runs the rest, one every 100 ms.
        m_animation_steps = ANIMATION_STEPS;
        updateScene();
        m_timer.start(ANIMATION_INTERVAL_MS);
    }
    // The placements refer to elements of m_circles, so the layout must not outlive this use of
    // them.
    m_layout.reset();
}

// Moves each circle one step towards its target and stops the timer once all have arrived or no
// steps are left.
void GuiBlockView::updateScene()
{
    LOCK(m_mutex);
    bool all_arrived{true};
    const QRectF scene_rect{m_scene->sceneRect()};
    for (auto it = m_circles.begin(); it != m_circles.end() && m_animation_steps > 0;) {
        BlockViewCircle& circle{it->second};
        if (!circle.item) {
            ++it;
            continue;
        }
        const double h{circle.item->boundingRect().width() / 2};
        const QPointF current{circle.item->pos() + QPointF{h, h}};
        const QPointF target{circle.target_x, circle.target_y};
        // QPointF compares fuzzily, coordinate by coordinate.
        if (current == target) {
            ++it;
            continue;
        }
        // Dividing by the steps left gives equal moves: a distance of 40 is covered as 40/4, 30/3,
        // 20/2 and 10/1. A coordinate closer than 4 to its target snaps to it, so a distance of 12
        // ends after three steps, when only 3 remain.
        QPointF next{current + (target - current) / m_animation_steps};
        if (std::abs(next.x() - target.x()) < 4) next.setX(target.x());
        if (std::abs(next.y() - target.y()) < 4) next.setY(target.y());
        circle.item->setPos(next - QPointF{h, h});
        if (next == target) {
            // A circle that has arrived above the scene or below the bottom line is gone from view
            // and is deleted. A target of 99 with a half width of 10 qualifies, since 89 is
            // greater than 0.
            if (target.y() + h < scene_rect.top() || target.y() - h > 0) {
                delete circle.item;
                it = m_circles.erase(it);
                continue;
            }
        } else {
            all_arrived = false;
        }
        ++it;
    }
    if (m_animation_steps > 0) --m_animation_steps;
    if (all_arrived) m_timer.stop();
}

// Empties the window. The layout goes before the circles because its placements refer to them. A
// running timer needs no stop here: its next tick finds no circles and stops it.
void GuiBlockView::clearScene()
{
    LOCK(m_mutex);
    m_fee = -1;
    m_tx_label->clear();
    m_fee_label->clear();
    m_block.reset();
    m_template.reset();
    m_layout.reset();
    for (auto& [id, circle] : m_circles) delete circle.item;
    m_circles.clear();
}

// Picks a light blue on a dark background and a dark blue on a light one, and recolours the
// existing circles only if the choice has changed.
void GuiBlockView::updateFillColor()
{
    const QColor fill{GUIUtil::IsColorDark(palette().color(backgroundRole())) ? QColor{137, 170, 255} : QColor{2, 61, 204}};
    if (fill == m_fill_color) return;
    m_fill_color = fill;
    LOCK(m_mutex);
    for (auto& [id, circle] : m_circles) {
        if (circle.item) circle.item->setBrush(QBrush{m_fill_color});
    }
}

// A negative fee means unknown and leaves the label blank, while a fee of 0 is shown as an amount.
void GuiBlockView::updateFeeLabel(CAmount fee)
{
    if (fee < 0) {
        m_fee_label->clear();
        return;
    }
    const auto [unit, font]{AmountDisplayOf(m_client_model ? m_client_model->optionsModel() : nullptr)};
    m_fee_label->setFont(font);
    m_fee_label->setText(VessaroUnits::formatAmountWithUnit(unit, fee));
}

// Formats the stored fee again in the new unit; the layout does not depend on the unit and stays.
void GuiBlockView::updateDisplayUnit()
{
    updateFeeLabel(WITH_LOCK(m_mutex, return m_fee));
}

void GuiBlockView::updateBestBlock(int height)
{
    // Index 1 is the newest entry as added by setClientModel; the chooser is still empty before
    // the first model is set.
    if (m_block_chooser->count() > 1) m_block_chooser->setItemText(1, tr("Newest block (%1)").arg(height));
}

std::map<uint256, QPointF> GuiBlockView::circleCentres()
{
    LOCK(m_mutex);
    std::map<uint256, QPointF> centres;
    for (const auto& [id, circle] : m_circles) {
        // Circles whose layout has not been applied yet have no item and are left out.
        if (circle.item) centres.emplace(id, circle.item->pos() + circle.item->rect().center());
    }
    return centres;
}

void GuiBlockView::changeEvent(QEvent* event)
{
    // A palette change, such as a switch between light and dark themes, can turn the background
    // dark or light, so the fill colour is chosen again.
    if (event->type() == QEvent::PaletteChange) updateFillColor();
    QDialog::changeEvent(event);
}
