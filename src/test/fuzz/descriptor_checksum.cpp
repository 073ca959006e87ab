// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Descriptor texts with or without a "#" checksum, as users paste them.

#include <script/descriptor_checksum.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const bool require = data[0] & 1;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::span<const char> sp{text};
    std::string error;
    std::string computed;
    if (VerifyDescriptorChecksum(sp, require, error, &computed)) {
        // The payload is a prefix of the text and its checksum is the one handed out.
        if (sp.data() != text.data() || sp.size() > text.size()) std::abort();
        if (computed.size() != 8 || ComputeDescriptorChecksum(sp) != computed) std::abort();
        const std::string payload(sp.begin(), sp.end());
        if (DescriptorChecksumOf(text) != computed) std::abort();
        // Appending the checksum gives a text that verifies even when one is required.
        const std::string with = AppendDescriptorChecksum(payload);
        std::span<const char> again{with};
        if (!VerifyDescriptorChecksum(again, true, error) || again.size() != payload.size()) std::abort();
    } else {
        if (error.empty() || sp.size() != text.size()) std::abort();
    }
    return 0;
}
