// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/blockviewlayout.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

double BlockViewHalfWidth(uint64_t block_size)
{
    return (std::sqrt(static_cast<double>(block_size)) * 1.5) * 0.5;
}

double BlockViewDiameter(uint64_t tx_size)
{
    return 2 * std::sqrt(static_cast<double>(tx_size) / std::numbers::pi);
}

namespace {
/**
 * The placed circles by square cells of the plane: a circle is listed in every cell that its box,
 * widened by the clearance, touches, so two circles that come closer than the clearance share a
 * cell. A test then looks at the few circles near the new one, not at every circle placed.
 */
class CircleGrid
{
public:
    CircleGrid(const std::vector<PackedCircle>& placed, double cell_size) : m_placed{placed}, m_cell{cell_size} {}

    void add(size_t index)
    {
        const PackedCircle& c{m_placed[index]};
        forEachCell(c.x, c.y, c.r, [&](int64_t key) {
            m_cells[key].push_back(static_cast<uint32_t>(index));
            return true;
        });
    }
    //! Whether no placed circle comes within `clearance` of the circle at (x, y) with radius r.
    bool clear(double x, double y, double r, double clearance) const
    {
        return forEachCell(x, y, r, [&](int64_t key) {
            const auto it{m_cells.find(key)};
            if (it == m_cells.end()) return true;
            for (const uint32_t index : it->second) {
                const PackedCircle& p{m_placed[index]};
                const double dx{p.x - x}, dy{p.y - y};
                if (p.r + r + clearance > std::sqrt(dx * dx + dy * dy)) return false;
            }
            return true;
        });
    }

private:
    //! The clearance asked of new circles, so that each side widens its box by half of it.
    static constexpr double HALF_CLEARANCE{1};

    template <typename Fn>
    bool forEachCell(double x, double y, double r, Fn fn) const
    {
        const int64_t x0{cellOf(x - r - HALF_CLEARANCE)}, x1{cellOf(x + r + HALF_CLEARANCE)};
        const int64_t y0{cellOf(y - r - HALF_CLEARANCE)}, y1{cellOf(y + r + HALF_CLEARANCE)};
        for (int64_t cx = x0; cx <= x1; ++cx) {
            for (int64_t cy = y0; cy <= y1; ++cy) {
                if (!fn((cx << 32) ^ (cy & 0xFFFFFFFF))) return false;
            }
        }
        return true;
    }
    int64_t cellOf(double v) const { return static_cast<int64_t>(std::floor(v / m_cell)); }

    const std::vector<PackedCircle>& m_placed;
    const double m_cell;
    std::unordered_map<int64_t, std::vector<uint32_t>> m_cells;
};

//! About two typical diameters: small circles touch few cells, large ones many but rarely.
double CellSize(const std::vector<double>& radii)
{
    if (radii.empty()) return 1;
    double sum{0};
    for (const double r : radii) sum += r;
    return std::max(4.0, 4 * sum / static_cast<double>(radii.size()));
}
} // namespace

CirclePacking PackBlockCircles(const std::vector<double>& radii, double half_width)
{
    constexpr double STEP{std::numbers::pi / 8};
    constexpr double CLEARANCE{2};
    CirclePacking packing;
    packing.circles.reserve(radii.size());
    std::vector<PackedCircle>& placed{packing.circles};
    CircleGrid grid{placed, CellSize(radii)};

    const auto fits{[&](double x, double y, double r) {
        if (!(y < -r) || std::abs(x) + r > half_width) return false;
        return grid.clear(x, y, r, CLEARANCE);
    }};

    for (const double r : radii) {
        double x{0}, y{-r};
        if (!placed.empty()) {
            bool found{false};
            for (size_t a = placed.size(); a-- > 0 && !found;) {
                const PackedCircle anchor{placed[a]};
                // Towards the origin; straight up from an anchor centred on it.
                const double b{anchor.x == 0 && anchor.y == 0 ? std::numbers::pi / 2 : std::atan2(0 - anchor.y, 0 - anchor.x)};
                const double distance{r + anchor.r + 4};
                double theta{b};
                while (true) {
                    x = anchor.x + distance * std::cos(theta);
                    y = anchor.y + distance * std::sin(theta);
                    if (fits(x, y, r)) {
                        found = true;
                        break;
                    }
                    theta = b > theta ? 2 * b - theta : 2 * b - theta - STEP;
                    if (theta > b + std::numbers::pi) break;
                }
            }
        }
        packing.left = std::min(packing.left, x - r);
        packing.right = std::max(packing.right, x + r);
        packing.top = std::min(packing.top, y - r);
        placed.push_back({x, y, r});
        grid.add(placed.size() - 1);
    }
    return packing;
}
