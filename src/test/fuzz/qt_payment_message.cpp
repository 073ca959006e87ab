// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The message a second GUI instance sends over the local socket, read from any byte stream cut
// into arbitrary chunks: the reader never takes more than the bound, ends in one state, and a
// message it accepts writes back to the same bytes.

#include <qt/paymentmessage.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    // The first byte picks the chunk size, so that the reader sees the bytes arrive piecewise.
    const size_t chunk{static_cast<size_t>(data[0] % 16) + 1};
    const char* bytes{reinterpret_cast<const char*>(data + 1)};
    size_t left{size - 1};

    PaymentMessage::Reader reader;
    size_t taken{0};
    while (left > 0 && reader.state() == PaymentMessage::Reader::State::NEED_MORE) {
        const size_t step{chunk < left ? chunk : left};
        const size_t wanted{reader.wanted()};
        const size_t took{reader.feed(bytes, step)};
        if (took != (step < wanted ? step : wanted)) __builtin_trap();
        taken += took;
        bytes += took;
        left -= took;
    }
    if (taken > PaymentMessage::MAX_MESSAGE_BYTES) __builtin_trap();
    if (reader.state() == PaymentMessage::Reader::State::DONE && !reader.text().isNull()) {
        const QByteArray again{PaymentMessage::Encode(reader.text())};
        if (static_cast<size_t>(again.size()) != taken) __builtin_trap();
        if (again != QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<int>(taken))) __builtin_trap();
    }
    if (reader.state() != PaymentMessage::Reader::State::NEED_MORE && reader.wanted() != 0) __builtin_trap();
    return 0;
}
