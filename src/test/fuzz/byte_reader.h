// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_FUZZ_BYTE_READER_H
#define VESSARO_TEST_FUZZ_BYTE_READER_H

#include <cstddef>
#include <cstdint>
#include <string>

/** Hands out the fuzz input as small numbers and texts; zeros once it is used up. */
class ByteReader
{
    const uint8_t* m_data;
    size_t m_size;

public:
    ByteReader(const uint8_t* data, size_t size) : m_data{data}, m_size{size} {}
    bool empty() const { return m_size == 0; }
    uint8_t Byte()
    {
        if (m_size == 0) return 0;
        --m_size;
        return *m_data++;
    }
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>((Byte() | (Byte() << 8)) % n); }
    bool Bool() { return Byte() & 1; }
    /** Up to `max` bytes as text, ended early by a zero byte. */
    std::string Text(size_t max)
    {
        std::string s;
        while (s.size() < max && m_size > 0) {
            const char c = static_cast<char>(Byte());
            if (c == 0) break;
            s.push_back(c);
        }
        return s;
    }
};

#endif // VESSARO_TEST_FUZZ_BYTE_READER_H
