// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_BLOCKVIEW_H
#define VESSARO_QT_BLOCKVIEW_H

#include <consensus/amount.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <sync.h>
#include <uint256.h>
#include <validationinterface.h>

#include <QColor>
#include <QDialog>
#include <QGraphicsView>
#include <QTimer>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class ClientModel;
class GuiBlockView;
class NetworkStyle;
class OptionsModel;
class PlatformStyle;
class QComboBox;
class QGraphicsEllipseItem;
class QGraphicsScene;
class QLabel;
namespace node {
struct CBlockTemplate;
} // namespace node

Q_DECLARE_METATYPE(CTransactionRef)

/** One transaction's circle: its scene item (none until a layout is applied) and where it goes. */
struct BlockViewCircle {
    //! A target y of this value marks the circle for removal (it lies below the bottom line).
    static constexpr double REMOVE_Y{99};
    QGraphicsEllipseItem* item{nullptr};
    double target_x{0};
    double target_y{0};
};

/** One placed transaction of a layout. */
struct BlockViewPlacement {
    CTransactionRef tx;
    double x;
    double y;
    double r;
    BlockViewCircle& circle;
};

/** The result of one layout, applied to the scene on the GUI thread. */
struct BlockViewLayout {
    std::vector<BlockViewPlacement> placements;
    double left{0};
    double right{0};
    double top{0};
    bool immediate{false};
    int64_t tx_count{0};
    uint64_t total_size{0};
};

/** The graphics view of the block view: always shows the whole scene, and the tooltips of circles. */
class ScalingGraphicsView : public QGraphicsView
{
    Q_OBJECT

public:
    ScalingGraphicsView(QGraphicsScene* scene, GuiBlockView* block_view);
    //! The tooltip text of a transaction's circle.
    /** Amounts in the options' display unit and money font; the base unit without options. */
    static QString transactionTip(const CTransaction& tx, const OptionsModel* options = nullptr);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    GuiBlockView* const m_block_view;
};

/**
 * The block view's listener on the validation signals. Registered as a shared listener, so the
 * dispatcher keeps it alive while a delivery runs; the view detaches it before it goes, and a
 * detach waits for a delivery that is using the view.
 */
class BlockViewValidationInterface final : public CValidationInterface,
                                           public std::enable_shared_from_this<BlockViewValidationInterface>
{
public:
    explicit BlockViewValidationInterface(GuiBlockView* view) : m_view{view} {}
    //! The signals it is registered with: their notification queue takes the templates.
    void attach(ValidationSignals* signals);
    void detach();

    void BlockConnected(ChainstateRole role, const std::shared_ptr<const CBlock>& block, const CBlockIndex* index) override
       ;
    void NewBlockTemplate(const std::shared_ptr<node::CBlockTemplate>& block_template) override;

private:
    //! On the notification thread, which never holds the validation lock.
    void templateOnQueue(const std::shared_ptr<node::CBlockTemplate>& block_template);

    //! Held by a delivery for as long as it uses the view (a whole layout); a detach waits for it.
    Mutex m_mutex;
    GuiBlockView* m_view GUARDED_BY(m_mutex);
    //! Held only to read or change where templates are handed over: the block assembler takes it
    //! with the validation lock held, so it is never held across a layout.
    Mutex m_signals_mutex;
    ValidationSignals* m_signals GUARDED_BY(m_signals_mutex){nullptr};
};

/**
 * A window that draws the transactions of one block, or of the node's block template, as circles
 * whose areas are the transactions' sizes, packed upwards from a bottom line. It deletes itself when
 * closed and lets go of the node as soon as its client model stops.
 */
class GuiBlockView : public QDialog
{
    Q_OBJECT

public:
    //! Chooser data of the three fixed entries.
    static constexpr int TEMPLATE_ENTRY{-3};
    static constexpr int NEWEST_ENTRY{-2};
    static constexpr int SPECIFIC_ENTRY{-1};
    static constexpr int ANIMATION_STEPS{4};
    static constexpr int ANIMATION_INTERVAL_MS{100};

    GuiBlockView(const PlatformStyle* platform_style, const NetworkStyle* network_style, QWidget* parent = nullptr);
    ~GuiBlockView() override;

    void setClientModel(ClientModel* model);
    ClientModel* clientModel() const { return m_client_model; }

    void showBlock(std::shared_ptr<const CBlock> block, CAmount subsidy);
    void showTemplate(std::shared_ptr<node::CBlockTemplate> block_template);
    //! Stores a template announced while a block is displayed; shows it otherwise.
    void templateAnnounced(std::shared_ptr<node::CBlockTemplate> block_template);
    void clearScene();
    void updateFillColor();
    void updateFeeLabel(CAmount fee);
    void selectDisplayedBlock(int index);
    bool followsTip() const { return m_follow_tip; }

    // For the views and tests.
    QComboBox* chooser() const { return m_block_chooser; }
    QGraphicsScene* scene() const { return m_scene; }
    QLabel* txLabel() const { return m_tx_label; }
    QLabel* feeLabel() const { return m_fee_label; }
    QColor fillColor() const { return m_fill_color; }
    QTimer* animationTimer() { return &m_timer; }
    bool listening() const { return m_listener_registered; }
    //! Runs at the start of every layout, on the thread that lays out, with the view lock held.
    void setLayoutStartHook(std::function<void()> hook)
    {
        LOCK(m_mutex);
        m_layout_start_hook = std::move(hook);
    }
    //! The circles' geometric centres by witness transaction id, as their items now stand.
    std::map<uint256, QPointF> circleCentres();

public Q_SLOTS:
    void updateDisplayUnit();
    void updateSceneInit();
    //! One animation step; also run by updateSceneInit with the view lock held (it is recursive).
    void updateScene();
    void updateBestBlock(int height);

protected:
    void changeEvent(QEvent* event) override;

private:
    void layoutBlock(bool immediate) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    void showBlockIndex(const CBlockIndex* index);
    void detachListener();
    void removeCurrentEntry();

    RecursiveMutex m_mutex;
    std::map<uint256, BlockViewCircle> m_circles GUARDED_BY(m_mutex);
    std::unique_ptr<BlockViewLayout> m_layout GUARDED_BY(m_mutex);
    QGraphicsScene* m_scene{nullptr};
    ScalingGraphicsView* m_view{nullptr};
    QTimer m_timer;
    unsigned int m_animation_steps{0};
    QComboBox* m_block_chooser{nullptr};
    QLabel* m_tx_label{nullptr};
    QLabel* m_fee_label{nullptr};
    QColor m_fill_color;
    std::shared_ptr<BlockViewValidationInterface> m_listener;
    ValidationSignals* m_signals{nullptr};
    bool m_listener_registered{false};
    ClientModel* m_client_model{nullptr};
    bool m_layout_pending GUARDED_BY(m_mutex){false};
    CAmount m_fee GUARDED_BY(m_mutex){-1};
    std::shared_ptr<node::CBlockTemplate> m_template GUARDED_BY(m_mutex);
    std::shared_ptr<const CBlock> m_block GUARDED_BY(m_mutex);
    std::atomic<bool> m_follow_tip{false};
    std::function<void()> m_layout_start_hook GUARDED_BY(m_mutex);
};

#endif // VESSARO_QT_BLOCKVIEW_H
