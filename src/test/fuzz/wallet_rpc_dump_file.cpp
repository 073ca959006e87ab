// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Arbitrary text as a wallet dump file: every line goes through the reader's grammar into the entry
// lists, and every label survives the writer's encoding and the reader's decoding.

#include <chainparams.h>
#include <util/chaintype.h>
#include <util/string.h>
#include <wallet/rpc/backup.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool selected{(SelectChainParams(ChainKind::REGTEST), true)};
    (void)selected;
    const std::string_view text{reinterpret_cast<const char*>(data), size};
    wallet::DumpFileEntries entries;
    int64_t rescan_start{std::numeric_limits<int64_t>::max()};
    size_t lines{0};
    for (const std::string_view line : SplitToStrings(text, '\n')) {
        ++lines;
        const int64_t before{rescan_start};
        wallet::ReadDumpLine(line, entries, rescan_start);
        if (rescan_start > before) __builtin_trap();
        const std::string label{line};
        if (wallet::DecodeDumpLabel(wallet::EncodeDumpLabel(label)) != label) __builtin_trap();
        if (wallet::DecodeDumpLabel(label).size() > label.size()) __builtin_trap();
    }
    if (entries.keys.size() + entries.scripts.size() > lines) __builtin_trap();
    for (const auto& key : entries.keys) {
        if (!key.key.IsValid()) __builtin_trap();
    }
    return 0;
}
