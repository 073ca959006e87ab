// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SERIALIZE_H
#define VESSARO_SERIALIZE_H

#include <crypto/common.h>
#include <prevector.h>
#include <util/check.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ios>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

/*
 * How records become bytes.
 *
 * A writing stream has `void write(std::span<const std::byte>)`; a reading stream has
 * `void read(std::span<std::byte>)`, which fills the span completely or throws. Every stream offers
 * `<<` and `>>`, which call the free functions Serialize(stream, value) and Unserialize(stream, value)
 * defined here for integers, byte arrays and spans, strings, vectors, prevectors, sets, maps and
 * pairs, and for any class with Serialize/Unserialize member templates.
 *
 * A record describes its fields once, and the description drives writing, reading and size counting:
 *
 *     class Foo {
 *         uint32_t a;
 *         std::vector<unsigned char> b;
 *     public:
 *         SERIALIZE_METHODS(Foo, obj) { READWRITE(obj.a, obj.b); }
 *     };
 *
 * Field encodings other than a type's own go through formatters: READWRITE(Using<F>(obj.x)), e.g.
 * VARINT(obj.height), COMPACTSIZE(obj.n).
 *
 * Parameters that select a record's format (TransactionFormat, address encodings) travel with the
 * stream: `s << TX_NO_WITNESS(tx)` wraps the stream in a StreamWithParams for the duration of the
 * write, and the record asks `SER_PARAMS(TransactionFormat)` inside its description.
 *
 * Decoding failures throw StreamFailure (a std::ios_base::failure) with a fixed text.
 */

/**
 * The std::ios_base::failure that streams and decoders throw. Its what() is exactly the given text:
 * the standard class would append the text of its error code (": iostream error"). The error code is
 * the standard stream error.
 */
class StreamFailure : public std::ios_base::failure
{
public:
    explicit StreamFailure(const char* text) : std::ios_base::failure{text}, m_text{text} {}
    explicit StreamFailure(const std::string& text) : std::ios_base::failure{text}, m_text{text} {}
    const char* what() const noexcept override { return m_text.what(); }

private:
    std::runtime_error m_text; //!< copying it never throws
};

/** The largest compact size a range-checked read accepts (every length and count of a container). */
inline constexpr uint64_t COMPACT_SIZE_LIMIT = 0x02000000;

/** Bytes of element storage a reader allocates ahead of the data it has actually read. */
inline constexpr size_t VECTOR_BATCH_BYTES = 5'000'000;

/** Types stored as single raw bytes in byte strings. */
template <typename T>
concept ByteType = std::same_as<T, unsigned char> || std::same_as<T, char> || std::same_as<T, signed char> ||
                   std::same_as<T, std::byte>;

/** Integers written as fixed-width little-endian values (bool is one byte, 0 or 1). */
template <typename T>
concept SerInteger = std::integral<T>;

namespace ser_detail {
template <typename T>
std::span<const std::byte> AsBytes(const T* p, size_t n)
{
    return {reinterpret_cast<const std::byte*>(p), n};
}
template <typename T>
std::span<std::byte> AsWritableBytes(T* p, size_t n)
{
    return {reinterpret_cast<std::byte*>(p), n};
}

template <size_t BYTES>
using UIntOfSize = std::conditional_t<BYTES == 1, uint8_t,
                   std::conditional_t<BYTES == 2, uint16_t,
                   std::conditional_t<BYTES == 4, uint32_t, uint64_t>>>;

template <typename U>
U ToLittleEndian(U v)
{
    if constexpr (sizeof(U) == 1 || std::endian::native == std::endian::little) {
        return v;
    } else if constexpr (sizeof(U) == 2) {
        return __builtin_bswap16(v);
    } else if constexpr (sizeof(U) == 4) {
        return __builtin_bswap32(v);
    } else {
        return __builtin_bswap64(v);
    }
}

/** Writes the unsigned value as sizeof(U) little-endian bytes. */
template <typename Stream, typename U>
void WriteLE(Stream& s, U v)
{
    const U le = ToLittleEndian(v);
    s.write(AsBytes(&le, sizeof(le)));
}

template <typename U, typename Stream>
U ReadLE(Stream& s)
{
    U le;
    s.read(AsWritableBytes(&le, sizeof(le)));
    return ToLittleEndian(le);
}
} // namespace ser_detail

/** Length of the compact-size encoding of n: 1, 3, 5 or 9. */
constexpr unsigned int CompactSizeLength(uint64_t n)
{
    if (n < 253) return 1;
    if (n <= 0xFFFF) return 3;
    if (n <= 0xFFFFFFFF) return 5;
    return 9;
}

/** Writes v into two bytes, most significant first. */
inline void StoreBigEndian16(unsigned char* dst, uint16_t v)
{
    WriteBE16(dst, v);
}

namespace ser_detail {
/** The shortest compact-size form of n in buf; returns its length. */
inline size_t EncodeCompactSize(uint64_t n, unsigned char (&buf)[9])
{
    if (n < 253) {
        buf[0] = static_cast<unsigned char>(n);
        return 1;
    }
    if (n <= 0xFFFF) {
        buf[0] = 253;
        WriteLE16(buf + 1, static_cast<uint16_t>(n));
        return 3;
    }
    if (n <= 0xFFFFFFFF) {
        buf[0] = 254;
        WriteLE32(buf + 1, static_cast<uint32_t>(n));
        return 5;
    }
    buf[0] = 255;
    WriteLE64(buf + 1, n);
    return 9;
}
} // namespace ser_detail

/** Writes the shortest compact-size form of n. A counting stream just adds its length. */
template <typename Stream>
void PutCompactSize(Stream& s, uint64_t n)
{
    if constexpr (requires { s.AddBytes(uint64_t{}); }) {
        s.AddBytes(CompactSizeLength(n));
    } else {
        unsigned char buf[9];
        const size_t len = ser_detail::EncodeCompactSize(n, buf);
        s.write(ser_detail::AsBytes(buf, len));
    }
}

/** Appends the compact-size form of n to a byte vector. */
inline void PutCompactSize(std::vector<unsigned char>& v, uint64_t n)
{
    unsigned char buf[9];
    const size_t len = ser_detail::EncodeCompactSize(n, buf);
    v.insert(v.end(), buf, buf + len);
}

/**
 * Reads a compact size. A value that a shorter form could hold is refused, so every value has one
 * encoding; with the range check (the default, used for every length and count) a value above
 * COMPACT_SIZE_LIMIT is refused as well.
 */
template <typename Stream>
uint64_t ReadCompactSize(Stream& s, bool range_check = true)
{
    const uint8_t marker = ser_detail::ReadLE<uint8_t>(s);
    uint64_t n;
    if (marker < 253) {
        return marker;
    } else if (marker == 253) {
        n = ser_detail::ReadLE<uint16_t>(s);
        if (n < 253) throw StreamFailure("non-canonical ReadCompactSize()");
    } else if (marker == 254) {
        n = ser_detail::ReadLE<uint32_t>(s);
        if (n < 0x10000) throw StreamFailure("non-canonical ReadCompactSize()");
    } else {
        n = ser_detail::ReadLE<uint64_t>(s);
        if (n < 0x100000000ULL) throw StreamFailure("non-canonical ReadCompactSize()");
    }
    if (range_check && n > COMPACT_SIZE_LIMIT) throw StreamFailure("ReadCompactSize(): size too large");
    return n;
}

/**
 * Variable-length integers: base 128, most significant group first, with one added to every
 * continued group so that each value has exactly one encoding. Unsigned is for unsigned values;
 * NonNegativeSigned for signed values that are never negative (same bytes, lower limit).
 */
enum class VarIntMode { Unsigned, NonNegativeSigned };

namespace ser_detail {
template <VarIntMode Mode, typename I>
constexpr void CheckVarIntMode()
{
    static_assert(std::integral<I> && !std::same_as<I, bool>);
    static_assert(Mode != VarIntMode::Unsigned || std::is_unsigned_v<I>, "Unsigned varint mode needs an unsigned type");
    static_assert(Mode != VarIntMode::NonNegativeSigned || std::is_signed_v<I>, "NonNegativeSigned varint mode needs a signed type");
}
} // namespace ser_detail

template <VarIntMode Mode, typename I, typename Stream>
void PutVarInt(Stream& s, I value)
{
    ser_detail::CheckVarIntMode<Mode, I>();
    if constexpr (Mode == VarIntMode::NonNegativeSigned) Assert(value >= 0);
    using U = std::make_unsigned_t<I>;
    U n = static_cast<U>(value);
    unsigned char tmp[(sizeof(U) * 8 + 6) / 7];
    size_t len = 0;
    // Produced least significant group first; written the other way round.
    while (true) {
        tmp[sizeof(tmp) - 1 - len] = static_cast<unsigned char>((n & 0x7F) | (len ? 0x80 : 0x00));
        if (n <= 0x7F) break;
        n = static_cast<U>((n >> 7) - 1);
        ++len;
    }
    // One byte per write, most significant group first.
    for (size_t i = sizeof(tmp) - 1 - len; i < sizeof(tmp); ++i) s.write(ser_detail::AsBytes(tmp + i, 1));
}

template <VarIntMode Mode, typename I, typename Stream>
I ReadVarInt(Stream& s)
{
    ser_detail::CheckVarIntMode<Mode, I>();
    using U = std::make_unsigned_t<I>;
    constexpr U MAX = static_cast<U>(std::numeric_limits<I>::max());
    U n = 0;
    while (true) {
        const uint8_t b = ser_detail::ReadLE<uint8_t>(s);
        if (n > (MAX >> 7)) throw StreamFailure("ReadVarInt(): size too large");
        n = static_cast<U>((n << 7) | (b & 0x7F));
        if ((b & 0x80) == 0) return static_cast<I>(n);
        if (n == MAX) throw StreamFailure("ReadVarInt(): size too large");
        ++n;
    }
}

// Declarations first, so that containers of containers find the inner overloads.
template <typename Stream, SerInteger T>
void Serialize(Stream& s, T v);
template <typename Stream, SerInteger T>
void Unserialize(Stream& s, T& v);
template <typename Stream, ByteType B, size_t N>
    requires(!std::same_as<B, char>)
void Serialize(Stream& s, const B (&a)[N]);
template <typename Stream, ByteType B, size_t N>
    requires(!std::same_as<B, char>)
void Unserialize(Stream& s, B (&a)[N]);
template <typename Stream, typename T, size_t N>
void Serialize(Stream& s, const std::array<T, N>& a);
template <typename Stream, typename T, size_t N>
void Unserialize(Stream& s, std::array<T, N>& a);
template <typename Stream, typename B, size_t E>
    requires ByteType<std::remove_const_t<B>>
void Serialize(Stream& s, std::span<B, E> sp);
template <typename Stream, ByteType B, size_t E>
void Unserialize(Stream& s, std::span<B, E> sp);
template <typename Stream, typename C, typename Tr, typename A>
void Serialize(Stream& s, const std::basic_string<C, Tr, A>& str);
template <typename Stream, typename C, typename Tr, typename A>
void Unserialize(Stream& s, std::basic_string<C, Tr, A>& str);
template <typename Stream, unsigned int N, typename T>
void Serialize(Stream& s, const prevector<N, T>& v);
template <typename Stream, unsigned int N, typename T>
void Unserialize(Stream& s, prevector<N, T>& v);
template <typename Stream, typename T, typename A>
void Serialize(Stream& s, const std::vector<T, A>& v);
template <typename Stream, typename T, typename A>
void Unserialize(Stream& s, std::vector<T, A>& v);
template <typename Stream, typename K, typename V>
void Serialize(Stream& s, const std::pair<K, V>& p);
template <typename Stream, typename K, typename V>
void Unserialize(Stream& s, std::pair<K, V>& p);
template <typename Stream, typename K, typename V, typename C, typename A>
void Serialize(Stream& s, const std::map<K, V, C, A>& m);
template <typename Stream, typename K, typename V, typename C, typename A>
void Unserialize(Stream& s, std::map<K, V, C, A>& m);
template <typename Stream, typename K, typename C, typename A>
void Serialize(Stream& s, const std::set<K, C, A>& m);
template <typename Stream, typename K, typename C, typename A>
void Unserialize(Stream& s, std::set<K, C, A>& m);

/** Any class with a Serialize member template (records, wrappers). */
template <typename Stream, typename T>
    requires requires(const T& t, Stream& s) { t.Serialize(s); }
void Serialize(Stream& s, const T& a)
{
    a.Serialize(s);
}

/** Any class with an Unserialize member template; temporaries (wrappers) are accepted. */
template <typename Stream, typename T>
    requires requires(std::remove_reference_t<T>& t, Stream& s) { t.Unserialize(s); }
void Unserialize(Stream& s, T&& a)
{
    a.Unserialize(s);
}

template <typename Stream, SerInteger T>
void Serialize(Stream& s, T v)
{
    if constexpr (std::same_as<T, bool>) {
        ser_detail::WriteLE(s, static_cast<uint8_t>(v ? 1 : 0));
    } else {
        using U = ser_detail::UIntOfSize<sizeof(T)>;
        ser_detail::WriteLE(s, static_cast<U>(v));
    }
}

template <typename Stream, SerInteger T>
void Unserialize(Stream& s, T& v)
{
    if constexpr (std::same_as<T, bool>) {
        v = ser_detail::ReadLE<uint8_t>(s) != 0;
    } else {
        using U = ser_detail::UIntOfSize<sizeof(T)>;
        v = static_cast<T>(ser_detail::ReadLE<U>(s));
    }
}

template <typename Stream, ByteType B, size_t N>
    requires(!std::same_as<B, char>)
void Serialize(Stream& s, const B (&a)[N])
{
    s.write(ser_detail::AsBytes(a, N));
}

template <typename Stream, ByteType B, size_t N>
    requires(!std::same_as<B, char>)
void Unserialize(Stream& s, B (&a)[N])
{
    s.read(ser_detail::AsWritableBytes(a, N));
}

template <typename Stream, typename T, size_t N>
void Serialize(Stream& s, const std::array<T, N>& a)
{
    if constexpr (ByteType<T>) {
        s.write(ser_detail::AsBytes(a.data(), N));
    } else {
        for (const T& item : a) Serialize(s, item);
    }
}

template <typename Stream, typename T, size_t N>
void Unserialize(Stream& s, std::array<T, N>& a)
{
    if constexpr (ByteType<T>) {
        s.read(ser_detail::AsWritableBytes(a.data(), N));
    } else {
        for (T& item : a) Unserialize(s, item);
    }
}

/** Raw bytes, no length prefix. */
template <typename Stream, typename B, size_t E>
    requires ByteType<std::remove_const_t<B>>
void Serialize(Stream& s, std::span<B, E> sp)
{
    s.write(ser_detail::AsBytes(sp.data(), sp.size()));
}

template <typename Stream, ByteType B, size_t E>
void Unserialize(Stream& s, std::span<B, E> sp)
{
    s.read(ser_detail::AsWritableBytes(sp.data(), sp.size()));
}

namespace ser_detail {
/**
 * Reads a byte string of announced length n into a container in chunks of VECTOR_BATCH_BYTES:
 * `grow(size)` makes room for exactly `size` elements, so a false length costs at most one chunk of
 * memory beyond the bytes that really arrive before the stream runs dry.
 */
template <typename Stream, typename Grow, typename Data>
void ReadChunked(Stream& s, uint64_t n, Grow&& grow, Data&& data)
{
    uint64_t i = 0;
    while (i < n) {
        const uint64_t chunk = std::min<uint64_t>(n - i, VECTOR_BATCH_BYTES);
        grow(static_cast<size_t>(i + chunk));
        s.read(AsWritableBytes(data() + i, static_cast<size_t>(chunk)));
        i += chunk;
    }
}
} // namespace ser_detail

/** Compact-size length, then the characters. */
template <typename Stream, typename C, typename Tr, typename A>
void Serialize(Stream& s, const std::basic_string<C, Tr, A>& str)
{
    static_assert(ByteType<C>, "only strings of single-byte characters are serializable");
    PutCompactSize(s, str.size());
    if (!str.empty()) s.write(ser_detail::AsBytes(str.data(), str.size()));
}

template <typename Stream, typename C, typename Tr, typename A>
void Unserialize(Stream& s, std::basic_string<C, Tr, A>& str)
{
    static_assert(ByteType<C>, "only strings of single-byte characters are serializable");
    str.clear();
    const uint64_t n = ReadCompactSize(s);
    // Strings grow with the data like byte vectors: a false length must not make the reader
    // allocate it all up front. Each step allocates exactly (the standard string's own growth
    // rounds up to twice the old capacity).
    ser_detail::ReadChunked(
        s, n,
        [&](size_t size) {
            if (size > str.capacity()) {
                std::basic_string<C, Tr, A> bigger;
                bigger.reserve(size);
                bigger.append(str);
                str.swap(bigger);
            }
            str.resize(size);
        },
        [&] { return str.data(); });
}

/** Byte prevectors (scripts, address bytes): compact-size length, then the bytes. */
template <typename Stream, unsigned int N, typename T>
void Serialize(Stream& s, const prevector<N, T>& v)
{
    static_assert(ByteType<T>, "only byte prevectors are serializable");
    PutCompactSize(s, v.size());
    if (!v.empty()) s.write(ser_detail::AsBytes(v.data(), v.size()));
}

template <typename Stream, unsigned int N, typename T>
void Unserialize(Stream& s, prevector<N, T>& v)
{
    static_assert(ByteType<T>, "only byte prevectors are serializable");
    v.Clear(); // keeps a heap block for reuse
    const uint64_t n = ReadCompactSize(s);
    ser_detail::ReadChunked(
        s, n, [&](size_t size) { v.ResizeUninitialized(static_cast<uint32_t>(size)); }, [&] { return v.data(); });
}

/**
 * Formatters: how one field is encoded, without changing its type. A formatter has
 * `Ser(stream, const T&)` and `Unser(stream, T&)`; Using<F>(field) applies it.
 */
template <typename Formatter, typename T>
class Wrapper
{
    static_assert(std::is_lvalue_reference_v<T>, "Wrapper holds a reference to the field");
    T m_object;

public:
    explicit Wrapper(T obj) : m_object(obj) {}
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        Formatter().Ser(s, m_object);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        Formatter().Unser(s, m_object);
    }
};

template <typename Formatter, typename T>
Wrapper<Formatter, T&> Using(T&& t)
{
    return Wrapper<Formatter, T&>(t);
}

/** A value's own encoding. */
struct DefaultFormatter {
    template <typename Stream, typename T>
    static void Ser(Stream& s, const T& t)
    {
        Serialize(s, t);
    }
    template <typename Stream, typename T>
    static void Unser(Stream& s, T& t)
    {
        Unserialize(s, t);
    }
};

/**
 * A vector whose elements use the formatter F. Reading reserves room in batches of
 * VECTOR_BATCH_BYTES worth of elements, so a false count costs at most one batch of memory beyond
 * the elements that really arrive.
 */
template <typename F>
struct VectorFormatter {
    template <typename Stream, typename V>
    void Ser(Stream& s, const V& v)
    {
        F formatter;
        PutCompactSize(s, v.size());
        for (const auto& elem : v) formatter.Ser(s, elem);
    }

    template <typename Stream, typename V>
    void Unser(Stream& s, V& v)
    {
        F formatter;
        v.clear();
        const uint64_t count = ReadCompactSize(s);
        constexpr uint64_t BATCH = std::max<uint64_t>(1, VECTOR_BATCH_BYTES / sizeof(typename V::value_type));
        uint64_t allocated = 0;
        while (allocated < count) {
            allocated = std::min(count, allocated + BATCH);
            v.reserve(static_cast<size_t>(allocated));
            while (v.size() < allocated) {
                v.emplace_back();
                formatter.Unser(s, v.back());
            }
        }
    }
};

/** Byte vectors are byte strings; vectors of anything else are a count, then the elements. */
template <typename Stream, typename T, typename A>
void Serialize(Stream& s, const std::vector<T, A>& v)
{
    static_assert(!std::same_as<T, bool>, "vector<bool> is not serializable");
    if constexpr (ByteType<T>) {
        PutCompactSize(s, v.size());
        if (!v.empty()) s.write(ser_detail::AsBytes(v.data(), v.size()));
    } else {
        VectorFormatter<DefaultFormatter>().Ser(s, v);
    }
}

template <typename Stream, typename T, typename A>
void Unserialize(Stream& s, std::vector<T, A>& v)
{
    static_assert(!std::same_as<T, bool>, "vector<bool> is not serializable");
    if constexpr (ByteType<T>) {
        v.clear();
        const uint64_t n = ReadCompactSize(s);
        ser_detail::ReadChunked(
            s, n,
            [&](size_t size) {
                v.reserve(size); // exact, unlike the doubling growth of resize
                v.resize(size);
            },
            [&] { return v.data(); });
    } else {
        VectorFormatter<DefaultFormatter>().Unser(s, v);
    }
}

template <typename Stream, typename K, typename V>
void Serialize(Stream& s, const std::pair<K, V>& p)
{
    Serialize(s, p.first);
    Serialize(s, p.second);
}

template <typename Stream, typename K, typename V>
void Unserialize(Stream& s, std::pair<K, V>& p)
{
    Unserialize(s, p.first);
    Unserialize(s, p.second);
}

/** Entry count, then each key and value in key order. */
template <typename Stream, typename K, typename V, typename C, typename A>
void Serialize(Stream& s, const std::map<K, V, C, A>& m)
{
    PutCompactSize(s, m.size());
    for (const auto& [key, value] : m) {
        Serialize(s, key);
        Serialize(s, value);
    }
}

/** A key read twice keeps its first value. */
template <typename Stream, typename K, typename V, typename C, typename A>
void Unserialize(Stream& s, std::map<K, V, C, A>& m)
{
    m.clear();
    const uint64_t count = ReadCompactSize(s);
    auto hint = m.begin();
    for (uint64_t i = 0; i < count; ++i) {
        std::pair<K, V> entry;
        Unserialize(s, entry.first);
        Unserialize(s, entry.second);
        // Sorted input (the normal case) then costs constant time per entry.
        hint = std::next(m.insert(hint, std::move(entry)));
    }
}

template <typename Stream, typename K, typename C, typename A>
void Serialize(Stream& s, const std::set<K, C, A>& m)
{
    PutCompactSize(s, m.size());
    for (const K& key : m) Serialize(s, key);
}

/** A repeated element is kept once. */
template <typename Stream, typename K, typename C, typename A>
void Unserialize(Stream& s, std::set<K, C, A>& m)
{
    m.clear();
    const uint64_t count = ReadCompactSize(s);
    auto hint = m.begin();
    for (uint64_t i = 0; i < count; ++i) {
        K key;
        Unserialize(s, key);
        hint = std::next(m.insert(hint, std::move(key)));
    }
}

/** An unsigned value of BYTES bytes (1 to 8), little-endian or, with BigEndian, most significant first. */
template <int BYTES, bool BigEndian = false>
struct CustomUintFormatter {
    static_assert(BYTES > 0 && BYTES <= 8);
    static constexpr uint64_t MAX = BYTES == 8 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << (8 * BYTES)) - 1;

    template <typename Stream, typename I>
    void Ser(Stream& s, I v)
    {
        static_assert(std::integral<I>);
        if constexpr (std::is_signed_v<I>) {
            if (v < 0) throw StreamFailure("CustomUintFormatter value out of range");
        }
        if constexpr (sizeof(I) * 8 > 8 * BYTES) {
            if (static_cast<uint64_t>(v) > MAX) throw StreamFailure("CustomUintFormatter value out of range");
        }
        unsigned char buf[8];
        if constexpr (BigEndian) {
            WriteBE64(buf, static_cast<uint64_t>(v));
            s.write(ser_detail::AsBytes(buf + 8 - BYTES, BYTES));
        } else {
            WriteLE64(buf, static_cast<uint64_t>(v));
            s.write(ser_detail::AsBytes(buf, BYTES));
        }
    }

    template <typename Stream, typename I>
    void Unser(Stream& s, I& v)
    {
        static_assert(std::integral<I>);
        static_assert(std::numeric_limits<I>::max() >= MAX && std::numeric_limits<I>::min() <= 0, "type too small");
        unsigned char buf[8]{};
        if constexpr (BigEndian) {
            s.read(ser_detail::AsWritableBytes(buf + 8 - BYTES, BYTES));
            v = static_cast<I>(ReadBE64(buf));
        } else {
            s.read(ser_detail::AsWritableBytes(buf, BYTES));
            v = static_cast<I>(ReadLE64(buf));
        }
    }
};

/** Most significant byte first (ports). */
template <int BYTES>
using BigEndianFormatter = CustomUintFormatter<BYTES, true>;

/** An integer field written as a compact size; reading refuses a value its type cannot hold. */
template <bool RangeCheck>
struct CompactSizeFormatter {
    template <typename Stream, typename I>
    void Ser(Stream& s, I v)
    {
        static_assert(std::is_unsigned_v<I>, "compact sizes are unsigned");
        PutCompactSize(s, v);
    }

    template <typename Stream, typename I>
    void Unser(Stream& s, I& v)
    {
        static_assert(std::is_unsigned_v<I>, "compact sizes are unsigned");
        const uint64_t n = ReadCompactSize(s, RangeCheck);
        if constexpr (sizeof(I) < sizeof(uint64_t)) {
            if (n > std::numeric_limits<I>::max()) throw StreamFailure("CompactSize exceeds limit of type");
        }
        v = static_cast<I>(n);
    }
};

/** An integer field written as a varint of the given mode. */
template <VarIntMode Mode>
struct VarIntFormatter {
    template <typename Stream, typename I>
    void Ser(Stream& s, I v)
    {
        PutVarInt<Mode, I>(s, v);
    }
    template <typename Stream, typename I>
    void Unser(Stream& s, I& v)
    {
        v = ReadVarInt<Mode, I>(s);
    }
};

/**
 * A time point in whole seconds written as the integer type U: uint32_t keeps only the low 32 bits
 * of the count on writing; int64_t keeps it whole.
 */
template <typename U>
struct ChronoFormatter {
    static_assert(std::same_as<U, uint32_t> || std::same_as<U, int64_t>);

    template <typename Stream, typename Clock>
    void Ser(Stream& s, const std::chrono::time_point<Clock, std::chrono::seconds>& tp)
    {
        Serialize(s, static_cast<U>(tp.time_since_epoch().count()));
    }
    template <typename Stream, typename Clock>
    void Unser(Stream& s, std::chrono::time_point<Clock, std::chrono::seconds>& tp)
    {
        U v;
        Unserialize(s, v);
        tp = std::chrono::time_point<Clock, std::chrono::seconds>{std::chrono::seconds{v}};
    }
};

/**
 * A strictly rising list of 16-bit indexes written as gaps: each value is the index minus the
 * previous index minus one (the first is the index itself), as compact sizes after a count.
 */
struct DeltaFormatter {
    template <typename Stream, typename V>
    void Ser(Stream& s, const V& v)
    {
        PutCompactSize(s, v.size());
        uint64_t shift = 0;
        for (const auto index : v) {
            const auto value = static_cast<uint64_t>(index);
            if (value < shift) throw StreamFailure("differential value overflow");
            PutCompactSize(s, value - shift);
            shift = value + 1;
        }
    }

    template <typename Stream, typename V>
    void Unser(Stream& s, V& v)
    {
        using T = typename V::value_type;
        static_assert(std::same_as<T, uint16_t>);
        v.clear();
        const uint64_t count = ReadCompactSize(s);
        constexpr uint64_t BATCH = VECTOR_BATCH_BYTES / sizeof(T);
        uint64_t allocated = 0;
        uint64_t shift = 0;
        while (allocated < count) {
            allocated = std::min(count, allocated + BATCH);
            v.reserve(static_cast<size_t>(allocated));
            while (v.size() < allocated) {
                // A gap is no count or length, so it is read without the size limit; shift is at
                // most 65,536, so comparing the gap first keeps the sum from wrapping.
                const uint64_t gap = ReadCompactSize(s, /*range_check=*/false);
                constexpr uint64_t MAX_INDEX = std::numeric_limits<T>::max();
                if (gap > MAX_INDEX || shift + gap > MAX_INDEX) throw StreamFailure("differential value overflow");
                const uint64_t index = shift + gap;
                v.push_back(static_cast<T>(index));
                shift = index + 1;
            }
        }
    }
};

#define VARINT_MODE(obj, mode) Using<VarIntFormatter<mode>>(obj)
#define VARINT(obj) Using<VarIntFormatter<VarIntMode::Unsigned>>(obj)
#define COMPACTSIZE(obj) Using<CompactSizeFormatter<true>>(obj)

template <typename Stream, typename... Args>
void SerializeMany(Stream& s, const Args&... args)
{
    (Serialize(s, args), ...);
}

template <typename Stream, typename... Args>
void UnserializeMany(Stream& s, Args&&... args)
{
    (Unserialize(s, args), ...);
}

/** The direction of a record's field description, for writing (and size counting). */
struct ActionSerialize {
    static constexpr bool ForRead() { return false; }

    template <typename Stream, typename... Args>
    static void SerReadWriteMany(Stream& s, const Args&... args)
    {
        SerializeMany(s, args...);
    }
    template <typename Stream, typename Type, typename Fn>
    static void SerRead(Stream&, Type&&, Fn&&)
    {
    }
    template <typename Stream, typename Type, typename Fn>
    static void SerWrite(Stream& s, Type&& obj, Fn&& fn)
    {
        fn(s, std::forward<Type>(obj));
    }
};

/** The direction of a record's field description, for reading. */
struct ActionUnserialize {
    static constexpr bool ForRead() { return true; }

    template <typename Stream, typename... Args>
    static void SerReadWriteMany(Stream& s, Args&&... args)
    {
        UnserializeMany(s, args...);
    }
    template <typename Stream, typename Type, typename Fn>
    static void SerRead(Stream& s, Type&& obj, Fn&& fn)
    {
        fn(s, std::forward<Type>(obj));
    }
    template <typename Stream, typename Type, typename Fn>
    static void SerWrite(Stream&, Type&&, Fn&&)
    {
    }
};

/**
 * Formatter methods of `cls` from one field description that follows the macro:
 * `FORMATTER_METHODS(cls, obj) { READWRITE(obj.a, obj.b); }`. Inside, `s` is the stream and `obj`
 * the value (const when writing).
 */
#define FORMATTER_METHODS(cls, obj)                                                             \
    template <typename Stream>                                                                  \
    static void Ser(Stream& s, const cls& obj)                                                  \
    {                                                                                           \
        SerializationOps(obj, s, ActionSerialize{});                                            \
    }                                                                                           \
    template <typename Stream>                                                                  \
    static void Unser(Stream& s, cls& obj)                                                      \
    {                                                                                           \
        SerializationOps(obj, s, ActionUnserialize{});                                          \
    }                                                                                           \
    template <typename Stream, typename Type, typename Operation>                                \
    static void SerializationOps(Type& obj, Stream& s, Operation ser_action)

/** Serialize and Unserialize members of `cls` from one field description (see the top of the file). */
#define SERIALIZE_METHODS(cls, obj)                                                             \
    template <typename Stream>                                                                  \
    void Serialize(Stream& s) const                                                             \
    {                                                                                           \
        static_assert(std::is_same_v<const cls&, decltype(*this)>, "SERIALIZE_METHODS names the wrong class"); \
        Ser(s, *this);                                                                          \
    }                                                                                           \
    template <typename Stream>                                                                  \
    void Unserialize(Stream& s)                                                                 \
    {                                                                                           \
        static_assert(std::is_same_v<cls&, decltype(*this)>, "SERIALIZE_METHODS names the wrong class"); \
        Unser(s, *this);                                                                        \
    }                                                                                           \
    FORMATTER_METHODS(cls, obj)

/** Reads or writes the listed fields, in order. */
#define READWRITE(...) (ser_action.SerReadWriteMany(s, __VA_ARGS__))
/** Code run only when reading; `obj` is the value being read. */
#define SER_READ(obj, code) ser_action.SerRead(s, obj, [&]([[maybe_unused]] Stream& s, std::remove_const_t<Type>& obj) { code; })
/** Code run only when writing; `obj` is the value being written. */
#define SER_WRITE(obj, code) ser_action.SerWrite(s, obj, [&]([[maybe_unused]] Stream& s, const Type& obj) { code; })
/** The parameters object of type `type` that travels with the stream. */
#define SER_PARAMS(type) (s.template GetParams<type>())

/**
 * A stream together with a parameters object. It forwards reading and writing to the wrapped stream
 * (held by reference, or owned when built from a temporary) and answers GetParams<P>() with its own
 * parameters when they are a P, else with those of the wrapped stream: the nearest wrapper wins.
 */
template <typename Params, typename SubStream>
class StreamWithParams
{
    const Params& m_params;
    SubStream m_substream; // a reference type, or the stream itself

    std::remove_reference_t<SubStream>& sub() { return m_substream; }
    const std::remove_reference_t<SubStream>& sub() const { return m_substream; }

public:
    StreamWithParams(SubStream&& substream, const Params& params)
        : m_params{params}, m_substream{std::forward<SubStream>(substream)}
    {
    }

    template <typename U>
    StreamWithParams& operator<<(const U& obj)
    {
        Serialize(*this, obj);
        return *this;
    }
    template <typename U>
    StreamWithParams& operator>>(U&& obj)
    {
        Unserialize(*this, obj);
        return *this;
    }

    void write(std::span<const std::byte> src) { sub().write(src); }
    void read(std::span<std::byte> dst) { sub().read(dst); }
    void ignore(size_t n)
        requires requires(std::remove_reference_t<SubStream>& t) { t.ignore(n); }
    {
        sub().ignore(n);
    }
    void AddBytes(uint64_t n)
        requires requires(std::remove_reference_t<SubStream>& t) { t.AddBytes(n); }
    {
        sub().AddBytes(n);
    }
    auto UnreadBytes() const
        requires requires(const std::remove_reference_t<SubStream>& t) { t.UnreadBytes(); }
    {
        return sub().UnreadBytes();
    }
    size_t size() const
        requires requires(const std::remove_reference_t<SubStream>& t) { t.size(); }
    {
        return sub().size();
    }
    bool empty() const
        requires requires(const std::remove_reference_t<SubStream>& t) { t.empty(); }
    {
        return sub().empty();
    }

    /** The wrapped stream. */
    std::remove_reference_t<SubStream>& GetStream() { return m_substream; }

    template <typename P>
    const P& GetParams() const
    {
        if constexpr (std::is_convertible_v<const Params*, const P*>) {
            return m_params;
        } else {
            return sub().template GetParams<P>();
        }
    }
};

template <typename S, typename Params>
StreamWithParams(S&&, const Params&) -> StreamWithParams<Params, S>;

namespace ser_detail {
// Members named Serialize cannot call the free functions by their plain name (the member hides
// them); these forwarders keep the call unqualified, so overloads found by argument-dependent
// lookup still take part.
template <typename Stream, typename T>
void SerializeValue(Stream& s, const T& t)
{
    Serialize(s, t);
}
template <typename Stream, typename T>
void UnserializeValue(Stream& s, T& t)
{
    Unserialize(s, t);
}
} // namespace ser_detail

/** A value paired with a parameters object: it is written and read through a StreamWithParams. */
template <typename Params, typename T>
class ParamsWrapper
{
    const Params& m_params;
    T& m_object;

public:
    ParamsWrapper(const Params& params, T& obj) : m_params{params}, m_object{obj} {}

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        StreamWithParams ss{s, m_params};
        ser_detail::SerializeValue(ss, m_object);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        StreamWithParams ss{s, m_params};
        ser_detail::UnserializeValue(ss, m_object);
    }
};

/** Lets a parameters type be applied to a value: `PARAMS(value)` gives a ParamsWrapper. */
#define SER_PARAMS_OPFUNC                                       \
    template <typename T>                                       \
    auto operator()(T&& t) const                                \
    {                                                           \
        return ParamsWrapper<std::remove_cvref_t<decltype(*this)>, std::remove_reference_t<T>>{*this, t}; \
    }

/** Whether transactions (and the blocks holding them) are written and read with witness data. */
struct TransactionFormat {
    bool with_witness{true};
    SER_PARAMS_OPFUNC
};
inline constexpr TransactionFormat TX_WITH_WITNESS{true};
inline constexpr TransactionFormat TX_NO_WITNESS{false};

/**
 * A writing stream that produces no bytes and counts them: the serialized size of a record is the
 * count after writing it into a fresh counter (with the parameters of the real write).
 */
class SizeCounter
{
    uint64_t m_size{0};

public:
    void write(std::span<const std::byte> src) { m_size += src.size(); }
    /** Counts n bytes without seeing them (compact sizes add their length directly). */
    void AddBytes(uint64_t n) { m_size += n; }

    template <typename T>
    SizeCounter& operator<<(const T& obj)
    {
        Serialize(*this, obj);
        return *this;
    }

    uint64_t size() const { return m_size; }
};

/** The number of bytes the value serializes to. */
template <typename T>
uint64_t GetSerializeSize(const T& t)
{
    return (SizeCounter{} << t).size();
}

#endif // VESSARO_SERIALIZE_H
