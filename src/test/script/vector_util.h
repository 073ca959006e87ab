// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_SCRIPT_VECTOR_UTIL_H
#define VESSARO_TEST_SCRIPT_VECTOR_UTIL_H

#include <crypto/hex_base.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <streams.h>
#include <test/lib/hex.h>
#include <test/script/taproot_vectors.h>
#include <uint256.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace test_vectors {

inline CMutableTransaction ParseTx(std::string_view hex)
{
    DataStream stream{std::span<const unsigned char>{HexBytes(hex)}};
    CMutableTransaction tx;
    stream >> TX_WITH_WITNESS(tx);
    return tx;
}

/** The outputs spent by the inputs of the BIP 341 vector transaction. */
inline std::vector<CTxOut> VectorSpentOutputs()
{
    std::vector<CTxOut> outputs;
    for (const auto& spent : taproot_vectors::SPENT_OUTPUTS) outputs.emplace_back(spent.amount, HexAs<CScript>(spent.script_hex));
    return outputs;
}

/** Turns assertion failures into NonFatalCheckError exceptions while it lives. */
class ThrowingChecks
{
public:
    ThrowingChecks() { g_check_failures_throw = true; }
    ~ThrowingChecks() { g_check_failures_throw = false; }
    ThrowingChecks(const ThrowingChecks&) = delete;
    ThrowingChecks& operator=(const ThrowingChecks&) = delete;
};

} // namespace test_vectors

#endif // VESSARO_TEST_SCRIPT_VECTOR_UTIL_H
