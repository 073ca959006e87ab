// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/mempoolstats.h>

#include <qt/clickabletextitem.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <stats/stats.h>

#include <QCheckBox>
#include <QDateTime>
#include <QEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPen>

#include <cmath>
#include <limits>

namespace {
int g_large_font_size{22};
int g_small_font_size{12};

const std::array<QColor, 3> DARK_COLORS{QColor{247, 147, 26, 250}, QColor{69, 222, 181, 250}, QColor{137, 170, 255, 250}};
const std::array<QColor, 3> LIGHT_COLORS{QColor{216, 92, 1, 250}, QColor{0, 125, 50, 250}, QColor{2, 61, 204, 250}};
const QColor GRID_COLOR{100, 100, 100, 200};
constexpr int COLOR_COUNT{0}, COLOR_FEE{1}, COLOR_MEMORY{2};

QFont ChartFont(int size, QFont::Weight weight)
{
    QFont font{QStringLiteral("Arial"), size, weight};
    font.setItalic(false);
    return font;
}

QPen SeriesPen(const QColor& color, qreal width)
{
    return QPen{QBrush{color}, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin};
}
} // namespace

MempoolAxis MempoolChartAxis(int64_t largest, int64_t smallest)
{
    const float span{static_cast<float>(largest) * 1.2f - static_cast<float>(smallest)};
    // Below one unit the power of ten truncates to 0: a flat series on a one-unit scale instead.
    if (!(span >= 1.0f)) {
        const double bottom{static_cast<double>(smallest)};
        return {bottom, bottom + 1, true};
    }
    const float e{std::floor(std::log10(span))};
    const auto r{static_cast<int64_t>(std::pow(10.0f, e))};
    const double top{std::trunc(std::ceil(static_cast<double>(largest) * static_cast<double>(1.2f) / r) * r)};
    const double bottom{std::trunc(std::floor(static_cast<double>(smallest) / r) * r)};
    if (!(top > bottom)) return {bottom, bottom + 1, true};
    return {bottom, top, false};
}

MempoolStats::MempoolStats(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName("MempoolStats");
    resize(480, 380);
    setMinimumSize(480, 380);
    setWindowTitle(tr("Mempool Stats"));
    m_view = new QGraphicsView(this);
    m_view->setObjectName("graphicsView");
    m_view->setGeometry(0, 0, 256, 200);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (parent) {
        parent->installEventFilter(this);
        raise();
    }

    {
        QGraphicsTextItem probe{QStringLiteral("jY")};
        probe.setFont(ChartFont(g_large_font_size, QFont::Light));
        const qreal w{probe.boundingRect().width()};
        if (w > 0) {
            g_large_font_size = static_cast<int>(g_large_font_size * 27.5 / w);
            g_small_font_size = static_cast<int>(g_small_font_size * 27.5 / w);
        }
    }

    m_scene = new QGraphicsScene;
    m_view->setScene(m_scene);
    m_view->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    updateColors();
}

MempoolStats::~MempoolStats()
{
    for (QGraphicsItem* item : m_chart_items) {
        m_scene->removeItem(item);
        delete item;
    }
    m_chart_items.clear();
    delete m_scene; // deletes the fixed items and the proxies with their check boxes
}

void MempoolStats::setClientModel(ClientModel* model)
{
    m_client_model = model;
    if (model) connect(model, &ClientModel::mempoolStatsDidUpdate, this, &MempoolStats::drawChart, Qt::UniqueConnection);
}

void MempoolStats::updateColors()
{
    m_background = palette().color(backgroundRole());
    m_text = palette().color(foregroundRole());
    m_colors = GUIUtil::IsColorDark(m_background) ? &DARK_COLORS : &LIGHT_COLORS;
}

void MempoolStats::buildFixedItems()
{
    const QFont large{ChartFont(g_large_font_size, QFont::Light)};
    const QFont small{ChartFont(g_small_font_size, QFont::Light)};
    const QFont small_bold{ChartFont(g_small_font_size, QFont::Bold)};

    m_title = m_scene->addText(tr("Mempool Statistics"), large);
    m_frame = m_scene->addRect(0, 0, 100, 100, SeriesPen(GRID_COLOR, 2), Qt::NoBrush);
    // Each box goes into the scene before its value item.
    const auto check_box{[&](const QString& text, bool checked, QGraphicsProxyWidget*& proxy, QGraphicsTextItem*& value,
                             const QString& value_text) {
        auto* box{new QCheckBox(text)};
        box->setChecked(checked);
        proxy = m_scene->addWidget(box);
        connect(box, &QCheckBox::stateChanged, this, &MempoolStats::drawChart);
        box->setFont(small);
        value = m_scene->addText(value_text, small_bold);
        return box;
    }};
    m_check_memory = check_box("Dynamic Memory Usage", true, m_proxies[0], m_value_memory, "N/A");
    m_check_count = check_box("Amount of Transactions", true, m_proxies[1], m_value_count, "N/A");
    m_check_fee = check_box("Min relay fee per kB", false, m_proxies[2], m_value_fee, tr("N/A"));
    m_no_data = m_scene->addText(tr("No Data available"), large);
    m_no_data->setDefaultTextColor(GRID_COLOR);
    const QString range_texts[]{tr("Last 10 min"), tr("Last Hour"), tr("Last Day"), tr("All Data")};
    for (size_t i = 0; i < m_range_items.size(); ++i) {
        m_range_items[i] = new ClickableTextItem(range_texts[i]);
        m_range_items[i]->setFont(small);
        m_scene->addItem(m_range_items[i]);
        connect(m_range_items[i], &ClickableTextItem::objectClicked, this, &MempoolStats::objectClicked);
    }
}

void MempoolStats::drawChart()
{
    if (!isVisible() || !m_client_model) return;
    if (!m_title) buildFixedItems();
    const std::array<QColor, 3>& colors{*m_colors};

    const auto style{[](QCheckBox* box, const QColor& color) {
        QString sheet{QStringLiteral("background-color:transparent;")};
        if (box->isChecked()) sheet += QStringLiteral("color:") + color.name() + QStringLiteral(";");
        box->setStyleSheet(sheet);
    }};
    style(m_check_count, colors[COLOR_COUNT]);
    style(m_check_fee, colors[COLOR_FEE]);
    style(m_check_memory, colors[COLOR_MEMORY]);

    const int64_t ranges[]{600, 3600, 86400, 0};
    for (size_t i = 0; i < m_range_items.size(); ++i) {
        const QPalette app_palette;
        m_range_items[i]->setDefaultTextColor(ranges[i] == m_range ? app_palette.color(QPalette::WindowText)
                                                                   : app_palette.color(QPalette::Disabled, QPalette::WindowText));
    }
    for (QGraphicsTextItem* item : {m_title, m_value_memory, m_value_count, m_value_fee}) item->setDefaultTextColor(m_text);

    for (QGraphicsItem* item : m_chart_items) {
        m_scene->removeItem(item);
        delete item;
    }
    m_chart_items.clear();

    QDateTime to{QDateTime::currentDateTime()};
    QDateTime from{to.addSecs(-m_range)};
    if (m_range == 0) from = to = QDateTime::fromSecsSinceEpoch(0);
    const std::vector<MempoolSample> samples{m_client_model->mempoolSamplesInRange(from, to)};
    if (!samples.empty()) {
        const MempoolSample& last{samples.back()};
        m_value_memory->setPlainText(GUIUtil::FormatBytes(static_cast<uint64_t>(std::max<int64_t>(0, last.dynamic_usage))));
        m_value_count->setPlainText(QString::number(last.tx_count));
        m_value_fee->setPlainText(QString::number(last.min_fee_per_k));
    }

    const int W{width()}, H{height()};
    const qreal m{std::max({m_value_memory->boundingRect().width(), m_value_count->boundingRect().width(),
                            m_value_fee->boundingRect().width()})};
    const int a{static_cast<int>(std::ceil(static_cast<int>(m) * 0.11))};
    qreal c{0};
    for (QGraphicsProxyWidget* proxy : m_proxies) c = std::max(c, proxy->boundingRect().width());
    const int d{static_cast<int>(static_cast<int>(a * 10) + c)};
    const qreal x{static_cast<qreal>(W - d - 10)};
    m_proxies[0]->setPos(x, 5);
    m_proxies[1]->setPos(x, m_proxies[0]->y() + m_proxies[0]->boundingRect().height());
    m_proxies[2]->setPos(x, m_proxies[1]->y() + m_proxies[1]->boundingRect().height());
    const QGraphicsTextItem* values[]{m_value_memory, m_value_count, m_value_fee};
    for (size_t i = 0; i < 3; ++i) {
        const_cast<QGraphicsTextItem*>(values[i])->setPos(W - values[i]->boundingRect().width() - 10, m_proxies[i]->y());
    }
    m_title->setPos(5, m_proxies[2]->y() + m_proxies[2]->boundingRect().height() - m_title->boundingRect().height() + 10);
    const qreal t{m_title->y() + m_title->boundingRect().height()};
    // The frame is the rule under the title: its height is the title's bottom, kept as laid out.
    m_frame->setRect(10, t, W - 10, 0);
    m_no_data->setPos(W / 2.0 - m_no_data->boundingRect().width() / 2, H / 2.0);
    qreal widths{0};
    for (ClickableTextItem* item : m_range_items) widths += item->boundingRect().width();
    const int g{static_cast<int>(widths + 30)};
    qreal rx{(W - g) / 2.0};
    for (ClickableTextItem* item : m_range_items) {
        item->setPos(rx, H - 30);
        rx += item->boundingRect().width() + 10;
    }

    if (samples.size() < 2) {
        m_no_data->setVisible(true);
        return;
    }
    m_no_data->setVisible(false);

    int64_t max_memory{0}, min_memory{std::numeric_limits<int64_t>::max()};
    int64_t max_count{0}, min_count{std::numeric_limits<int64_t>::max()};
    int64_t max_fee{0};
    for (const MempoolSample& sample : samples) {
        max_memory = std::max(max_memory, sample.dynamic_usage);
        min_memory = std::min(min_memory, sample.dynamic_usage);
        max_count = std::max(max_count, sample.tx_count);
        min_count = std::min(min_count, sample.tx_count);
        max_fee = std::max(max_fee, sample.min_fee_per_k);
    }
    const MempoolAxis memory_axis{MempoolChartAxis(max_memory, min_memory)};
    const MempoolAxis count_axis{MempoolChartAxis(max_count, min_count)};

    const qreal Wv{static_cast<qreal>(m_view->width())}, Hv{static_cast<qreal>(m_view->height())};
    const qreal PW{Wv - 120}, Z{Hv - 50}, PH{Hv - 175};
    const auto t0{static_cast<double>(samples.front().time_delta)};
    const auto tn{static_cast<double>(samples.back().time_delta)};
    const auto n{static_cast<double>(samples.size())};
    QPainterPath memory_path{QPointF{60, Z}}, count_path{QPointF{60, Z}}, fee_path{QPointF{60, Z}};
    const auto scaled{[&](double value, const MempoolAxis& axis) { return Z - PH * (value - axis.bottom) / (axis.top - axis.bottom); }};
    for (const MempoolSample& sample : samples) {
        const double px{tn == t0 ? 60 + PW / n : 60 + PW * (sample.time_delta - t0) / (tn - t0)};
        const QPointF pm{px, scaled(static_cast<double>(sample.dynamic_usage), memory_axis)};
        const QPointF pc{px, scaled(static_cast<double>(sample.tx_count), count_axis)};
        // A zero largest fee draws the fee flat on the axis.
        const QPointF pf{px, max_fee > 0 ? Z - PH * static_cast<double>(sample.min_fee_per_k) / static_cast<double>(max_fee) : Z};
        if (sample.time_delta == samples.front().time_delta) {
            memory_path.moveTo(pm);
            count_path.moveTo(pc);
            fee_path.moveTo(pf);
        } else {
            memory_path.lineTo(pm);
            count_path.lineTo(pc);
            fee_path.lineTo(pf);
        }
    }
    QPainterPath memory_area{memory_path};
    memory_area.lineTo(60 + PW, Z);
    memory_area.lineTo(60, Z);

    QPainterPath grid{QPointF{60, Z}};
    QFont label_font;
    label_font.setPointSize(8);
    for (int i = 0; i < 5; ++i) {
        const qreal y{Z - PH * i / 4};
        grid.moveTo(60, y);
        grid.lineTo(60 + PW, y);
        const auto memory_value{static_cast<uint64_t>(std::max(0.0f, static_cast<float>(memory_axis.bottom) +
                                                                       static_cast<float>(memory_axis.top - memory_axis.bottom) * i * 0.25f))};
        QGraphicsTextItem* left{m_scene->addText(GUIUtil::FormatBytes(memory_value), label_font)};
        left->setDefaultTextColor(m_text);
        left->setPos(60 - left->boundingRect().width(), y - left->boundingRect().height() / 2);
        const auto count_value{static_cast<uint64_t>(std::max(0.0f, static_cast<float>(count_axis.bottom) +
                                                                      static_cast<float>(count_axis.top - count_axis.bottom) * i * 0.25f))};
        QGraphicsTextItem* right{m_scene->addText(QString::number(count_value), label_font)};
        right->setDefaultTextColor(m_text);
        right->setPos(60 + PW, y - left->boundingRect().height() / 2);
        m_chart_items << left << right;
    }
    const qint64 step{(to.toSecsSinceEpoch() - from.toSecsSinceEpoch()) / 4};
    for (int i = 0; i < 5; ++i) {
        const qreal gx{60 + PW * i / 4};
        grid.moveTo(gx, Z);
        grid.lineTo(gx, Z - PH);
        QGraphicsTextItem* label{m_scene->addText(from.addSecs(i * step).toString("HH:mm"), label_font)};
        label->setDefaultTextColor(m_text);
        label->setPos(gx - label->boundingRect().width() / 2, Z);
        m_chart_items << label;
    }
    m_chart_items << m_scene->addPath(grid, SeriesPen(GRID_COLOR, 1), Qt::NoBrush);

    if (m_check_memory->isChecked()) {
        QLinearGradient gradient{QPointF{60, Z}, QPointF{60, 0}};
        QColor transparent{m_background};
        transparent.setAlpha(0);
        gradient.setColorAt(0, transparent);
        gradient.setColorAt(1, colors[COLOR_MEMORY]);
        m_chart_items << m_scene->addPath(memory_area, Qt::NoPen, QBrush{gradient});
        m_chart_items << m_scene->addPath(memory_path, SeriesPen(colors[COLOR_MEMORY], 2), Qt::NoBrush);
    }
    if (m_check_count->isChecked()) m_chart_items << m_scene->addPath(count_path, SeriesPen(colors[COLOR_COUNT], 2), Qt::NoBrush);
    if (m_check_fee->isChecked()) m_chart_items << m_scene->addPath(fee_path, SeriesPen(colors[COLOR_FEE], 2), Qt::NoBrush);
}

void MempoolStats::objectClicked(QGraphicsItem* item)
{
    const int64_t ranges[]{600, 3600, 86400, 0};
    for (size_t i = 0; i < m_range_items.size(); ++i) {
        if (item == m_range_items[i]) m_range = ranges[i];
    }
    drawChart();
}

void MempoolStats::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_view->resize(size());
    m_scene->setSceneRect(0, 0, width(), height());
    drawChart();
}

void MempoolStats::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_client_model) drawChart();
}

void MempoolStats::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        updateColors();
        drawChart();
    }
    QWidget::changeEvent(event);
}
