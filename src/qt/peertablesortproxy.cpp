// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/peertablesortproxy.h>

#include <qt/peertablemodel.h>
#include <util/check.h>

#include <algorithm>
#include <string_view>

namespace {
//! Unsigned byte order, a proper prefix first (std::string's own order on this platform's char).
bool BytewiseLess(std::string_view a, std::string_view b)
{
    // Plain char may be signed, which would put bytes from 0x80 up before ASCII. Compared as
    // unsigned, "é" (C3 A9) sorts after "z" (7A).
    const auto* pa{reinterpret_cast<const unsigned char*>(a.data())};
    const auto* pb{reinterpret_cast<const unsigned char*>(b.data())};
    return std::lexicographical_compare(pa, pa + a.size(), pb, pb + b.size());
}
} // namespace

// Orders two rows by the raw values in their records, since the displayed text would sort wrongly:
// "10" comes before "9" as text. Every case is a strict comparison, so equal rows give false both
// ways, as sorting requires.
bool PeerTableSortProxy::lessThan(const QModelIndex& left_index, const QModelIndex& right_index) const
{
    const CNodeCombinedStats* left_record{sourceModel()->data(left_index, PeerTableModel::StatsRole).value<CNodeCombinedStats*>()};
    // data() answers an invalid or outdated row with an empty variant, which converts to a null
    // pointer.
    Assert(left_record, "sourceModel()->data(left_index, PeerTableModel::StatsRole).value<CNodeCombinedStats*>()");
    const CNodeCombinedStats* right_record{sourceModel()->data(right_index, PeerTableModel::StatsRole).value<CNodeCombinedStats*>()};
    Assert(right_record, "sourceModel()->data(right_index, PeerTableModel::StatsRole).value<CNodeCombinedStats*>()");
    const PeerConnectionStats& left{left_record->nodeStats};
    const PeerConnectionStats& right{right_record->nodeStats};

    switch (static_cast<PeerTableModel::PeerColumn>(left_index.column())) {
    case PeerTableModel::IdColumn:
        return left.m_id < right.m_id;
    case PeerTableModel::AgeColumn:
        // Reversed because a later connection is a younger one: at time 1060, a peer connected at
        // 1000 has age 60 and sorts before one connected at 900 with age 160.
        return left.m_connect_time > right.m_connect_time;
    case PeerTableModel::DirectionColumn:
        // True counts as greater than false, so inbound peers come first in ascending order.
        return left.m_is_inbound > right.m_is_inbound;
    case PeerTableModel::AddressColumn:
        // Groups the addresses by network; the name decides only within one network.
        if (left.m_network != right.m_network) return left.m_network < right.m_network;
        return BytewiseLess(left.m_display_name, right.m_display_name);
    case PeerTableModel::TypeColumn:
        return left.m_connection_type < right.m_connection_type;
    case PeerTableModel::PingColumn:
        return left.m_min_ping_rtt < right.m_min_ping_rtt;
    case PeerTableModel::SentColumn:
        return left.m_bytes_sent < right.m_bytes_sent;
    case PeerTableModel::ReceivedColumn:
        return left.m_bytes_received < right.m_bytes_received;
    case PeerTableModel::UserAgentColumn:
        return BytewiseLess(left.m_user_agent, right.m_user_agent);
    }
    ASSERT_UNREACHABLE("column");
}
