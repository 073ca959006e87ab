// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <psbt.h>
#include <streams.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

std::vector<std::byte> Encode(const PartiallySignedTransaction& psbt)
{
    DataStream s;
    psbt.Serialize(s);
    return {s.begin(), s.end()};
}

} // namespace

// Decoding outside bytes must never crash; whatever decodes is written in a normal form that
// decodes again to the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PartiallySignedTransaction psbt;
    std::string error;
    if (!DecodeRawPsbt(psbt, std::span<const unsigned char>{data, size}, error)) {
        assert(!error.empty());
        return 0;
    }
    assert(psbt.tx && psbt.inputs.size() == psbt.tx->vin.size() && psbt.outputs.size() == psbt.tx->vout.size());
    const std::vector<std::byte> first = Encode(psbt);

    PartiallySignedTransaction again;
    const bool ok = DecodeRawPsbt(again, std::span<const std::byte>{first}, error);
    assert(ok);
    assert(Encode(again) == first);
    assert(again.tx->ComputeTxid() == psbt.tx->ComputeTxid());

    // Merging a PSBT with a copy of itself adds nothing.
    PartiallySignedTransaction merged = psbt;
    assert(merged.Merge(again));
    assert(Encode(merged) == first);
    return 0;
}
