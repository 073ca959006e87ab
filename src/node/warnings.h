// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_WARNINGS_H
#define VESSARO_NODE_WARNINGS_H

#include <sync.h>
#include <util/translation.h>

#include <compare>
#include <cstdint>
#include <map>
#include <type_traits>
#include <vector>

class UniValue;

namespace node {

/** Conditions the node itself raises (validation's own conditions are keyed in the kernel family). */
enum class NodeWarning : int32_t {
    CLOCK_SKEW = 0,
    FATAL_ERROR = 2,
};

/** Identifies one warning; every kernel key orders before every node key, then by identifier. */
struct WarningKey {
    enum class Family : int32_t { KERNEL = 0, NODE = 1 };

    Family family;
    int32_t id;

    constexpr WarningKey(Family f, int32_t i) : family{f}, id{i} {}
    constexpr WarningKey(NodeWarning w) : family{Family::NODE}, id{static_cast<int32_t>(w)} {}

    /** A key for an enumerator of the validation code's warnings. */
    template <typename E>
        requires std::is_enum_v<E>
    static constexpr WarningKey Kernel(E e)
    {
        return {Family::KERNEL, static_cast<int32_t>(e)};
    }

    friend constexpr auto operator<=>(const WarningKey&, const WarningKey&) = default;
};

/**
 * The node's active warnings, one message per key, listed in key order. Every change is announced
 * on the UI signal NotifyAlertChanged, emitted after the lock is released so that a listener may
 * read the set again.
 */
class Warnings
{
public:
    Warnings() = default;
    Warnings(const Warnings&) = delete;
    Warnings& operator=(const Warnings&) = delete;

    /**
     * Without update an existing warning keeps its first message. With update the stored message
     * is replaced when its untranslated text differs. Returns whether the set changed.
     */
    bool Set(WarningKey key, bilingual_str message, bool update = false) EXCLUSIVE_LOCKS_REQUIRED(!m_entries_mutex);
    /** Returns whether a warning was removed. */
    bool Unset(WarningKey key) EXCLUSIVE_LOCKS_REQUIRED(!m_entries_mutex);
    /** Copies of all messages, in key order. */
    std::vector<bilingual_str> GetMessages() const EXCLUSIVE_LOCKS_REQUIRED(!m_entries_mutex);

private:
    mutable Mutex m_entries_mutex;
    std::map<WarningKey, bilingual_str> m_entries GUARDED_BY(m_entries_mutex);
};

/**
 * The "warnings" field of the status RPCs: an array of the untranslated texts, or with the
 * deprecated form one string of them joined by line feeds.
 */
UniValue GetWarningsForRpc(const Warnings& warnings, bool use_deprecated);

} // namespace node

#endif // VESSARO_NODE_WARNINGS_H
