// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/peertablemodel.h>

#include <interfaces/node.h>
#include <node/peer_stats_entry.h>
#include <qt/guiutil.h>
#include <qt/platformstyle.h>
#include <util/check.h>

#include <QAtomicInt>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <utility>

namespace {
// Keeps a flat table of the node's peers and answers the views' questions about it from the last
// snapshot taken. The timer drives refresh(), which fetches a new list, tells the views which rows
// went and came, and swaps the list in; data() then formats single cells from it. Sorting code
// gets the raw record through StatsRole instead of the formatted text. The two direction icons are
// drawn once at construction, with the label size found by trial, and are only passed through the
// platform style again when the palette changes.
constexpr int ICON_SIZE{32};
constexpr int MODEL_UPDATE_DELAY_MS{250};

QImage DirectionArrow(bool inbound)
{
    // One alpha byte per pixel, so LabelFits can read coverage straight from the scan lines.
    QImage image{ICON_SIZE, ICON_SIZE, QImage::Format_Alpha8};
    image.fill(Qt::transparent);
    QPainter painter{&image};
    painter.setBrush(Qt::SolidPattern);
    // The corners reach down to row 20 at most, which leaves the lower part of the icon to the
    // label.
    const QPoint in_arrow[]{{0, 10}, {31, 0}, {31, 20}};
    const QPoint out_arrow[]{{31, 10}, {0, 0}, {0, 20}};
    painter.drawConvexPolygon(inbound ? in_arrow : out_arrow, 3);
    return image;
}

//! Whether a label set on the bottom edge (right-aligned for "OUT") stays clear of its arrow.
bool LabelFits(const QImage& arrow, const QString& label, bool align_right, const QFont& font)
{
    QImage scratch{ICON_SIZE, ICON_SIZE, QImage::Format_Alpha8};
    QPainter painter{&scratch};
    painter.setFont(font);
    // Too wide a text is turned down before drawing: its clipped pixels would be missing from the
    // scratch image, and the overlap scan could not see them.
    if (painter.boundingRect(QRect{0, 0, ICON_SIZE - 1, ICON_SIZE - 1}, 0, label).width() > ICON_SIZE) return false;
    // A new QImage has undefined pixels. Source mode overwrites them with transparency; painting
    // transparency in the default mode would leave them as they are.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(scratch.rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawText(QPointF{0.0, 32.0}, label);
    painter.end();
    int shift{0};
    if (align_right) {
        int rightmost{-1};
        for (int y = 0; y < ICON_SIZE; ++y) {
            const uchar* line{scratch.constScanLine(y)};
            for (int x = 0; x < ICON_SIZE; ++x) {
                if (line[x] != 0 && x > rightmost) rightmost = x;
            }
        }
        // Moves the drawn pixels, not the font's nominal box, to the right edge: with the last
        // inked column at 25 the shift is 31 - 25 = 6. A label without ink is not shifted.
        if (rightmost >= 0) shift = ICON_SIZE - 1 - rightmost;
    }
    for (int y = 0; y < ICON_SIZE; ++y) {
        const uchar* icon_line{arrow.constScanLine(y)};
        const uchar* label_line{scratch.constScanLine(y)};
        for (int x = 0; x < ICON_SIZE; ++x) {
            const int source_x{x - shift};
            if (source_x < 0 || source_x >= ICON_SIZE) continue;
            // Coverages may share a pixel as long as they do not exceed a full one: 128 + 127 =
            // 255 passes, 255 + 1 fails. Soft glyph edges can therefore touch a partly covered
            // arrow edge.
            if (icon_line[x] + label_line[source_x] > 255) return false;
        }
    }
    return true;
}
} // namespace

int CNodeCombinedStatsMetaTypeId()
{
    static QAtomicInt id{0};
    // Zero means not registered yet. Two threads may both get past this check, which does no harm:
    // Qt gives the same type the same identifier again.
    if (const int known{id.loadAcquire()}; known != 0) return known;
    const int registered{qRegisterMetaType<CNodeCombinedStats*>("CNodeCombinedStats*")};
    id.storeRelease(registered);
    return registered;
}

PeerTableModel::PeerTableModel(interfaces::Node& node, const PlatformStyle* platform_style, QObject* parent)
    : QAbstractTableModel(parent), m_node(node), m_platform_style(platform_style)
{
    // The order must match PeerColumn, because data() casts the column number to that enum while
    // headerData() and columnCount() use this list. The direction column has no title.
    m_columns << tr("id") << tr("Age") << QString{} << tr("Address") << tr("Type") << tr("Ping") << tr("Sent")
              << tr("Recv'd") << tr("User Agent");
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &PeerTableModel::refresh);
    m_timer->setInterval(MODEL_UPDATE_DELAY_MS);
    // Needs m_platform_style, which is dereferenced without a null check. The first refresh()
    // follows at once, so the table has its rows before the timer is ever started.
    drawDirectionIcons();
    refresh();
}

void PeerTableModel::drawDirectionIcons()
{
    QImage icon_in{DirectionArrow(/*inbound=*/true)};
    QImage icon_out{DirectionArrow(/*inbound=*/false)};
    const QString in_label{tr("IN")};
    const QString out_label{tr("OUT")};

    // The largest bold size at which neither label overlaps its arrow when set on the bottom edge.
    QFont font;
    font.setWeight(QFont::Bold);
    int size{ICON_SIZE - 1};
    for (; size > 1; --size) {
        font.setPixelSize(size);
        if (LabelFits(icon_in, in_label, false, font) && LabelFits(icon_out, out_label, true, font)) break;
    }
    // If no size from 31 down to 2 fits, the loop leaves 1, which is set here without a trial.
    font.setPixelSize(size);

    // The labels go on the bottom edge, where the search proved them clear of the arrows.
    QPainter painter_in{&icon_in};
    painter_in.setFont(font);
    painter_in.drawText(QRect{0, 0, ICON_SIZE, ICON_SIZE}, Qt::AlignLeft | Qt::AlignBottom, in_label);
    painter_in.end();
    QPainter painter_out{&icon_out};
    painter_out.setFont(font);
    painter_out.drawText(QRect{0, 0, ICON_SIZE, ICON_SIZE}, Qt::AlignRight | Qt::AlignBottom, out_label);
    painter_out.end();

    m_icon_in = m_platform_style->MonochromeIcon(QIcon{QPixmap::fromImage(icon_in)});
    m_icon_out = m_platform_style->MonochromeIcon(QIcon{QPixmap::fromImage(icon_out)});
}

void PeerTableModel::startRefreshTimer()
{
    // Does not refresh by itself: the first poll comes one interval, 250 ms, later. Starting a
    // running timer begins the interval anew.
    m_timer->start();
}

void PeerTableModel::stopRefreshTimer()
{
    m_timer->stop();
}

int PeerTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells have no children in a flat table; the same holds for
    // columnCount().
    return parent.isValid() ? 0 : static_cast<int>(m_peers.size());
}

int PeerTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant PeerTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_peers.size()) return {};
    // By row, not by the index's pointer: an index kept across a refresh must never reach a freed row.
    auto* rec{const_cast<CNodeCombinedStats*>(&m_peers[index.row()])};
    const PeerConnectionStats& stats{rec->nodeStats};
    const auto column{static_cast<PeerColumn>(index.column())};

    if (role == Qt::DisplayRole) {
        switch (column) {
        case IdColumn: return static_cast<qint64>(stats.m_id);
        case AgeColumn: return GUIUtil::FormatTimeSince(stats.m_connect_time.count());
        // This column shows only its icon, supplied under DecorationRole.
        case DirectionColumn: return {};
        case AddressColumn: return QString::fromStdString(stats.m_display_name);
        case TypeColumn: return GUIUtil::ConnectionTypeText(stats.m_connection_type, /*prepend_direction=*/false);
        case PingColumn: return GUIUtil::FormatPingTime(stats.m_min_ping_rtt.count());
        case SentColumn: return GUIUtil::FormatBytes(stats.m_bytes_sent);
        case ReceivedColumn: return GUIUtil::FormatBytes(stats.m_bytes_received);
        case UserAgentColumn: return QString::fromStdString(stats.m_user_agent);
        }
        ASSERT_UNREACHABLE("column");
    } else if (role == Qt::DecorationRole) {
        if (column == DirectionColumn) return stats.m_is_inbound ? m_icon_in : m_icon_out;
        return {};
    } else if (role == Qt::TextAlignmentRole) {
        switch (column) {
        case IdColumn:
        case AgeColumn:
        case DirectionColumn:
        case PingColumn:
        case SentColumn:
        case ReceivedColumn:
            return QVariant{Qt::AlignRight | Qt::AlignVCenter};
        case TypeColumn:
            return QVariant{Qt::AlignCenter};
        case AddressColumn:
        case UserAgentColumn:
            return {};
        }
        ASSERT_UNREACHABLE("column");
    } else if (role == StatsRole) {
        // The variant copies a value of the registered type from the address it is given. That
        // value is the pointer, hence &rec: the record itself is not copied, and the receiver must
        // not keep the pointer past the next refresh.
        return QVariant{CNodeCombinedStatsMetaTypeId(), &rec};
    }
    return {};
}

QVariant PeerTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columns.size()) {
        return m_columns.at(section);
    }
    return {};
}

QModelIndex PeerTableModel::index(int row, int column, const QModelIndex& /*parent*/) const
{
    if (row >= 0 && row < m_peers.size() && column >= 0 && column < m_columns.size()) {
        // The row's address is stored in the index, so it goes stale when refresh() replaces the
        // list; refresh() renews the persistent indexes for that reason.
        return createIndex(row, column, const_cast<CNodeCombinedStats*>(&m_peers[row]));
    }
    return {};
}

Qt::ItemFlags PeerTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void PeerTableModel::refresh()
{
    std::vector<PeerStatsEntry> entries;
    m_node.getPeerStats(entries);

    // Built completely before m_peers is touched, so the old and new lists can be compared by
    // position.
    QList<CNodeCombinedStats> new_rows;
    new_rows.reserve(static_cast<int>(entries.size()));
    for (auto& entry : entries) {
        new_rows.append(CNodeCombinedStats{std::move(entry.connection), std::move(entry.sync), entry.have_sync_stats});
    }

    // Rows that no longer line up with the new list go; the survivors keep their positions.
    for (int i = 0; i < m_peers.size();) {
        if (i < new_rows.size() && new_rows[i].nodeStats.m_id == m_peers[i].nodeStats.m_id) {
            ++i;
            continue;
        }
        // Old ids 1, 2, 3 against new ids 1, 3, 4: row 1 holds 2 where 3 is expected and is
        // removed, 3 moves up and matches, and i is not advanced so that it gets compared. The
        // rows left always form the beginning of the new list.
        beginRemoveRows(QModelIndex{}, i, i);
        m_peers.removeAt(i);
        endRemoveRows();
    }

    // After the loop the old list cannot be the longer one, so the rest of the new list is
    // appended: in the example 2 rows remain and row 2 is inserted. The else branch means equal
    // length, where only the contents change.
    if (m_peers.size() < new_rows.size()) {
        beginInsertRows(QModelIndex{}, m_peers.size(), new_rows.size() - 1);
        // Replaces the surviving rows too, which brings their statistics up to date. It must stay
        // between the begin and end calls, as the row count changes here.
        m_peers.swap(new_rows);
        endInsertRows();
    } else {
        m_peers.swap(new_rows);
    }
    // The rows are new records: persistent indexes (the view's selection) must point at them.
    const QModelIndexList persistent{persistentIndexList()};
    // Row numbers were already adjusted by the remove notifications; only the stored addresses are
    // old. This has to come after the swap, since index() takes the address from the current
    // m_peers.
    QModelIndexList renewed;
    renewed.reserve(persistent.size());
    for (const QModelIndex& old_index : persistent) renewed.append(index(old_index.row(), old_index.column()));
    changePersistentIndexList(persistent, renewed);

    Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void PeerTableModel::updatePalette()
{
    // Starts from the present icons, so the arrows and the label size search are not repeated.
    m_icon_in = m_platform_style->MonochromeIcon(m_icon_in);
    m_icon_out = m_platform_style->MonochromeIcon(m_icon_out);
    // Without rows there is no valid index to name as the changed range.
    if (!m_peers.isEmpty()) {
        Q_EMIT dataChanged(index(0, DirectionColumn), index(rowCount() - 1, DirectionColumn), {Qt::DecorationRole});
    }
}
