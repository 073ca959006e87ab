// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_MEMPOOLSTATS_H
#define VESSARO_QT_MEMPOOLSTATS_H

#include <QColor>
#include <QList>
#include <QWidget>

#include <array>
#include <cstdint>

class ClickableTextItem;
class ClientModel;
class QCheckBox;
class QGraphicsItem;
class QGraphicsProxyWidget;
class QGraphicsRectItem;
class QGraphicsScene;
class QGraphicsTextItem;
class QGraphicsView;

/** The vertical range of one chart series. */
struct MempoolAxis {
    double bottom;
    double top;
    //! The series stays within less than one unit: it is drawn flat, with labels, on a one-unit scale.
    bool flat;
};

/** The axis of a series from its extremes: rounded out to a power of ten below 1.2 × largest − smallest. */
MempoolAxis MempoolChartAxis(int64_t largest, int64_t smallest);

/** A chart of the memory pool's usage, transaction count and minimum fee over a chosen range. */
class MempoolStats : public QWidget
{
    Q_OBJECT

public:
    explicit MempoolStats(QWidget* parent = nullptr);
    ~MempoolStats() override;

    void setClientModel(ClientModel* model);
    //! For tests: the range in seconds (0: all samples) and the scene.
    int64_t range() const { return m_range; }
    QGraphicsScene* scene() const { return m_scene; }
    const QList<QGraphicsItem*>& chartItems() const { return m_chart_items; }
    QGraphicsTextItem* noDataItem() const { return m_no_data; }
    std::array<QCheckBox*, 3> checkBoxes() const { return {m_check_memory, m_check_count, m_check_fee}; }
    std::array<QGraphicsTextItem*, 3> valueItems() const { return {m_value_memory, m_value_count, m_value_fee}; }
    std::array<ClickableTextItem*, 4> rangeItems() const { return m_range_items; }

public Q_SLOTS:
    void drawChart();
    void objectClicked(QGraphicsItem* item);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    ClientModel* m_client_model{nullptr};
    const std::array<QColor, 3>* m_colors{nullptr};
    QColor m_background;
    QColor m_text;
    QGraphicsTextItem* m_title{nullptr};
    QGraphicsRectItem* m_frame{nullptr};
    QGraphicsTextItem* m_no_data{nullptr};
    QGraphicsTextItem* m_value_memory{nullptr};
    QGraphicsTextItem* m_value_count{nullptr};
    QGraphicsTextItem* m_value_fee{nullptr};
    std::array<ClickableTextItem*, 4> m_range_items{};
    std::array<QGraphicsProxyWidget*, 3> m_proxies{};
    QGraphicsScene* m_scene{nullptr};
    QList<QGraphicsItem*> m_chart_items;
    QCheckBox* m_check_memory{nullptr};
    QCheckBox* m_check_count{nullptr};
    QCheckBox* m_check_fee{nullptr};
    int64_t m_range{600};
    QGraphicsView* m_view{nullptr};

    void updateColors();
    void buildFixedItems();
};

#endif // VESSARO_QT_MEMPOOLSTATS_H
