// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TRAFFICGRAPHWIDGET_H
#define VESSARO_QT_TRAFFICGRAPHWIDGET_H

#include <QList>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

class ClientModel;
class QPainterPath;
class QTimer;

/** The lines and labels of the traffic graph's grid for a top rate (kB/s) and scale. */
struct TrafficGrid {
    //! Values with a label, in drawing order.
    std::vector<double> labels;
    //! Values of the darker minor lines, then of the gray major lines.
    std::vector<double> minor_lines;
    std::vector<double> major_lines;
};

/** The node's incoming and outgoing byte rates over a chosen range, newest on the right. */
class TrafficGraphWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int SAMPLE_COUNT{800};

    explicit TrafficGraphWidget(QWidget* parent = nullptr);

    void setClientModel(ClientModel* model);
    std::chrono::minutes graphRange() const { return m_range; }

    //! The vertical pixel of a rate in the current scale and size.
    int yForValue(float value) const;
    //! The horizontal pixel of sample i (0 the newest).
    int xForSample(int i) const;
    static TrafficGrid gridFor(float max_rate, bool power_scale);
    //! The time part of the tooltip of sample s.
    QString toolTipTime(int s) const;

    //! For tests: the wall clock in milliseconds that sampling reads, and the state.
    static void setClockForTests(std::function<int64_t()> clock);
    static void resetSamplingForTests();
    int sampleInterval() const;
    float maxRate() const { return m_maxRate; }
    const QList<float>& inSamples() const { return m_inSamples; }
    bool powerScale() const { return m_powerScale; }
    int selectedSample() const { return m_selectedSample; }

public Q_SLOTS:
    void updateRates();
    void updateToolTip();
    void setGraphRange(std::chrono::minutes new_range);
    void clear();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    bool m_powerScale{true};
    int m_selectedSample{-1};
    QPoint m_screenOrigin;
    int64_t m_lastToolTipTime{0};
    QTimer* m_sampleTimer{nullptr};
    QTimer* m_toolTipTimer{nullptr};
    float m_maxRate{0};
    std::chrono::minutes m_range{0};
    QList<float> m_inSamples;
    QList<float> m_outSamples;
    QList<int64_t> m_sampleTimes;
    uint64_t m_lastBytesIn{0};
    uint64_t m_lastBytesOut{0};
    ClientModel* m_clientModel{nullptr};

    void buildPath(QPainterPath& path, const QList<float>& samples) const;
    QString gridLabel(double value) const;
};

#endif // VESSARO_QT_TRAFFICGRAPHWIDGET_H
