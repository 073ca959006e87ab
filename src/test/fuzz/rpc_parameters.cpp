// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Amount, range, hash, hex, target and verbosity arguments as callers send them.

#include <consensus/amount.h>
#include <rpc/util.h>

#include <univalue.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>

// Reads the input as one JSON value and gives that same value to each parser in turn, whatever its
// type. Input that is not JSON is dropped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    UniValue value;
    if (!value.read(reinterpret_cast<const char*>(data), size)) return 0;
    // Each parser gets its own try, so one refusal does not skip the rest. Any other exception
    // type escapes and ends the run.
    const auto attempt = [](auto&& f) {
        try {
            f();
        } catch (const UniValue&) {
        } catch (const std::runtime_error&) {
        }
    };
    attempt([&] {
        const CAmount amount{AmountFromJSONValue(value)};
        // Terminating, unlike throwing, cannot be swallowed by the handlers in attempt.
        if (!MoneyRange(amount)) std::terminate();
    });
    attempt([&] { (void)AmountFromJSONValue(value, 3); });
    attempt([&] {
        const auto [begin, end] = ParseRangeArg(value);
        // The order matters: once 0 <= begin <= end holds, the subtraction cannot overflow. Bounds
        // 0 and 999999 pass, 0 and 1000000 do not.
        if (begin < 0 || begin > end || end - begin >= 1000000) std::terminate();
    });
    attempt([&] { (void)ParseHashValue(value, "hash"); });
    attempt([&] { (void)ParseHexValue(value, "hex"); });
    attempt([&] { (void)ParseConfTargetArg(value, 1008); });
    attempt([&] { (void)ParseVerbosityArg(value, 1, true); });
    attempt([&] { (void)ParseSighashArg(value); });
    return 0;
}
