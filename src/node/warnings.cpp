// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/warnings.h>

#include <node/interface_ui.h>
#include <util/string.h>

#include <univalue.h>

#include <utility>

namespace node {

bool Warnings::Set(WarningKey key, bilingual_str message, bool update)
{
    {
        LOCK(m_entries_mutex);
        if (!update) {
            if (!m_entries.try_emplace(key, std::move(message)).second) return false;
        } else {
            // An absent key counts as holding the empty text; an empty message then changes nothing
            // and leaves no empty entry behind.
            const auto it{m_entries.find(key)};
            const std::string& current{it == m_entries.end() ? std::string{} : it->second.original};
            if (current == message.original) return false;
            m_entries.insert_or_assign(key, std::move(message));
        }
    }
    g_node_ui_signals.NotifyAlertChanged();
    return true;
}

bool Warnings::Unset(WarningKey key)
{
    {
        LOCK(m_entries_mutex);
        if (m_entries.erase(key) == 0) return false;
    }
    g_node_ui_signals.NotifyAlertChanged();
    return true;
}

std::vector<bilingual_str> Warnings::GetMessages() const
{
    LOCK(m_entries_mutex);
    std::vector<bilingual_str> messages;
    messages.reserve(m_entries.size());
    for (const auto& [key, message] : m_entries) messages.push_back(message);
    return messages;
}

UniValue GetWarningsForRpc(const Warnings& warnings, bool use_deprecated)
{
    const std::vector<bilingual_str> messages{warnings.GetMessages()};
    if (use_deprecated) {
        return UniValue(Join(messages, "\n", [](const bilingual_str& m) -> const std::string& { return m.original; }));
    }
    UniValue result(UniValue::VARR);
    for (const bilingual_str& message : messages) result.push_back(message.original);
    return result;
}

} // namespace node
