// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/moneystr.h>

#include <tinyformat.h>

#include <cstdint>

std::string FormatMoneyAmount(CAmount n)
{
    // Work on the magnitude as unsigned so that the most negative amount has one too.
    const uint64_t magnitude = n < 0 ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    const uint64_t whole = magnitude / COIN;
    const uint64_t fraction = magnitude % COIN;
    std::string text = tinyformat::formatString("%s%d.%08d", n < 0 ? "-" : "", whole, fraction);

    // Keep at least two decimals: "x.yy" ends three characters after the point.
    size_t keep = text.size();
    while (keep > text.find('.') + 3 && text[keep - 1] == '0') --keep;
    text.resize(keep);
    return text;
}
