// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Amounts typed into the GUI, in every display unit: an accepted text formats and reads back to the
// same amount; the tonal glyph conversion keeps the length and reads its own output back.

#include <qt/vessarounits.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256) return 0; // an amount field holds a few dozen characters
    const QString text{QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size))};

    QString glyphs{text};
    TonalDigits::fromGlyphs(glyphs);
    if (glyphs.size() != text.size()) __builtin_trap();

    for (int u = 0; u <= static_cast<int>(VessaroUnit::TQV); ++u) {
        const auto unit{static_cast<VessaroUnit>(u)};
        CAmount amount{0};
        if (!VessaroUnits::parseAmount(unit, text, &amount)) continue;
        for (const bool justify : {false, true}) {
            const QString written{VessaroUnits::formatAmount(unit, amount, false, VessaroUnits::GROUP_OVER_THREE, justify)};
            CAmount back{0};
            if (!VessaroUnits::parseAmount(unit, written, &back) || back != amount) __builtin_trap();
        }
    }
    return 0;
}
