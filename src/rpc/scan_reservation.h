// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_SCAN_RESERVATION_H
#define VESSARO_RPC_SCAN_RESERVATION_H

#include <atomic>
#include <cstdint>

/** The process-wide variables of one kind of long scan, of which one runs at a time. */
struct ScanState {
    std::atomic<bool>& running;
    std::atomic<bool>& abort_requested;
    //! Percent done; 0 whenever no scan holds the reservation.
    std::atomic<int>& progress;
    //! Height the scan has reached, for scans that walk blocks (null for the others).
    std::atomic<int>* progress_height{nullptr};
};

/**
 * A scoped reservation of a scan state: at most one holder at a time, released (and the progress
 * reset) when the holder ends on any path. Taking it clears the abort flag, so an abort answered
 * for this scan, from the moment it holds the reservation, is one it will honour.
 */
class ScanReserver
{
public:
    explicit ScanReserver(const ScanState& state) : m_state{state} {}
    ~ScanReserver();
    ScanReserver(const ScanReserver&) = delete;
    ScanReserver& operator=(const ScanReserver&) = delete;

    /** False when another holder has it. */
    bool reserve();
    /** Gives the reservation back before the holder ends; false when this object does not hold it. */
    bool release();

private:
    const ScanState m_state;
    bool m_could_reserve{false};
};

#endif // VESSARO_RPC_SCAN_RESERVATION_H
