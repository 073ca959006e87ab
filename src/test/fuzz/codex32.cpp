// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Codex32 seed shares as users type them: parsing each line of the input, recovering a share
// from all of them (valid or not), and building shares from parts.

#include <codex32.h>
#include <util/string.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text{reinterpret_cast<const char*>(data), size};
    std::vector<Codex32Share> shares;
    for (const auto& line : SplitToStrings(text, '\n')) {
        Codex32Share share = Codex32ParseShare(line);
        Codex32ErrorText(share.m_error);
        if (share.IsValid()) {
            if (share.ToString() != LowercaseAscii(line)) __builtin_trap();
            const unsigned int k = share.GetThreshold();
            if (k == 1 || k > 9) __builtin_trap();
            if (share.GetIdString().size() != 4) __builtin_trap();
            share.GetShareIndex();
        }
        shares.push_back(std::move(share));
    }

    const char target = size > 0 ? static_cast<char>(data[0]) : 's';
    const Codex32Share recovered = Codex32RecoverSecret(shares, target);
    Codex32ErrorText(recovered.m_error);
    if (recovered.IsValid()) {
        const Codex32Share reparsed = Codex32ParseShare(recovered.ToString());
        if (!reparsed.IsValid() || reparsed.m_data != recovered.m_data) __builtin_trap();
    }

    if (size >= 7) {
        const std::string_view id = text.substr(1, 4);
        const std::span<const unsigned char> payload{data + 6, size - 6};
        const Codex32Share built = Codex32ShareFromParts("ms", data[0] % 11, id, static_cast<char>(data[5]), payload);
        if (built.IsValid()) {
            const Codex32Share parsed = Codex32ParseShare(built.ToString());
            if (!parsed.IsValid() || parsed.m_data != built.m_data) __builtin_trap();
        }
    }
    return 0;
}
