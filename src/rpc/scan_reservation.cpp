// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/scan_reservation.h>

#include <util/check.h>

bool ScanReserver::reserve()
{
    CHECK_NONFATAL(!m_could_reserve);
    if (m_state.running.exchange(true)) return false;
    CHECK_NONFATAL(m_state.progress == 0, "g_scan_progress == 0");
    m_state.abort_requested = false;
    m_could_reserve = true;
    return true;
}

bool ScanReserver::release()
{
    if (!m_could_reserve) return false;
    m_state.progress = 0;
    if (m_state.progress_height) *m_state.progress_height = 0;
    m_state.running = false;
    m_could_reserve = false;
    return true;
}

ScanReserver::~ScanReserver()
{
    (void)release();
}
