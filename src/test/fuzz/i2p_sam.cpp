// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// SAM bridge reply lines, I2P Base64 and private key blobs from untrusted bytes.

#include <i2p.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text{reinterpret_cast<const char*>(data), size};
    const auto reply = i2p::sam::ParseSamReply(text, "REQUEST");
    try {
        (void)reply.GetValue("RESULT");
    } catch (const std::runtime_error&) {
    }
    assert(i2p::SwapBase64Alphabet(i2p::SwapBase64Alphabet(text)) == text);
    try {
        const i2p::Binary blob = i2p::DecodeI2pBase64Text(text);
        const i2p::Binary dest = i2p::sam::OwnDestinationOf(blob);
        assert(dest.size() >= i2p::sam::DEST_LEN_BASE && dest.size() <= blob.size());
        (void)i2p::AddressFromDestination(dest);
    } catch (const std::runtime_error&) {
    }
    // The raw bytes as a key blob as well.
    try {
        (void)i2p::sam::OwnDestinationOf(i2p::Binary{data, data + size});
    } catch (const std::runtime_error&) {
    }
    return 0;
}
