// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Payment requests as the wallet file stores them for the receive page. Never a crash, never a
// read past the record; a record that reads writes back in a form that reads to the same entry.

#include <qt/recentrequeststablemodel.h>

#include <streams.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view stored{reinterpret_cast<const char*>(data), size};
    const auto entry{RecentRequestEntry::FromStored(stored)};
    if (!entry) return 0;
    DataStream stream;
    stream << *entry;
    const auto again{RecentRequestEntry::FromStored(std::string_view{reinterpret_cast<const char*>(stream.data()), stream.size()})};
    if (!again) __builtin_trap();
    if (again->id != entry->id || again->version != entry->version ||
        again->date.toSecsSinceEpoch() != entry->date.toSecsSinceEpoch() ||
        again->recipient.address != entry->recipient.address || again->recipient.amount != entry->recipient.amount ||
        again->recipient.paymentRequest != entry->recipient.paymentRequest) {
        __builtin_trap();
    }
    return 0;
}
