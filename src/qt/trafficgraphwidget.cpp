// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/trafficgraphwidget.h>

#include <interfaces/node.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <tinyformat.h>
#include <util/time.h>

#include <QColor>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace {
// Samples the node's byte counters on a timer and paints the resulting rates as two filled curves
// with a grid and a tooltip. setGraphRange sets the timer's interval and calls clear, which
// empties the lists and starts the timer; from then on updateRates puts new samples at the front
// and asks for a repaint. The two rate lists and the time list grow and shrink together, so one
// index reads the same sample in all three. Mouse moves only choose m_selectedSample; paintEvent
// draws its mark and shows the tooltip, and updateToolTip keeps the two in step. The clock, the
// previous sampling time and the last mouse position are shared by all graphs.
constexpr int XMARGIN{10};
constexpr int YMARGIN{10};
constexpr double POWER_EXPONENT{0.30102};

std::function<int64_t()>& WallClock()
{
    // Returned by reference, so an assignment through WallClock() changes the clock of every
    // graph. It must never be left empty, since updateRates calls it unchecked.
    static std::function<int64_t()> clock{[] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    }};
    return clock;
}

// Shared by every graph for the life of the process: the time of the previous sampling.
std::optional<int64_t> g_previous_sampling;
// The last position mouseMoveEvent handled, in widget coordinates. The start value lies outside a
// widget's area, so the first real move is not taken for a repeat.
QPoint g_last_mouse{-1, -1};
} // namespace

void TrafficGraphWidget::setClockForTests(std::function<int64_t()> clock)
{
    // An empty function means "back to the system clock"; storing it as it is would make the next
    // sampling throw std::bad_function_call.
    if (clock) {
        WallClock() = std::move(clock);
    } else {
        WallClock() = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        };
    }
}

void TrafficGraphWidget::resetSamplingForTests()
{
    // These two outlive any single widget, so without the reset one test's last sampling time
    // would set the elapsed time of the next test's first sample.
    g_previous_sampling.reset();
    g_last_mouse = QPoint{-1, -1};
}

TrafficGraphWidget::TrafficGraphWidget(QWidget* parent) : QWidget(parent)
{
    m_sampleTimer = new QTimer(this);
    m_toolTipTimer = new QTimer(this);
    connect(m_sampleTimer, &QTimer::timeout, this, &TrafficGraphWidget::updateRates);
    connect(m_toolTipTimer, &QTimer::timeout, this, &TrafficGraphWidget::updateToolTip);
    m_toolTipTimer->setInterval(500);
    // Only the tooltip timer starts here. Sampling waits for setGraphRange, which gives the sample
    // timer its interval.
    m_toolTipTimer->start();
    // Without tracking, Qt sends move events only while a button is held, and hovering would
    // select nothing.
    setMouseTracking(true);
}

void TrafficGraphWidget::setClientModel(ClientModel* model)
{
    m_clientModel = model;
    if (model) {
        // Start from the current totals, or the first sample would count all traffic since the
        // counters began as one burst. The model is not owned; with a null model updateRates does
        // nothing.
        m_lastBytesIn = static_cast<uint64_t>(model->node().getTotalBytesRecv());
        m_lastBytesOut = static_cast<uint64_t>(model->node().getTotalBytesSent());
    }
}

int TrafficGraphWidget::sampleInterval() const
{
    return m_sampleTimer->interval();
}

int TrafficGraphWidget::yForValue(float value) const
{
    // Avoids dividing by zero before the first traffic.
    if (m_maxRate == 0) return 0;
    const int h{height() - YMARGIN * 2};
    double fraction;
    if (m_powerScale) {
        // The exponent lifts low rates: 0.1 to the power 0.30102 is about 0.5, so a rate at a
        // tenth of the maximum is drawn at half the height. The maximum itself is at the top
        // margin in both scales.
        fraction = std::pow(static_cast<double>(value), POWER_EXPONENT) / std::pow(static_cast<double>(m_maxRate), POWER_EXPONENT);
    } else {
        fraction = static_cast<double>(value / m_maxRate);
    }
    return static_cast<int>((height() - YMARGIN) - h * fraction);
}

int TrafficGraphWidget::xForSample(int i) const
{
    const int w{width() - XMARGIN * 2};
    // Multiplied before dividing, since w / SAMPLE_COUNT alone would be 0 for a plot narrower than
    // 800 pixels. In a widget 820 wide, w is 800 and sample 0 is at x 810, sample 799 at x 11.
    return (width() - XMARGIN) - (i * w) / SAMPLE_COUNT;
}

void TrafficGraphWidget::buildPath(QPainterPath& path, const QList<float>& samples) const
{
    if (samples.isEmpty()) return;
    const int bottom{height() - YMARGIN};
    // The outline runs from the bottom right over the samples, newest first, and down to the
    // baseline under the oldest. Filling closes it along the baseline.
    path.moveTo(width() - XMARGIN, bottom);
    for (int i = 0; i < samples.size(); ++i) path.lineTo(xForSample(i), yForValue(samples.at(i)));
    path.lineTo(xForSample(samples.size() - 1), bottom);
}

TrafficGrid TrafficGraphWidget::gridFor(float max_rate, bool power_scale)
{
    TrafficGrid grid;
    if (!(max_rate > 0) || !std::isfinite(max_rate)) return grid;
    // val is the power of ten at or below the top rate. For 250 it is 100, giving major lines at
    // 100 and 200. On the power scale the minor lines are 1 and 10 to 90, and the labels 10, 1 and
    // 100; on the linear scale the minor lines run from 10 to 240 without 100 and 200.
    const int base{static_cast<int>(std::floor(std::log10(max_rate)))};
    const float val{std::pow(10.0f, static_cast<float>(base))};
    if (max_rate / val <= (power_scale ? 10.0f : 3.0f)) {
        const float val2{std::pow(10.0f, static_cast<float>(base - 1))};
        grid.labels.push_back(val2);
        if (power_scale) {
            const double val3{val2 * 0.1};
            grid.labels.push_back(val3);
            grid.minor_lines.push_back(val3);
        }
        // On the power scale, from 20 minor steps upward, the minor lines stop below val; 150 is
        // 15 steps and still gets lines at 110 to 140.
        const float limit{power_scale && max_rate / val2 >= 20 ? val : max_rate};
        int count{1};
        for (float y = val2; y < limit; y += val2, ++count) {
            // Each tenth step falls on a major line. The count decides this, as the summed float
            // need not equal the major value exactly.
            if (count % 10 != 0) grid.minor_lines.push_back(y);
        }
    }
    for (float y = val; y < max_rate; y += val) grid.major_lines.push_back(y);
    // Pushed last on purpose: paintEvent draws the last label in the major lines' colour and
    // relies on there being at least one.
    grid.labels.push_back(val);
    return grid;
}

QString TrafficGraphWidget::gridLabel(double value) const
{
    return QStringLiteral("%1 %2").arg(value).arg(tr("kB/s"));
}

void TrafficGraphWidget::paintEvent(QPaintEvent*)
{
    QPainter painter{this};
    painter.fillRect(rect(), Qt::black);
    if (!(m_maxRate > 0)) return;

    const int right{width() - XMARGIN};
    const int bottom{height() - YMARGIN};
    painter.setPen(Qt::gray);
    painter.drawLine(XMARGIN, bottom, right, bottom);

    const TrafficGrid grid{gridFor(m_maxRate, m_powerScale)};
    // Cannot wrap below zero: m_maxRate is positive here, and gridFor then returns at least the
    // label for val.
    const size_t major_label{grid.labels.size() - 1};
    painter.setPen(QColor{Qt::gray}.darker(200));
    for (size_t i = 0; i < major_label; ++i) {
        painter.drawText(XMARGIN, yForValue(static_cast<float>(grid.labels[i])) - 2, gridLabel(grid.labels[i]));
    }
    for (double y : grid.minor_lines) {
        const int py{yForValue(static_cast<float>(y))};
        painter.drawLine(XMARGIN, py, right, py);
    }
    painter.setPen(Qt::gray);
    for (double y : grid.major_lines) {
        const int py{yForValue(static_cast<float>(y))};
        painter.drawLine(XMARGIN, py, right, py);
    }
    painter.drawText(XMARGIN, yForValue(static_cast<float>(grid.labels[major_label])) - 2, gridLabel(grid.labels[major_label]));

    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_inSamples.isEmpty()) {
        QPainterPath path;
        buildPath(path, m_inSamples);
        painter.fillPath(path, QColor{0, 255, 0, 128});
        painter.setPen(Qt::green);
        painter.drawPath(path);
    }
    if (!m_outSamples.isEmpty()) {
        QPainterPath path;
        buildPath(path, m_outSamples);
        painter.fillPath(path, QColor{255, 0, 0, 128});
        painter.setPen(Qt::red);
        painter.drawPath(path);
    }

    const int s{m_selectedSample};
    // The index can outlast its sample: clear() keeps the selection, and updateRates can push it
    // from 799 to 800.
    if (s >= 0 && s < m_sampleTimes.size()) {
        painter.setPen(Qt::yellow);
        const QPoint mark{xForSample(s), yForValue(std::max(m_outSamples.at(s), m_inSamples.at(s)))};
        painter.drawEllipse(mark.x() - 3, mark.y() - 3, 6, 6);
        // Rates are kept in bytes per millisecond, which equals kB/s; times 1000 gives bytes per
        // second.
        const QString rates{tr("In") + " " + GUIUtil::FormatByteRate(m_inSamples.at(s) * 1000) + "\n" + tr("Out") + " " +
                            GUIUtil::FormatByteRate(m_outSamples.at(s) * 1000)};
        const QString time{toolTipTime(s)};
        // Two texts that differ only in the separator make Qt move a tooltip that already shows.
        QToolTip::showText(m_screenOrigin + mark, time + "\n. " + rates);
        QToolTip::showText(m_screenOrigin + mark, time + "\n  " + rates);
        m_lastToolTipTime = NodeTimeSeconds();
    } else {
        QToolTip::showText(QPoint{0, 0}, QString{});
    }
}

QString TrafficGraphWidget::toolTipTime(int s) const
{
    const int64_t t{m_sampleTimes.at(s)};
    // From an age of 82800 seconds, 23 hours, the date is shown too, as the time alone would soon
    // be ambiguous.
    std::string text{NodeTimeSeconds() - t / 1000 > 82799 ? FormatIsoDateTime(t / 1000) : FormatIsoTime(t / 1000)};
    // Milliseconds are added only if a neighbour is less than a second away. Samples 375 ms apart
    // get them; samples 4500 ms apart leave spacing at 1000 and do not.
    int32_t spacing{1000};
    if (s > 0) spacing = std::min(spacing, static_cast<int32_t>(m_sampleTimes.at(s - 1) - t));
    if (s + 1 < m_sampleTimes.size()) spacing = std::min(spacing, static_cast<int32_t>(t - m_sampleTimes.at(s + 1)));
    if (spacing != 1000) text += tinyformat::formatString(".%03d", static_cast<int>(t % 1000));
    return QString::fromStdString(text);
}

void TrafficGraphWidget::updateRates()
{
    if (!m_clientModel) return;
    const int64_t now{WallClock()()};
    // The very first sampling has no predecessor, so one full timer interval is assumed.
    if (!g_previous_sampling) g_previous_sampling = now - m_sampleTimer->interval();
    const int32_t elapsed_ms{static_cast<int32_t>(static_cast<int32_t>(now) - static_cast<int32_t>(*g_previous_sampling))};
    const auto bytes_in{static_cast<uint64_t>(m_clientModel->node().getTotalBytesRecv())};
    const auto bytes_out{static_cast<uint64_t>(m_clientModel->node().getTotalBytesSent())};
    // A clock set back gives no usable rate: the sample is skipped, the counters move on.
    const bool sampled{elapsed_ms > 0};
    if (sampled) {
        const auto elapsed{static_cast<float>(elapsed_ms)};
        m_inSamples.push_front(static_cast<float>(bytes_in - m_lastBytesIn) / elapsed);
        m_outSamples.push_front(static_cast<float>(bytes_out - m_lastBytesOut) / elapsed);
        // A sample carries the time its interval began, not the time it was taken.
        m_sampleTimes.push_front(*g_previous_sampling);
    }
    g_previous_sampling = now;
    m_lastBytesIn = bytes_in;
    m_lastBytesOut = bytes_out;
    while (m_inSamples.size() > SAMPLE_COUNT) m_inSamples.pop_back();
    while (m_outSamples.size() > SAMPLE_COUNT) m_outSamples.pop_back();
    while (m_sampleTimes.size() > SAMPLE_COUNT) m_sampleTimes.pop_back();
    // Recomputed from the kept samples, so the scale shrinks again once a peak has left the list.
    m_maxRate = 0;
    for (float rate : m_inSamples) m_maxRate = std::max(m_maxRate, rate);
    for (float rate : m_outSamples) m_maxRate = std::max(m_maxRate, rate);
    // The mark stays on its sample as the lists shift.
    if (sampled && m_selectedSample >= 0 && m_selectedSample < m_sampleTimes.size()) ++m_selectedSample;
    update();
}

void TrafficGraphWidget::updateToolTip()
{
    if (QToolTip::isVisible()) {
        // Repainting shows the tooltip anew, which keeps it up although Qt hides tooltips after a
        // time. If it is gone anyway, the branch below drops the mark with it.
        if (m_lastToolTipTime + 8 < NodeTimeSeconds()) update();
    } else if (m_selectedSample >= 0) {
        m_selectedSample = -1;
        update();
    }
}

void TrafficGraphWidget::setGraphRange(std::chrono::minutes new_range)
{
    m_range = new_range;
    m_sampleTimer->stop();
    // 800 samples span the range, so each minute adds 75 ms: 5 minutes give 375 ms. The product is
    // taken in 64 bits before it is narrowed.
    m_sampleTimer->setInterval(static_cast<int>(int64_t{new_range.count()} * 60000 / SAMPLE_COUNT));
    clear();
}

void TrafficGraphWidget::clear()
{
    m_sampleTimer->stop();
    m_inSamples.clear();
    m_outSamples.clear();
    m_sampleTimes.clear();
    m_maxRate = 0;
    if (m_clientModel) {
        // Traffic from before the clearing must not enter the first new sample.
        m_lastBytesIn = static_cast<uint64_t>(m_clientModel->node().getTotalBytesRecv());
        m_lastBytesOut = static_cast<uint64_t>(m_clientModel->node().getTotalBytesSent());
    }
    m_sampleTimer->start();
}

void TrafficGraphWidget::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    m_powerScale = !m_powerScale;
    update();
}

void TrafficGraphWidget::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    const QPoint local{event->localPos().toPoint()};
    // Updated before the early return below, so the tooltip follows a window that moved under a
    // still pointer.
    m_screenOrigin = event->screenPos().toPoint() - local;
    if (local == g_last_mouse) return;

    // The inverse of xForSample: at width 820, x 600 gives sample 210.
    const int i{((width() - XMARGIN) - local.x()) * SAMPLE_COUNT / (width() - XMARGIN * 2)};
    const int count{static_cast<int>(m_sampleTimes.size())};
    int selected{-1};
    if (count > 0 && i >= -10 && i <= count + 1 && local.y() <= height() - 7) {
        int best{50};
        // Looks at samples i - 2 to i + 9 and takes the one whose higher curve is vertically
        // nearest, within 49 pixels. On a tie the newer sample wins.
        for (int j = std::max(i - 2, 0); j < std::min(i + 10, count); ++j) {
            const int distance{std::abs(local.y() - yForValue(std::max(m_outSamples.at(j), m_inSamples.at(j))))};
            if (distance < best) {
                best = distance;
                selected = j;
            }
        }
    }
    if (selected != m_selectedSample) {
        m_selectedSample = selected;
        update();
    }
    g_last_mouse = local;
}
