// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_FUZZ_FUZZ_OPTIONS_H
#define VESSARO_TEST_FUZZ_FUZZ_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/**
 * Command-line words from fuzz input, appended to `words` until the input or `max_words` runs out.
 * Each record is one byte picking the key, one byte picking the form ("-key=value", "-key" or
 * "-nokey") and the value up to the next line feed.
 */
inline void AppendOptionWords(std::string_view in, const std::vector<std::string>& keys, std::vector<std::string>& words,
                              size_t max_words = SIZE_MAX)
{
    while (in.size() >= 2 && words.size() < max_words) {
        const std::string& key{keys[static_cast<uint8_t>(in[0]) % keys.size()]};
        const uint8_t form{static_cast<uint8_t>(in[1])};
        in.remove_prefix(2);
        const size_t end{in.find('\n')};
        const std::string value{in.substr(0, end)};
        in.remove_prefix(end == std::string_view::npos ? in.size() : end + 1);
        switch (form % 3) {
        case 0: words.push_back(key + "=" + value); break;
        case 1: words.push_back(key); break;
        case 2: words.push_back("-no" + key.substr(1)); break;
        }
    }
}

#endif // VESSARO_TEST_FUZZ_FUZZ_OPTIONS_H
