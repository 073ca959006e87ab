// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <banman.h>

#include <logging.h>
#include <node/interface_ui.h>
#include <scheduler.h>
#include <util/overflow.h>
#include <util/time.h>
#include <util/translation.h>

#include <algorithm>

namespace {
/** Serialises writes of the ban list; taken before the ban lock. */
Mutex g_dump_banlist_mutex;

/** now + offset, saturated at the largest time so that a very long ban never wraps around. */
int64_t SaturatingAdd(int64_t now, int64_t offset)
{
    // The limit is reduced by the offset so that the test itself cannot overflow: with now 1000
    // and the largest offset the difference is 0, 1000 exceeds it, and the largest time is
    // returned.
    if (offset > 0 && now > std::numeric_limits<int64_t>::max() - offset) return std::numeric_limits<int64_t>::max();
    if (offset < 0 && now < std::numeric_limits<int64_t>::min() - offset) return std::numeric_limits<int64_t>::min();
    return now + offset;
}
} // namespace

BanMan::BanMan(fs::path ban_file, UiSignalInterface* client_interface, int64_t default_ban_time)
    : m_client_interface{client_interface}, m_ban_db{std::move(ban_file)}, m_default_ban_time{default_ban_time}
{
    LoadBanlist();
    DumpBanlist();
}

BanMan::~BanMan()
{
    DumpBanlist();
}

void BanMan::NotifyBannedListChanged()
{
    if (m_client_interface) m_client_interface->BannedListChanged();
}

void BanMan::LoadBanlist()
{
    if (m_client_interface) m_client_interface->ReportInitMessage(TranslateLiteral("Loading banlist…").translated);

    bool swept{false};
    {
        LOCK(m_banned_mutex);
        const auto start{SteadyClock::now()};
        if (m_ban_db.Read(m_banned)) {
            swept = SweepBanned();
            LogDebug(VXLog::NET, "Loaded %d banned node addresses/subnets  %dms\n", m_banned.size(),
                     Ticks<std::chrono::milliseconds>(SteadyClock::now() - start));
        } else {
            LogInfo("Recreating the banlist database\n");
            m_banned = {};
            // Marked dirty so that the constructor's DumpBanlist writes a file even though the
            // list is empty.
            m_is_dirty = true;
        }
    }
    if (swept) NotifyBannedListChanged();
}

// Sweeps and copies the list under the ban lock, then writes the copy under the dump lock alone.
// Holding the dump lock through the write stops an older copy from landing after a newer one. A
// clean list skips the write.
void BanMan::DumpBanlist()
{
    bool swept{false};
    {
        LOCK(g_dump_banlist_mutex);
        banmap_t banmap;
        bool dirty{false};
        {
            LOCK(m_banned_mutex);
            swept = SweepBanned();
            dirty = m_is_dirty;
            if (dirty) {
                banmap = m_banned;
                // Cleared together with the copy, not after the write, so a ban added while the
                // disk is busy sets it again and is kept for the next dump.
                m_is_dirty = false;
            }
        }
        if (dirty) {
            // Written without the ban lock, so connection threads never wait for the disk.
            const auto start{SteadyClock::now()};
            if (!m_ban_db.Write(banmap)) {
                LOCK(m_banned_mutex);
                m_is_dirty = true;
            }
            LogDebug(VXLog::NET, "Flushed %d banned node addresses/subnets to disk  %dms\n", banmap.size(),
                     Ticks<std::chrono::milliseconds>(SteadyClock::now() - start));
        }
    }
    // After every lock is released: a subscriber may read the list from its handler.
    if (swept) NotifyBannedListChanged();
}

// Drops bans only; the discouraged set is untouched.
void BanMan::ClearBanned()
{
    {
        LOCK(m_banned_mutex);
        m_banned.clear();
        m_is_dirty = true;
    }
    DumpBanlist();
    NotifyBannedListChanged();
}

bool BanMan::IsDiscouraged(const CNetAddr& net_addr)
{
    LOCK(m_banned_mutex);
    return m_discouraged.Contains(net_addr.GetRawBytes());
}

bool BanMan::IsBanned(const CNetAddr& net_addr)
{
    const int64_t current_time{NodeTimeSeconds()};
    LOCK(m_banned_mutex);
    // Any subnet in the list may contain the address, so the walk goes on until one matches.
    // Expired entries can remain until a sweep, so the expiry is tested here too: a ban ending at
    // 100 no longer counts at 100.
    for (const auto& [sub_net, ban_entry] : m_banned) {
        if (current_time < ban_entry.banned_until && sub_net.Contains(net_addr)) return true;
    }
    return false;
}

bool BanMan::IsBanned(const CSubNet& sub_net)
{
    const int64_t current_time{NodeTimeSeconds()};
    LOCK(m_banned_mutex);
    const auto i = m_banned.find(sub_net);
    return i != m_banned.end() && current_time < i->second.banned_until;
}

void BanMan::Ban(const CNetAddr& net_addr, int64_t ban_time_offset, bool since_unix_epoch)
{
    Ban(CSubNet{net_addr}, ban_time_offset, since_unix_epoch);
}

// Recorded apart from m_banned: no expiry is given, the ban file is not written, and IsBanned does
// not see it.
void BanMan::Discourage(const CNetAddr& net_addr)
{
    LOCK(m_banned_mutex);
    m_discouraged.Insert(net_addr.GetRawBytes());
}

void BanMan::Ban(const CSubNet& sub_net, int64_t ban_time_offset, bool since_unix_epoch)
{
    const int64_t now{NodeTimeSeconds()};
    int64_t ban_until;
    // A zero or negative offset selects the default duration from now, even when since_unix_epoch
    // is set. An absolute time already past is still stored, and the sweep in DumpBanlist below
    // removes it.
    if (ban_time_offset <= 0) {
        ban_until = SaturatingAdd(now, m_default_ban_time);
    } else if (since_unix_epoch) {
        ban_until = ban_time_offset;
    } else {
        ban_until = SaturatingAdd(now, ban_time_offset);
    }

    {
        LOCK(m_banned_mutex);
        const auto it = m_banned.find(sub_net);
        // A ban is never shortened.
        if (it != m_banned.end() && it->second.banned_until >= ban_until) return;
        m_banned[sub_net] = BanRecord{now, ban_until};
        m_is_dirty = true;
        // Only a ban ending before the planned sweep needs a new task; a later one is picked up
        // when that sweep reschedules.
        if (m_sweeps_enabled && ban_until < m_next_sweep_time) {
            m_next_sweep_time = ban_until;
            ScheduleSweepAt(ban_until, now);
        }
    }
    NotifyBannedListChanged();
    DumpBanlist();
}

bool BanMan::Unban(const CNetAddr& net_addr)
{
    return Unban(CSubNet{net_addr});
}

// Removes the exact subnet only; its addresses may stay banned through a wider one.
bool BanMan::Unban(const CSubNet& sub_net)
{
    {
        LOCK(m_banned_mutex);
        if (m_banned.erase(sub_net) == 0) return false;
        m_is_dirty = true;
    }
    NotifyBannedListChanged();
    DumpBanlist();
    return true;
}

void BanMan::GetBanned(banmap_t& banmap)
{
    bool swept{false};
    {
        LOCK(m_banned_mutex);
        // The sweep marks the list dirty without writing it; the next DumpBanlist saves the
        // removal.
        swept = SweepBanned();
        banmap = m_banned;
    }
    if (swept) NotifyBannedListChanged();
}

// Returns whether anything was removed, so that callers can notify once they have released
// m_banned_mutex.
bool BanMan::SweepBanned()
{
    AssertLockHeld(m_banned_mutex);
    const int64_t now{NodeTimeSeconds()};
    bool notify_ui{false};
    auto it = m_banned.begin();
    while (it != m_banned.end()) {
        const CSubNet& sub_net = it->first;
        // A ban ends exactly at its ban-until second, as IsBanned has it.
        if (!sub_net.IsValidSubnet() || now >= it->second.banned_until) {
            LogDebug(VXLog::NET, "Removed banned node address/subnet: %s\n", sub_net.ToSubnetString());
            // sub_net refers into the erased element, so it is logged before this and must not be
            // used after.
            it = m_banned.erase(it);
            m_is_dirty = true;
            notify_ui = true;
        } else {
            ++it;
        }
    }
    return notify_ui;
}

void BanMan::SetScheduler(CScheduler& scheduler)
{
    LOCK(m_banned_mutex);
    m_scheduler = &scheduler;
}

void BanMan::EnableScheduledSweeps()
{
    bool swept{false};
    {
        LOCK(m_banned_mutex);
        // Without a scheduler nothing is enabled, so SetScheduler must come first; a repeated call
        // also returns here.
        if (!m_scheduler || m_sweeps_enabled) return;
        m_sweeps_enabled = true;
        swept = SweepBanned();
        ScheduleNextSweep();
    }
    if (swept) NotifyBannedListChanged();
}

void BanMan::ScheduleNextSweep()
{
    AssertLockHeld(m_banned_mutex);
    // With no bans the largest time stays, so the next ban with a smaller expiry schedules a
    // sweep.
    m_next_sweep_time = std::numeric_limits<int64_t>::max();
    if (!m_scheduler || m_banned.empty()) return;
    for (const auto& [sub_net, entry] : m_banned) m_next_sweep_time = std::min(m_next_sweep_time, entry.banned_until);
    ScheduleSweepAt(m_next_sweep_time, NodeTimeSeconds());
}

void BanMan::ScheduleSweepAt(int64_t ban_until, int64_t now)
{
    AssertLockHeld(m_banned_mutex);
    if (!m_scheduler) return;
    // A far-off expiry wakes the task once a year; it then reschedules itself.
    constexpr int64_t MAX_SWEEP_DELAY{365LL * 24 * 60 * 60};
    // The scheduler has its own clock, so the expiry becomes a relative delay: a ban ending in 90
    // seconds gives 90, one already over gives 0.
    const int64_t delay = std::clamp<int64_t>(ban_until > now ? SaturatingAdd(ban_until, -now) : 0, 0, MAX_SWEEP_DELAY);
    // Each new schedule makes earlier tasks stale; they still run but return on the mismatch.
    const uint64_t generation = ++m_sweep_generation;
    m_scheduler->ScheduleAt([this, generation] { RunScheduledSweep(generation); },
                            CScheduler::Clock::now() + std::chrono::seconds{delay});
}

// Sweeping and planning the next run happen under one lock, so no ban slips in between. A run
// woken by the one-year cap may remove nothing and just plans again.
void BanMan::RunScheduledSweep(uint64_t generation)
{
    bool swept{false};
    {
        LOCK(m_banned_mutex);
        // A later schedule replaced this task.
        if (generation != m_sweep_generation) return;
        swept = SweepBanned();
        ScheduleNextSweep();
    }
    if (swept) NotifyBannedListChanged();
}
