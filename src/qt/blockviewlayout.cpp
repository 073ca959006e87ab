// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/blockviewlayout.h>

#include <algorithm>
#include <cmath>
#include <numbers>

double BlockViewHalfWidth(uint64_t block_size)
{
    return (std::sqrt(static_cast<double>(block_size)) * 1.5) * 0.5;
}

double BlockViewDiameter(uint64_t tx_size)
{
    return 2 * std::sqrt(static_cast<double>(tx_size) / std::numbers::pi);
}

CirclePacking PackBlockCircles(const std::vector<double>& radii, double half_width)
{
    constexpr double STEP{std::numbers::pi / 8};
    CirclePacking packing;
    packing.circles.reserve(radii.size());
    std::vector<PackedCircle>& placed{packing.circles};

    const auto fits{[&](double x, double y, double r) {
        if (!(y < -r) || std::abs(x) + r > half_width) return false;
        for (const PackedCircle& p : placed) {
            const double dx{p.x - x}, dy{p.y - y};
            if (p.r + r + 2 > std::sqrt(dx * dx + dy * dy)) return false;
        }
        return true;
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
    }
    return packing;
}
