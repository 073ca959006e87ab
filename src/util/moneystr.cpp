// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/moneystr.h>

#include <tinyformat.h>

#include <cstdint>
#include <optional>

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

std::optional<CAmount> ParseMoneyAmount(std::string_view text)
{
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;

    const size_t point{text.find('.')};
    const std::string_view whole{text.substr(0, point)};
    const std::string_view fraction{point == std::string_view::npos ? std::string_view{} : text.substr(point + 1)};
    if (whole.size() > 10 || fraction.size() > 8) return std::nullopt;
    if (whole.empty() && fraction.empty()) return std::nullopt;
    // "1." is accepted like "1", ".5" like "0.5".
    int64_t units{0};
    for (const char c : whole) {
        if (c < '0' || c > '9') return std::nullopt;
        units = units * 10 + (c - '0');
    }
    int64_t parts{0};
    for (size_t i = 0; i < 8; ++i) {
        char c{i < fraction.size() ? fraction[i] : '0'};
        if (c < '0' || c > '9') return std::nullopt;
        parts = parts * 10 + (c - '0');
    }
    // At most 10 integer digits: units * COIN stays far below the 64-bit limit.
    const CAmount value{units * COIN + parts};
    if (!MoneyRange(value)) return std::nullopt;
    return value;
}
