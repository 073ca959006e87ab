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
    Sha256Hasher{}.Write(data.data(), data.size()).DoubleFinalize(hash);
    std::array<unsigned char, 4> check;
    std::memcpy(check.data(), hash, check.size());
    return check;
}

//! Inputs up to this size (every address, key and extended key) are worked on in buffers on the stack.
constexpr size_t SMALL_INPUT{128};

/**
 * The base58 text of `input` (no leading zero bytes) appended to `str`. `limbs` holds
 * (input.size() + 3) / 4 words and `chunks` input.size() * 28 / 100 + 1; both are scratch.
 */
void AppendBase58Digits(std::span<const unsigned char> input, std::span<uint32_t> limbs, std::span<uint32_t> chunks,
                        std::string& str)
{
    // The number in 32-bit limbs, most significant first, divided again and again by 58^5: each
    // remainder gives five digits, and a division by that constant compiles to a multiplication.
    // That is some twenty times fewer steps than dividing a byte at a time by 58.
    constexpr uint32_t CHUNK_BASE{58u * 58u * 58u * 58u * 58u};
    constexpr size_t CHUNK_DIGITS{5};
    const size_t head = input.size() % 4 == 0 ? 4 : input.size() % 4;
    for (size_t i = 0, limb = 0; i < input.size(); ++limb) {
        const size_t take = limb == 0 ? head : 4;
        uint32_t value = 0;
        for (size_t j = 0; j < take; ++j) value = (value << 8) | input[i + j];
        limbs[limb] = value;
        i += take;
    }

    size_t count = 0;
    size_t start = 0;
    while (start < limbs.size() && limbs[start] == 0) ++start;
    while (start < limbs.size()) {
        uint64_t rest = 0;
        for (size_t i = start; i < limbs.size(); ++i) {
            const uint64_t value = (rest << 32) | limbs[i];
            limbs[i] = static_cast<uint32_t>(value / CHUNK_BASE);
            rest = value % CHUNK_BASE;
        }
        Assert(count < chunks.size());
        chunks[count++] = static_cast<uint32_t>(rest);
        while (start < limbs.size() && limbs[start] == 0) ++start;
    }

    // The text goes in whole: a separate append per character costs a length check each.
    const size_t first = str.size();
    str.resize(first + count * CHUNK_DIGITS);
    char* const text = str.data() + first;
    for (size_t k = 0; k < count; ++k) {
        uint32_t chunk = chunks[k];
        char* const digits = text + (count - 1 - k) * CHUNK_DIGITS;
        for (size_t j = CHUNK_DIGITS; j-- > 0;) {
            digits[j] = BASE58_ALPHABET[chunk % 58];
            chunk /= 58;
        }
    }
    // The most significant chunk is not zero; its leading zero digits are no part of the text.
    size_t lead = 0;
    while (count > 0 && lead < CHUNK_DIGITS - 1 && text[lead] == BASE58_ALPHABET[0]) ++lead;
    str.erase(first, lead);
}

} // namespace

constinit const std::array<int8_t, 256> BASE58_DIGIT_VALUES{MakeDigitValues()};

std::string EncodeBase58(std::span<const unsigned char> input)
{
    size_t zeroes = 0;
    while (zeroes < input.size() && input[zeroes] == 0) ++zeroes;
    input = input.subspan(zeroes);

    std::string str;
    // Room for the usual texts without growing: 8 / log2(58) < 1.37 digits per byte.
    str.reserve(zeroes + input.size() * 137 / 100 + 1);
    str.assign(zeroes, '1');
    const size_t limb_count = (input.size() + 3) / 4;
    const size_t chunk_count = input.size() * 28 / 100 + 1;
    if (input.size() <= SMALL_INPUT) {
        uint32_t limbs[(SMALL_INPUT + 3) / 4];
        uint32_t chunks[SMALL_INPUT * 28 / 100 + 1];
        AppendBase58Digits(input, std::span{limbs, limb_count}, std::span{chunks, chunk_count}, str);
        WipeMemory(limbs, sizeof(limbs));
        WipeMemory(chunks, sizeof(chunks));
        return str;
    }
    // 8 / log2(58^5) < 0.28 chunks per byte, rounded up.
    WipedBuffer<uint32_t> limbs(limb_count);
    WipedBuffer<uint32_t> chunks(chunk_count);
    AppendBase58Digits(input, limbs.data, chunks.data, str);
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
    const auto check = Checksum(input);
    const auto encode = [&](std::span<unsigned char> buf) {
        std::copy(input.begin(), input.end(), buf.begin());
        std::copy(check.begin(), check.end(), buf.begin() + static_cast<std::ptrdiff_t>(input.size()));
        return EncodeBase58(buf);
    };
    if (input.size() + check.size() <= SMALL_INPUT) {
        unsigned char buf[SMALL_INPUT];
        std::string text = encode(std::span{buf, input.size() + check.size()});
        WipeMemory(buf, sizeof(buf));
        return text;
    }
    WipedBuffer<unsigned char> buf(input.size() + check.size());
    return encode(buf.data);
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
