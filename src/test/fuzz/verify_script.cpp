// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/interpreter.h>
#include <script/script.h>
#include <script/script_error.h>
#include <script/sign.h>
#include <test/fuzz/fuzz_signing.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

/** Answers every signature and lock-time question from a fixed choice, to reach deeper paths. */
class FixedChecker : public BaseSignatureChecker
{
public:
    explicit FixedChecker(bool answer) : m_answer{answer} {}
    bool CheckEcdsaSig(std::span<const unsigned char>, std::span<const unsigned char>, const CScript&, SigVersion, int) const override
    {
        return m_answer;
    }
    bool CheckSchnorrSig(std::span<const unsigned char>, std::span<const unsigned char>, SigVersion, ScriptExecContext&,
                         ScriptError_t* error, int) const override
    {
        if (!m_answer && error) *error = SCRIPT_ERROR_SCHNORR_SIG_INVALID;
        return m_answer;
    }
    bool CheckLockTimeValue(const ScriptNumber&) const override { return m_answer; }
    bool CheckSequenceValue(const ScriptNumber&) const override { return m_answer; }

private:
    bool m_answer;
};

/** Takes a 2-byte length and that many bytes (fewer at the end of the input). */
std::vector<unsigned char> TakeField(std::span<const uint8_t>& in)
{
    if (in.size() < 2) {
        in = {};
        return {};
    }
    const size_t len = std::min<size_t>(in[0] | (size_t{in[1]} << 8), in.size() - 2);
    std::vector<unsigned char> field(in.begin() + 2, in.begin() + 2 + len);
    in = in.subspan(2 + len);
    return field;
}

} // namespace

// Input verification runs on scripts and witnesses chosen by whoever sends a transaction. No
// combination of scripts, witness and flags may crash it, and the result must agree with the error.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5) return 0;
    uint32_t flags = uint32_t{data[0]} | (uint32_t{data[1]} << 8) | (uint32_t{data[2]} << 16) | (uint32_t{data[3]} << 24);
    flags &= (1U << 23) - 1;
    // The flag combinations callers may pass: witness needs P2SH, clean stack needs both.
    if (flags & SCRIPT_VERIFY_CLEAN_STACK) flags |= SCRIPT_VERIFY_WITNESS;
    if (flags & SCRIPT_VERIFY_WITNESS) flags |= SCRIPT_VERIFY_P2SH;
    const FixedChecker checker{(data[4] & 1) != 0};

    std::span<const uint8_t> in{data + 5, size - 5};
    const std::vector<unsigned char> sig_bytes = TakeField(in);
    const std::vector<unsigned char> out_bytes = TakeField(in);
    const CScript input_script(sig_bytes.begin(), sig_bytes.end());
    const CScript output_script(out_bytes.begin(), out_bytes.end());
    WitnessStack witness;
    while (!in.empty()) witness.stack.push_back(TakeField(in));

    ScriptError_t error = SCRIPT_ERROR_NONE;
    const bool ok = VerifyInputScript(input_script, output_script, &witness, flags, checker, &error);
    assert(ok == (error == SCRIPT_ERROR_NONE));
    (void)ScriptErrorText(error);
    (void)CountWitnessSignatureOps(input_script, output_script, &witness, flags);

    for (SigVersion sigversion : {SigVersion::BASE, SigVersion::WITNESS_V0, SigVersion::TAPSCRIPT}) {
        std::vector<std::vector<unsigned char>> stack = witness.stack;
        ScriptExecContext execdata;
        execdata.m_validation_weight_left_init = true;
        execdata.m_validation_weight_left = static_cast<int64_t>(size) + TAPSCRIPT_WEIGHT_ALLOWANCE;
        ScriptError_t eval_error = SCRIPT_ERROR_NONE;
        const bool eval_ok = EvaluateScriptInContext(stack, output_script, flags, checker, sigversion, execdata, &eval_error);
        assert(eval_ok == (eval_error == SCRIPT_ERROR_NONE));
    }

    // A real signature checker over an input the wallet signed: it verifies under every subset of
    // the signing rules (fewer rules never refuse more), and not once the transaction changes.
    static FuzzWallet wallet;
    const uint8_t pick = data[4] >> 1;
    const CScript& spent_script = wallet.scripts[pick % wallet.scripts.size()];
    const std::vector<CTxOut> spent{CTxOut{CAmount{50000}, spent_script}};
    CMutableTransaction tx = sign_test::SpendingTx(1, 2);
    PrecomputedTransactionData txdata;
    txdata.Prepare(tx, std::vector<CTxOut>{spent}, /*force=*/true);
    const MutableTransactionSignatureCreator creator{tx, 0, spent[0].nValue, &txdata, FuzzWallet::HashType(pick >> 4)};
    SigningData sigdata;
    if (ProduceInputSignature(wallet.provider, creator, spent_script, sigdata)) {
        ApplySigningDataToInput(tx.vin[0], sigdata);
        uint32_t subset = flags & SIGNING_VERIFY_FLAGS;
        if (subset & SCRIPT_VERIFY_CLEAN_STACK) subset |= SCRIPT_VERIFY_WITNESS;
        if (subset & SCRIPT_VERIFY_WITNESS) subset |= SCRIPT_VERIFY_P2SH;
        assert(sign_test::VerifyInput(tx, 0, spent, SIGNING_VERIFY_FLAGS));
        assert(sign_test::VerifyInput(tx, 0, spent, subset));
        tx.nLockTime ^= 1;
        assert(!sign_test::VerifyInput(tx, 0, spent, SIGNING_VERIFY_FLAGS));
    }
    return 0;
}
