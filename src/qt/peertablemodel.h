// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_PEERTABLEMODEL_H
#define VESSARO_QT_PEERTABLEMODEL_H

#include <net_peer.h>
#include <net_processing.h>

#include <QAbstractTableModel>
#include <QIcon>
#include <QList>
#include <QStringList>
#include <QVariant>

class PlatformStyle;
class QTimer;

namespace interfaces {
class Node;
} // namespace interfaces

/** One row of the peer table: a snapshot of one connection and, when the node had them, its sync
 *  statistics. A pointer to a row is valid until the model's next refresh. */
struct CNodeCombinedStats {
    PeerConnectionStats nodeStats;
    PeerSyncStats nodeStateStats;
    bool fNodeStateStatsAvailable{false};
};
Q_DECLARE_METATYPE(CNodeCombinedStats*)

/** Qt's identifier of the row pointer type; registers it on the first call. */
int CNodeCombinedStatsMetaTypeId();

/** The node's connected peers, one row each in the node's order, polled every 250 ms while the
 *  node window is visible. Rows are reconciled by position and id, never reset. */
class PeerTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum PeerColumn {
        IdColumn = 0,
        AgeColumn,
        DirectionColumn,
        AddressColumn,
        TypeColumn,
        PingColumn,
        SentColumn,
        ReceivedColumn,
        UserAgentColumn,
    };

    enum { StatsRole = Qt::UserRole };

    PeerTableModel(interfaces::Node& node, const PlatformStyle* platform_style, QObject* parent = nullptr);

    void startRefreshTimer();
    void stopRefreshTimer();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    //! The direction icons, for the views and tests.
    const QIcon& inboundIcon() const { return m_icon_in; }
    const QIcon& outboundIcon() const { return m_icon_out; }

public Q_SLOTS:
    void refresh();
    void updatePalette();

private:
    QList<CNodeCombinedStats> m_peers;
    interfaces::Node& m_node;
    const PlatformStyle* m_platform_style;
    QIcon m_icon_in;
    QIcon m_icon_out;
    QStringList m_columns;
    QTimer* m_timer{nullptr};

    void drawDirectionIcons();
};

#endif // VESSARO_QT_PEERTABLEMODEL_H
