// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_PRIMITIVES_STREAM_TEST_UTIL_H
#define VESSARO_TEST_PRIMITIVES_STREAM_TEST_UTIL_H

#include <crypto/hex_base.h>
#include <streams.h>
#include <test/lib/hex.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <functional>
#include <ios>
#include <string>

/** Expects the call to throw a std::ios_base::failure whose text is exactly `text`. */
inline void ExpectIoFailure(const std::function<void()>& fn, const std::string& text)
{
    try {
        fn();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const std::ios_base::failure& e) {
        EXPECT_EQ(std::string{e.what()}, text);
        EXPECT_EQ(e.code(), std::io_errc::stream);
    }
}

#endif // VESSARO_TEST_PRIMITIVES_STREAM_TEST_UTIL_H
