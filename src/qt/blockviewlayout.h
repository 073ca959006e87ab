// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_BLOCKVIEWLAYOUT_H
#define VESSARO_QT_BLOCKVIEWLAYOUT_H

#include <cstdint>
#include <vector>

/** One circle of the block picture: its centre (y < 0 lies above the bottom line) and radius. */
struct PackedCircle {
    double x;
    double y;
    double r;
};

/** The packed circles and the bounds that hold them and the origin. */
struct CirclePacking {
    std::vector<PackedCircle> circles;
    double left{0};
    double right{0};
    double top{0};
};

/** The half-width of the picture of a block of `block_size` serialized bytes. */
double BlockViewHalfWidth(uint64_t block_size);

/** The diameter of a new circle whose area is the transaction's size in bytes. */
double BlockViewDiameter(uint64_t tx_size);

/**
 * Packs circles of the given radii, in order, greedily upwards from the bottom line y = 0 within
 * |x| <= half_width: each new circle is tried around the circles placed before it, newest first, at
 * angles that fan out from the direction towards the origin, 4 units from its anchor and 2 units
 * clear of every placed circle. A circle that fits nowhere takes the last place tried.
 */
CirclePacking PackBlockCircles(const std::vector<double>& radii, double half_width);

#endif // VESSARO_QT_BLOCKVIEWLAYOUT_H
