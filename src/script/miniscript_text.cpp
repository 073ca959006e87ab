// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/miniscript_text.h>

#include <util/strencodings.h>

#include <limits>

namespace miniscript::internal {

int FindInGroup(std::string_view in, char c)
{
    // Argument texts are bounded by the script size limit long before int could overflow, but an
    // outside caller may hand any view: give up rather than return a truncated index.
    const size_t limit = std::min(in.size(), static_cast<size_t>(std::numeric_limits<int>::max()));
    for (size_t i = 0; i < limit; ++i) {
        if (in[i] == c) return static_cast<int>(i);
        if (in[i] == ')') return -1;
    }
    return -1;
}

bool ConsumeLiteral(std::string_view& in, std::string_view literal)
{
    if (!in.starts_with(literal)) return false;
    in.remove_prefix(literal.size());
    return true;
}

std::optional<std::pair<std::vector<unsigned char>, int>> ParseHashArg(std::string_view in, size_t length)
{
    const int end = FindInGroup(in, ')');
    if (end < 1) return std::nullopt;
    const std::string_view text = in.substr(0, static_cast<size_t>(end));
    if (!IsHexString(text)) return std::nullopt;
    std::vector<unsigned char> bytes = HexToBytes(text);
    if (bytes.size() != length) return std::nullopt;
    return std::make_pair(std::move(bytes), end);
}

std::optional<std::pair<int64_t, int>> ParseNumberArg(std::string_view in, char end_char)
{
    const int end = FindInGroup(in, end_char);
    if (end < 1) return std::nullopt;
    const std::optional<int64_t> num = ParseIntegral<int64_t>(in.substr(0, static_cast<size_t>(end)));
    if (!num) return std::nullopt;
    return std::make_pair(*num, end);
}

} // namespace miniscript::internal
