// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <serialize.h>
#include <streams.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ios>
#include <span>

namespace {

/** Decoding never crashes; a decoded value re-encodes to exactly the bytes consumed (one encoding per value). */
template <VarIntMode Mode, typename I>
void DecodeAll(std::span<const unsigned char> input)
{
    SpanReader reader{input};
    while (!reader.empty()) {
        const size_t before = reader.size();
        I value;
        try {
            value = ReadVarInt<Mode, I>(reader);
        } catch (const std::ios_base::failure&) {
            return;
        }
        assert(value >= 0);
        const size_t consumed = before - reader.size();
        DataStream out;
        PutVarInt<Mode>(out, value);
        assert(out.size() == consumed);
        assert(std::memcmp(out.data(), input.data() + (input.size() - before), consumed) == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const unsigned char> input{data, size};
    DecodeAll<VarIntMode::Unsigned, uint32_t>(input);
    DecodeAll<VarIntMode::Unsigned, uint64_t>(input);
    DecodeAll<VarIntMode::NonNegativeSigned, int32_t>(input);

    // Any value survives encoding and decoding.
    if (size >= 8) {
        uint64_t v;
        std::memcpy(&v, data, 8);
        DataStream s;
        PutVarInt<VarIntMode::Unsigned>(s, v);
        assert(s.size() <= 10);
        assert((ReadVarInt<VarIntMode::Unsigned, uint64_t>(s)) == v);
        assert(s.empty());
    }
    return 0;
}
