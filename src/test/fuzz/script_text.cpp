// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The compact script text of the transaction editor, and its printing: the printed text of any
// script reads back into the same bytes.

#include <core_read.h>
#include <core_write.h>
#include <script/script.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text{reinterpret_cast<const char*>(data), size};
    try {
        const CScript parsed{ParseScriptText(text)};
        if (ParseScriptText(FormatScriptText(parsed)) != parsed) std::terminate();
    } catch (const std::runtime_error&) {
    }
    const CScript raw(data, data + size);
    if (ParseScriptText(FormatScriptText(raw)) != raw) std::terminate();
    (void)ScriptToAsm(raw, false);
    (void)ScriptToAsm(raw, true);
    return 0;
}
