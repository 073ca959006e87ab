// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/feefrac.h>

#include <vector>

namespace {
struct Point {
    int64_t size;
    __int128 fee;
};

std::vector<Point> Cumulative(std::span<const ChunkFeerate> chunks)
{
    std::vector<Point> points{{0, 0}};
    for (const ChunkFeerate& c : chunks) {
        points.push_back({points.back().size + c.size, points.back().fee + c.fee});
    }
    return points;
}

/** The sign of the point against the polyline at the point's size: +1 above, -1 below, 0 on it. */
int SideOf(const Point& p, const std::vector<Point>& line)
{
    for (size_t i = 1; i < line.size(); ++i) {
        const Point& a = line[i - 1];
        const Point& b = line[i];
        if (p.size > b.size) continue;
        const __int128 dsize = b.size - a.size;
        if (dsize <= 0) {
            if (p.size != b.size) continue;
            return p.fee > b.fee ? 1 : (p.fee < b.fee ? -1 : 0);
        }
        // y on the segment at p.size: a.fee + (p.size - a.size) * dfee / dsize, compared exactly.
        const __int128 left = (p.fee - a.fee) * dsize;
        const __int128 right = static_cast<__int128>(p.size - a.size) * (b.fee - a.fee);
        return left > right ? 1 : (left < right ? -1 : 0);
    }
    // Past the last point the line stays at its final fee.
    const __int128 end_fee = line.back().fee;
    return p.fee > end_fee ? 1 : (p.fee < end_fee ? -1 : 0);
}
} // namespace

std::partial_ordering CompareFeerateDiagrams(std::span<const ChunkFeerate> first, std::span<const ChunkFeerate> second)
{
    const std::vector<Point> a = Cumulative(first);
    const std::vector<Point> b = Cumulative(second);
    bool first_above{false};
    bool second_above{false};
    for (const Point& p : a) {
        const int side = SideOf(p, b);
        if (side > 0) first_above = true;
        if (side < 0) second_above = true;
    }
    for (const Point& p : b) {
        const int side = SideOf(p, a);
        if (side > 0) second_above = true;
        if (side < 0) first_above = true;
    }
    if (first_above && second_above) return std::partial_ordering::unordered;
    if (first_above) return std::partial_ordering::greater;
    if (second_above) return std::partial_ordering::less;
    return std::partial_ordering::equivalent;
}
