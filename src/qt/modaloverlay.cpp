// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/modaloverlay.h>

#include <chainparams.h>
#include <qt/guiutil.h>

#include <QEasingCurve>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {
// Covers its parent with a panel that slides up from below while the node catches up, and slides
// back down when hidden. updateTipProgress turns successive tip reports into a speed and a time
// left, while updateBestHeader supplies the header height and time from which the missing blocks
// are worked out. Both write into labels looked up by object name, so the names given in the
// constructor must match those used in the updates. An event filter keeps the panel's geometry in
// step with the parent, and layerUp together with m_dismissed_by_user decides whether a requested
// slide takes place.
constexpr const char* PRODUCT_NAME{"Vessaro Tolvy Zund"};

// Callers divide by this result, so a spacing of zero or less in the chain parameters is turned
// into 1.
int64_t TargetSpacing()
{
    const int64_t spacing{CurrentChainParams().GetConsensus().nTargetSpacing};
    return spacing > 0 ? spacing : 1;
}

// The label starts without a parent; the layout it is put into hands it to the content widget,
// which then owns it and makes it reachable for field().
QLabel* CaptionLabel(const char* name, const QString& caption)
{
    auto* label{new QLabel(caption)};
    label->setObjectName(name);
    QFont bold{label->font()};
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

QLabel* ValueLabel(const char* name, const QString& value)
{
    auto* label{new QLabel(value)};
    label->setObjectName(name);
    return label;
}

void AddRow(QFormLayout* form, const char* caption_name, const QString& caption, const char* value_name, const QString& value)
{
    form->addRow(CaptionLabel(caption_name, caption), ValueLabel(value_name, value));
}
} // namespace

// At height 300 with an estimate of 700 the total is 1000 and the result 300. The sum is tested
// before the division because a negative estimate can bring it down to zero. Working in 64 bits
// keeps height * 1000 from overflowing for any height that fits an int.
int64_t HeaderSyncPermille(int64_t height, int64_t estimate)
{
    if (height == 0) return 0;
    const int64_t total{height + estimate};
    if (total <= 0) return 0;
    return height * 1000 / total;
}

// The widgets are built before the event filters are installed, because eventFilter compares
// against m_close_button, which has no value until then. The panel ends up invisible with layerUp
// false and waits for slideLayer.
ModalOverlay::ModalOverlay(bool enable_wallet, const PlatformStyle* platform_style, QWidget* parent)
    : QWidget{parent}, slideAnimation{this, "pos"}, m_platform_style{platform_style},
      m_clock{[] { return QDateTime::currentDateTime(); }}
{
    setObjectName("ModalOverlay");
    setWindowTitle(tr("Form"));
    resize(640, 385);
    auto* outer{new QVBoxLayout(this)};
    outer->setObjectName("verticalLayout");
    outer->setContentsMargins(0, 0, 0, 0);
    m_bg_widget = new QWidget(this);
    m_bg_widget->setObjectName("bgWidget");
    outer->addWidget(m_bg_widget);
    auto* main_layout{new QVBoxLayout(m_bg_widget)};
    main_layout->setObjectName("verticalLayoutMain");
    main_layout->setContentsMargins(60, 60, 60, 60);
    m_content_widget = new QWidget(m_bg_widget);
    m_content_widget->setObjectName("contentWidget");
    main_layout->addWidget(m_content_widget);
    auto* sub{new QVBoxLayout(m_content_widget)};
    sub->setObjectName("verticalLayoutSub");
    sub->setContentsMargins(10, 10, 10, 10);

    auto* icon_text{new QHBoxLayout};
    icon_text->setObjectName("horizontalLayoutIconText");
    icon_text->setContentsMargins(0, 20, 0, 0);
    auto* icon_column{new QVBoxLayout};
    icon_column->setObjectName("verticalLayoutIcon");
    icon_column->setContentsMargins(25, 0, 25, 0);
    auto* warning_icon{new GUIUtil::ThemedLabel(m_platform_style)};
    warning_icon->setThemedIcon(":/icons/warning", 48, 48);
    icon_column->addWidget(warning_icon);
    icon_column->addStretch();
    icon_text->addLayout(icon_column);
    auto* info_column{new QVBoxLayout};
    info_column->setObjectName("verticalLayoutInfoText");
    m_info_text = new QLabel(tr("Recent transactions may not yet be visible, and therefore your wallet's balance might be incorrect. "
                                "This information will be correct once your wallet has finished synchronizing with the vessaro "
                                "network, as detailed below."));
    m_info_text->setObjectName("infoText");
    m_info_text->setTextFormat(Qt::RichText);
    m_info_text->setWordWrap(true);
    m_info_text_strong = new QLabel(
        tr("Attempting to spend vessaros that are affected by not-yet-displayed transactions will not be accepted by the network."));
    m_info_text_strong->setObjectName("infoTextStrong");
    QFont bold{m_info_text_strong->font()};
    bold.setBold(true);
    m_info_text_strong->setFont(bold);
    m_info_text_strong->setTextFormat(Qt::RichText);
    m_info_text_strong->setWordWrap(true);
    info_column->addWidget(m_info_text);
    info_column->addWidget(m_info_text_strong);
    icon_text->addLayout(info_column);
    sub->addLayout(icon_text);

    auto* form{new QFormLayout};
    form->setObjectName("formLayout");
    form->setContentsMargins(0, 10, 0, 0);
    AddRow(form, "labelNumberOfBlocksLeft", tr("Number of blocks left"), "numberOfBlocksLeft", tr("Unknown…"));
    AddRow(form, "labelLastBlockTime", tr("Last block time"), "newestBlockDate", tr("Unknown…"));
    auto* sync_row{new QHBoxLayout};
    sync_row->setObjectName("horizontalLayoutSync");
    // This value sits in a nested row layout, yet field() still finds it: the lookup follows
    // parent widgets and names, not layouts.
    sync_row->addWidget(ValueLabel("percentageProgress", "~"));
    form->addRow(CaptionLabel("labelSyncDone", tr("Progress")), sync_row);
    AddRow(form, "labelProgressIncrease", tr("Progress increase per hour"), "progressIncreasePerH", tr("calculating…"));
    AddRow(form, "labelEstimatedTimeLeft", tr("Estimated time left until synced"), "expectedTimeLeft", tr("calculating…"));
    sub->addLayout(form);

    auto* buttons{new QHBoxLayout};
    buttons->setObjectName("horizontalLayoutButtons");
    buttons->setContentsMargins(0, 10, 0, 0);
    buttons->addStretch();
    m_close_button = new QPushButton(tr("Hide"));
    m_close_button->setObjectName("closeButton");
    m_close_button->setShortcut(QKeySequence(Qt::Key_Escape));
    m_close_button->setFocusPolicy(Qt::StrongFocus);
    m_close_button->setDefault(true);
    buttons->addWidget(m_close_button);
    sub->addLayout(buttons);

    connect(m_close_button, &QPushButton::clicked, this, &ModalOverlay::closeClicked);
    if (parent) {
        parent->installEventFilter(this);
        raise();
    }
    // The button is filtered as well as the parent, so that eventFilter learns when it loses the
    // focus.
    m_close_button->installEventFilter(this);
    progressSamples.clear();
    setVisible(false);
    // Without a wallet there is no balance to warn about, so the first text is hidden and the bold
    // label carries a general syncing message instead.
    if (!enable_wallet) {
        m_info_text->setVisible(false);
        m_info_text_strong->setText(tr("%1 is currently syncing.  It will download headers and blocks from peers and validate them "
                                       "until reaching the tip of the block chain.")
                                        .arg(PRODUCT_NAME));
    }
    slideAnimation.setDuration(300);
    slideAnimation.setEasingCurve(QEasingCurve::OutQuad);
    applyPaletteColours();
}

// Searches all descendants by object name and gives null for an unknown one. The update methods
// use the result unchecked, so a label renamed in the constructor must be renamed there too.
QLabel* ModalOverlay::field(const char* object_name) const
{
    return findChild<QLabel*>(object_name);
}

bool ModalOverlay::eventFilter(QObject* obj, QEvent* ev)
{
    if (obj == parent()) {
        if (ev->type() == QEvent::Resize) {
            const QSize size{static_cast<QResizeEvent*>(ev)->size()};
            // While down, the panel is parked just below the parent's visible area at the new
            // size. While up, only the size changes, so the position of a slide still in progress
            // is left to the animation.
            if (!layerUp) setGeometry(0, size.height(), size.width(), size.height());
            else resize(size);
            // An end value with y above 0 belongs to a slide downwards. Its target moves with the
            // parent's height: if the parent grows from 600 to 800 during the slide, the end
            // becomes (0, 800), and no strip of the panel stays in view.
            if (slideAnimation.endValue().toPoint().y() > 0) slideAnimation.setEndValue(QPoint(0, size.height()));
        } else if (ev->type() == QEvent::ChildAdded) {
            // A child added later would be stacked above the panel, so the panel goes back to the
            // top.
            raise();
        }
    }
    // The focus returns to the button for as long as the panel is up. slideLayer clears layerUp
    // when hiding, which lets the focus go again.
    if (obj == m_close_button && ev->type() == QEvent::FocusOut && layerUp) m_close_button->setFocus(Qt::OtherFocusReason);
    return QWidget::eventFilter(obj, ev);
}

bool ModalOverlay::event(QEvent* ev)
{
    // In this first event parent() is still the old parent, and in ParentChange it is already the
    // new one; the filter has to move with it, or resizes of the new parent would go unnoticed.
    if (ev->type() == QEvent::ParentAboutToChange) {
        if (parent()) parent()->removeEventFilter(this);
    } else if (ev->type() == QEvent::ParentChange) {
        if (parent()) {
            parent()->installEventFilter(this);
            raise();
        }
    }
    return QWidget::event(ev);
}

void ModalOverlay::changeEvent(QEvent* ev)
{
    if (ev->type() == QEvent::PaletteChange) applyPaletteColours();
    QWidget::changeEvent(ev);
}

void ModalOverlay::applyPaletteColours()
{
    const QColor background{palette().color(backgroundRole())};
    const QColor backdrop{0, 0, 0, GUIUtil::IsColorDark(background) ? 240 : 220};
    // HexArgb writes the alpha into the colour string, which makes the layer translucent. The
    // selector names one object, so the labels inside do not take over the background.
    m_bg_widget->setStyleSheet("#bgWidget { background: " + backdrop.name(QColor::HexArgb) + "; }");
    QColor panel{background};
    panel.setAlpha(240);
    m_content_widget->setStyleSheet("#contentWidget { background: " + panel.name(QColor::HexArgb) + "; border-radius: 6px; }");
}

void ModalOverlay::updateTipProgress(int height, const QDateTime& block_time, double verification_progress)
{
    const QDateTime now{m_clock()};
    const int64_t now_ms{now.toMSecsSinceEpoch()};
    // New samples go in at the front, so index 0 is the current report and times are expected to
    // fall as the index grows.
    progressSamples.emplace(progressSamples.begin(), now_ms, verification_progress);
    if (progressSamples.size() >= 2) {
        // If no sample is older than the window, the oldest one held serves as the reference. With
        // a single sample there is nothing to compare, and the labels keep their initial text.
        size_t taken{progressSamples.size() - 1};
        for (size_t i = 1; i < progressSamples.size(); ++i) {
            if (progressSamples[i].first < now_ms - SAMPLE_WINDOW_MS) {
                taken = i;
                break;
            }
        }
        const double progress_delta{verification_progress - progressSamples[taken].second};
        const int64_t time_delta{now_ms - progressSamples[taken].first};
        double per_hour{0};
        int64_t remaining_ms{-1};
        // Worked example: a gain of 0.01 over 600000 ms is 6.00% per hour, and at progress 0.9 the
        // remaining 0.1 takes 6000000 ms. Without a gain, remaining_ms keeps its -1 and is shown
        // as unknown.
        if (progress_delta > 0) {
            per_hour = progress_delta / time_delta * 1000 * 3600 * 100;
            remaining_ms = static_cast<int64_t>((1 - verification_progress) / progress_delta * time_delta);
        }
        field("progressIncreasePerH")->setText(QString::number(per_hour, 'f', 2) + "%");
        field("expectedTimeLeft")->setText(remaining_ms < 0 ? QObject::tr("unknown") : GUIUtil::FormatDurationText(remaining_ms / 1000));
        if (progressSamples.size() > MAX_SAMPLES) progressSamples.resize(MAX_SAMPLES);
    }
    field("newestBlockDate")->setText(GUIUtil::FormatDateTime(block_time));
    field("percentageProgress")->setText(QString::number(verification_progress * 100, 'f', 2) + "%");

    // Until a header has been recorded there is no height to subtract from, so the blocks left
    // stay as they are.
    if (!knownHeaderTime.isValid()) return;
    const int64_t estimate{knownHeaderTime.secsTo(now) / TargetSpacing()};
    // A header fewer than 24 block intervals old counts as current, and the plain difference is
    // shown. Otherwise the headers are still catching up, and the time left written above is
    // replaced, so this step must follow the speed calculation.
    if (estimate < 24 && knownHeaderHeight >= height) {
        field("numberOfBlocksLeft")->setText(QString::number(knownHeaderHeight - height));
    } else {
        refreshHeaderSyncText();
        field("expectedTimeLeft")->setText(tr("Unknown…"));
    }
}

void ModalOverlay::updateBestHeader(int height, const QDateTime& header_time, bool presync)
{
    if (presync) {
        refreshPresyncText(height, header_time);
        return;
    }
    // An equal or lower height changes nothing, so the stored height and time always come from the
    // same header.
    if (height > knownHeaderHeight) {
        knownHeaderHeight = height;
        knownHeaderTime = header_time;
        refreshHeaderSyncText();
    }
}

void ModalOverlay::refreshHeaderSyncText()
{
    refreshHeaderText(knownHeaderHeight, knownHeaderTime, false);
}

void ModalOverlay::refreshPresyncText(int height, const QDateTime& header_time)
{
    refreshHeaderText(height, header_time, true);
}

void ModalOverlay::refreshHeaderText(int height, const QDateTime& header_time, bool presync)
{
    const int64_t estimate{header_time.secsTo(m_clock()) / TargetSpacing()};
    const int64_t permille{HeaderSyncPermille(height, estimate)};
    // The per-mille value is split with integers to get one decimal: 437 becomes "43.7", and 800
    // becomes "80.0".
    const QString percent{QString("%1.%2").arg(permille / 10).arg(permille % 10)};
    field("numberOfBlocksLeft")->setText((presync ? tr("Unknown. Pre-syncing Headers (%1, %2%)…") : tr("Unknown. Syncing Headers (%1, %2%)…"))
                                             .arg(height)
                                             .arg(percent));
}

// Does nothing if the panel is already in the wanted state, or if it would come up unasked after
// the user dismissed it. triggered is therefore emitted only on a real change.
void ModalOverlay::slideLayer(bool hide, bool user_requested)
{
    if ((layerUp && !hide) || (!layerUp && hide) || (!layerUp && !hide && m_dismissed_by_user && !user_requested)) return;
    Q_EMIT triggered(hide);
    // This is needed for the first showing, since the constructor hides the widget. Sliding out
    // merely moves it below the parent and leaves it visible to Qt.
    if (!isVisible() && !hide) setVisible(true);
    slideAnimation.setStartValue(QPoint(0, hide ? 0 : height()));
    slideAnimation.setEndValue(QPoint(0, hide ? height() : 0));
    // The animation is a member, so it must not delete itself when it stops.
    slideAnimation.start(QAbstractAnimation::KeepWhenStopped);
    layerUp = !hide;
    if (!hide) m_close_button->setFocus();
}

void ModalOverlay::toggleVisibility()
{
    // layerUp passed as hide means "do the opposite of now". After the call a false layerUp tells
    // that the user has just hidden the panel; no method clears the flag again, so later automatic
    // requests to show it are refused.
    slideLayer(layerUp, true);
    if (!layerUp) m_dismissed_by_user = true;
}

void ModalOverlay::closeClicked()
{
    slideLayer(true, false);
    m_dismissed_by_user = true;
}
