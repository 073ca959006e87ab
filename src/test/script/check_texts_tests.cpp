// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The texts that the script engine's and the signing code's internal checks report when a caller
// breaks their preconditions: bug reports quote them, so they are compared whole.

#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/sign.h>
#include <test/lib/failed_check.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

struct CheckCase {
    const char* what;
    std::function<void()> misuse;
    FailedCheck expected;
};

TEST(ScriptCheckTexts, MisusedEntryPointsReportTheirChecks)
{
    CScript p2wpkh;
    p2wpkh << OP_0;
    p2wpkh.PushData(std::vector<unsigned char>(20, 0x11));
    CMutableTransaction no_inputs;
    no_inputs.vout.emplace_back(1, p2wpkh);
    CMutableTransaction one_input{no_inputs};
    one_input.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 0});

    const std::vector<CheckCase> cases{
        {"witness counting without P2SH",
         [&] { (void)CountWitnessSignatureOps(CScript{}, p2wpkh, nullptr, SCRIPT_VERIFY_WITNESS); },
         {"(flags & SCRIPT_VERIFY_P2SH) != 0", "CountWitnessSignatureOps"}},
        {"signing data of a missing input",
         [&] { (void)ExtractSigningData(no_inputs, 0, CTxOut{1, p2wpkh}, nullptr, SighashSchedule{}); },
         {"tx.vin.size() > nIn", "ExtractSigningData"}},
        {"signing data one past the last input",
         [&] { (void)ExtractSigningData(one_input, 1, CTxOut{1, p2wpkh}, nullptr, SighashSchedule{}); },
         {"tx.vin.size() > nIn", "ExtractSigningData"}},
    };
    ChecksThrow checks_throw;
    for (const CheckCase& c : cases) {
        EXPECT_EQ(FailedCheckOf(c.misuse), c.expected) << c.what;
    }
    // Within the preconditions nothing fails.
    EXPECT_EQ(FailedCheckOf([&] { (void)ExtractSigningData(one_input, 0, CTxOut{1, p2wpkh}, nullptr, SighashSchedule{}); }), FailedCheck{});
}

} // namespace
