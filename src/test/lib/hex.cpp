// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/hex.h>

#include <util/strencodings.h>

#include <stdexcept>

// Turns hex text from test tables into bytes, with HexStdBytes going through HexBytes so that both
// throw on the same malformed text, and builds repeated text in one reserved buffer.
std::vector<unsigned char> HexBytes(std::string_view hex)
{
    auto bytes = TryParseHexBytes(hex);
    if (!bytes) throw std::invalid_argument("bad hex in test data: " + std::string{hex});
    return std::move(*bytes);
}

std::vector<std::byte> HexStdBytes(std::string_view hex)
{
    const std::vector<unsigned char> bytes{HexBytes(hex)};
    std::vector<std::byte> out(bytes.size());
    // std::byte has no implicit conversion from unsigned char, so each element is converted
    // explicitly.
    for (size_t i = 0; i < bytes.size(); ++i) out[i] = std::byte{bytes[i]};
    return out;
}

std::string RepeatText(std::string_view text, size_t times)
{
    std::string out;
    out.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
}
