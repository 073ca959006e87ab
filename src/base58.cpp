// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <base58.h>

#include <crypto/cleanse.h>
#include <crypto/sha256.h>
#include <util/check.h>
#include <util/string.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

namespace {

constexpr std::array<int8_t, 256> MakeDigitValues()
{
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (size_t i = 0; i < BASE58_ALPHABET.size(); ++i) {
        values[static_cast<unsigned char>(BASE58_ALPHABET[i])] = static_cast<int8_t>(i);
    }
    return values;
}

/** A work buffer that may hold key material (wallet import format, extended private keys). */
template <typename T>
struct WipedBuffer {
    std::vector<T> data;
    explicit WipedBuffer(size_t size) : data(size) {}
    ~WipedBuffer() { WipeMemory(data.data(), data.size() * sizeof(T)); }
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
};

/** The first 4 bytes of SHA-256(SHA-256(data)). */
std::array<unsigned char, 4> Checksum(std::span<const unsigned char> data)
{
    unsigned char hash[Sha256Hasher::OUTPUT_SIZE];
    Sha256Hasher hasher;
    hasher.Write(data.data(), data.size()).Finalize(hash);
    hasher.Reset().Write(hash, sizeof(hash)).Finalize(hash);
    std::array<unsigned char, 4> check;
    std::memcpy(check.data(), hash, check.size());
    return check;
}

} // namespace

constinit const std::array<int8_t, 256> BASE58_DIGIT_VALUES{MakeDigitValues()};

std::string EncodeBase58(std::span<const unsigned char> input)
{
    size_t zeroes = 0;
    while (zeroes < input.size() && input[zeroes] == 0) ++zeroes;
    input = input.subspan(zeroes);

    // log(256) / log(58) < 1.38, rounded up.
    WipedBuffer<unsigned char> b58(input.size() * 138 / 100 + 1);
    std::vector<unsigned char>& digits = b58.data;
    size_t length = 0;
    for (const unsigned char byte : input) {
        int carry = byte;
        size_t i = 0;
        // Multiply the digits by 256 and add the byte, least significant digit last.
        for (auto it = digits.rbegin(); (carry != 0 || i < length) && it != digits.rend(); ++it, ++i) {
            carry += 256 * (*it);
            *it = static_cast<unsigned char>(carry % 58);
            carry /= 58;
        }
        Assert(carry == 0);
        length = i;
    }

    auto it = digits.begin() + static_cast<std::ptrdiff_t>(digits.size() - length);
    while (it != digits.end() && *it == 0) ++it;

    std::string str;
    str.reserve(zeroes + static_cast<size_t>(digits.end() - it));
    str.assign(zeroes, '1');
    for (; it != digits.end(); ++it) str += BASE58_ALPHABET[*it];
    return str;
}

bool DecodeBase58(std::string_view text, std::vector<unsigned char>& out, int max_len)
{
    if (!ContainsNoNUL(text)) return false;

    size_t pos = 0;
    while (pos < text.size() && IsSpace(text[pos])) ++pos;

    int zeroes = 0;
    while (pos < text.size() && text[pos] == '1') {
        ++zeroes;
        if (zeroes > max_len) return false;
        ++pos;
    }

    // log(58) / log(256) < 0.733, rounded up.
    WipedBuffer<unsigned char> b256((text.size() - pos) * 733 / 1000 + 1);
    std::vector<unsigned char>& bytes = b256.data;
    int length = 0;
    while (pos < text.size() && !IsSpace(text[pos])) {
        int carry = BASE58_DIGIT_VALUES[static_cast<unsigned char>(text[pos])];
        if (carry == -1) return false;
        int i = 0;
        // Multiply the bytes by 58 and add the digit, least significant byte last.
        for (auto it = bytes.rbegin(); (carry != 0 || i < length) && it != bytes.rend(); ++it, ++i) {
            carry += 58 * (*it);
            *it = static_cast<unsigned char>(carry % 256);
            carry /= 256;
        }
        Assert(carry == 0);
        length = i;
        if (length + zeroes > max_len) return false;
        ++pos;
    }

    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    if (pos != text.size()) return false;

    auto it = bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() - static_cast<size_t>(length));
    out.assign(static_cast<size_t>(zeroes), 0x00);
    out.insert(out.end(), it, bytes.end());
    return true;
}

std::string EncodeBase58Check(std::span<const unsigned char> input)
{
    WipedBuffer<unsigned char> buf(input.size() + 4);
    std::copy(input.begin(), input.end(), buf.data.begin());
    const auto check = Checksum(input);
    std::copy(check.begin(), check.end(), buf.data.begin() + static_cast<std::ptrdiff_t>(input.size()));
    return EncodeBase58(buf.data);
}

bool DecodeBase58Check(std::string_view text, std::vector<unsigned char>& out, int max_len)
{
    const auto fail = [&out] {
        WipeMemory(out.data(), out.size());
        out.clear();
        return false;
    };
    if (!ContainsNoNUL(text)) return fail();
    const int limit = max_len > INT_MAX - 4 ? INT_MAX : max_len + 4;
    if (!DecodeBase58(text, out, limit) || out.size() < 4) return fail();
    const auto payload = std::span<const unsigned char>{out}.first(out.size() - 4);
    if (!std::ranges::equal(Checksum(payload), std::span<const unsigned char>{out}.last(4))) return fail();
    out.resize(out.size() - 4);
    return true;
}
