// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_BANMAN_H
#define VESSARO_BANMAN_H

#include <addrdb.h>
#include <common/bloom.h>
#include <net_types.h>
#include <sync.h>
#include <util/fs.h>

#include <chrono>
#include <cstdint>
#include <limits>

class CScheduler;
class UiSignalInterface;

/** Default duration of manually configured bans, in seconds (24 hours). */
inline constexpr unsigned int DEFAULT_MISBEHAVING_BANTIME{60 * 60 * 24};
/** How often the ban list is written when it changed, in milliseconds (15 minutes). */
inline constexpr std::chrono::minutes DUMP_BANS_INTERVAL{15};

/**
 * The node's bans and discouragements. Bans are subnets with an expiry time, set by the
 * operator, kept in banlist.json and swept when they expire. Discouraged addresses are a
 * memory-only filter fed by misbehaving peers; old entries fade as the filter rolls over.
 */
class BanMan
{
public:
    /** Loads the ban list from ban_file (a path base), then writes it back if anything changed. */
    BanMan(fs::path ban_file, UiSignalInterface* client_interface, int64_t default_ban_time);
    /** Writes the list one last time. The scheduler must be stopped before. */
    ~BanMan();

    /** Bans the subnet until now + offset, or until the absolute time offset when since_unix_epoch
     *  is set; an offset of 0 or less means now + the default ban time. Never shortens a ban. */
    void Ban(const CSubNet& sub_net, int64_t ban_time_offset = 0, bool since_unix_epoch = false)
        EXCLUSIVE_LOCKS_REQUIRED(!m_banned_mutex);
    void Ban(const CNetAddr& net_addr, int64_t ban_time_offset = 0, bool since_unix_epoch = false)
        EXCLUSIVE_LOCKS_REQUIRED(!m_banned_mutex);
    void Discourage(const CNetAddr& net_addr) EXCLUSIVE_LOCKS_REQUIRED(!m_banned_mutex);
    void ClearBanned() EXCLUSIVE_LOCKS_REQUIRED(!m_banned_mutex);

    /** Whether a ban in force covers the address. */
    bool IsBanned(const CNetAddr& net_addr) EXCLUSIVE_LOCKS_REQUIRED(!m_banned_mutex);
    /** Whether exactly this subnet is banned (no containment test). */
    bool IsBanned(const CSubNet& sub_net) EXCLUSIVE_LOCKS_REQUIRED(!m_banned_mutex);
    /** Whether the address was discouraged (false positives possible). */
    bool IsDiscouraged(const CNetAddr& net_addr) EXCLUSIVE_LOCKS_REQUIRED(!m_banned_mutex);

    bool Unban(const CNetAddr& net_addr) EXCLUSIVE_LOCKS_REQUIRED(!m_banned_mutex);
    bool Unban(const CSubNet& sub_net) EXCLUSIVE_LOCKS_REQUIRED(!m_banned_mutex);
    /** The bans in force, after a sweep. */
    void GetBanned(banmap_t& banmap) EXCLUSIVE_LOCKS_REQUIRED(!m_banned_mutex);
    /** Writes the list when it changed since the last write. */
    void DumpBanlist() EXCLUSIVE_LOCKS_REQUIRED(!m_banned_mutex);

    /** The scheduler that runs expiry sweeps; set once, not owned. */
    void SetScheduler(CScheduler& scheduler) EXCLUSIVE_LOCKS_REQUIRED(!m_banned_mutex);
    /** From now on an expired ban is removed, and subscribers told, when it expires. */
    void EnableScheduledSweeps() EXCLUSIVE_LOCKS_REQUIRED(!m_banned_mutex);

private:
    void LoadBanlist() EXCLUSIVE_LOCKS_REQUIRED(!m_banned_mutex);
    /** Removes expired and invalid bans; true when anything was removed. */
    bool SweepBanned() EXCLUSIVE_LOCKS_REQUIRED(m_banned_mutex);
    void ScheduleNextSweep() EXCLUSIVE_LOCKS_REQUIRED(m_banned_mutex);
    void ScheduleSweepAt(int64_t ban_until, int64_t now) EXCLUSIVE_LOCKS_REQUIRED(m_banned_mutex);
    void RunScheduledSweep(uint64_t generation) EXCLUSIVE_LOCKS_REQUIRED(!m_banned_mutex);
    void NotifyBannedListChanged();

    Mutex m_banned_mutex;
    CScheduler* m_scheduler GUARDED_BY(m_banned_mutex){nullptr};
    bool m_sweeps_enabled GUARDED_BY(m_banned_mutex){false};
    int64_t m_next_sweep_time GUARDED_BY(m_banned_mutex){std::numeric_limits<int64_t>::max()};
    uint64_t m_sweep_generation GUARDED_BY(m_banned_mutex){0};
    banmap_t m_banned GUARDED_BY(m_banned_mutex);
    bool m_is_dirty GUARDED_BY(m_banned_mutex){false};
    UiSignalInterface* const m_client_interface;
    CBanDB m_ban_db;
    const int64_t m_default_ban_time;
    GenerationalBloomFilter m_discouraged GUARDED_BY(m_banned_mutex){50000, 0.000001};
};

#endif // VESSARO_BANMAN_H
