// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/sigchecker.h>

#include <script/sigcache.h>
#include <test/lib/hex.h>
#include <test/script/taproot_vectors.h>
#include <test/script/vector_util.h>
#include <util/check.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using test_vectors::ThrowingChecks;
using test_vectors::ParseTx;
using test_vectors::VectorSpentOutputs;

namespace {

// The fully signed BIP 341 vector transaction spends a P2PKH output with input 2 (key G) and a
// witness version 0 key hash with input 5; the other inputs are taproot key-path spends.
const std::string P2PKH_SIG =
    "30450221008f3b8f8f0537c420654d2283673a761b7ee2ea3c130753103e08ce79201cf32a022079e7ab904a1980ef1c5890b648c8783f4d10"
    "103dd62f740d13daa79e298d50c201";
const std::string P2PKH_KEY = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string P2PKH_CODE = "76a914751e76e8199196d454941c45d1b3a323f1433bd688ac";
// The last byte is the hash type, which CheckEcdsaSig expects appended to the DER signature. With
// it this signature is 71 bytes long and P2PKH_SIG is 72, the lengths SignatureWeights counts.
const std::string P2WPKH_SIG =
    "304402202b795e4de72646d76eab3f0ab27dfa30b810e856ff3a46c9a702df53bb0d8cc302203ccc4d822edab5f35caddb10af1be93583526c"
    "cfbade4b4ead350781e2f8adcd01";
const std::string P2WPKH_KEY = "02f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9";
// The script code is handed to the checker explicitly, because for a version 0 key hash the
// signature hash covers this script and not the spent output's own script.
const std::string P2WPKH_CODE = "76a9147dd65592d0ab2fe0d0257d571abf032cd9db93dc88ac";

// From test/models/checker_vectors.py: hash type 0x21 over the legacy hash and over the unified
// hash (input 2, key 1), and a unified key-path signature of input 0.
const std::string ECDSA_LEGACY_0X21 =
    "3045022100d47644539acec3da5e3ecf5fe8863c628a9c97e8b71e9ea9167a6f4f83c03c320220765fa21649f2adc0b31a6a2cf8fa2370a56a"
    "66f2fc84180b467a19c63f3fa1b021";
const std::string ECDSA_UNIFIED_0X21 =
    "3045022100f30e4bd8094e53a679ddb8f55b5216b03c44623fc4279ef0791f9aa1f6930d49022031b4e5ccb3f416ed288c8324f9fff15cae85"
    "159d9d02e93f6ee665de95d14b1821";
const std::string SCHNORR_UNIFIED_0X21 =
    "1c1e955a7773ceb202069f7983e7bbe71bc6212da903c7c4f89b5407d6ced112234dc1d75a66fd70d469539c3d0ec0b43974cd903a871ab2ee"
    "7515f03317b48e21";

using Checker = GenericTransactionSignatureChecker<CTransaction>;

// The signed transaction with its precomputed hash data. Checkers take a pointer to `tx` and work
// on this very `txdata`, so an instance must outlive each checker built from it. `tx` is declared
// before `txdata` and is already parsed when the constructor body reads it.
struct SignedVector {
    CTransaction tx{ParseTx(taproot_vectors::SIGNED_TX)};
    PrecomputedTransactionData txdata;
    // The spent outputs must be given here: Taproot and unified hashes commit to the outputs of
    // all inputs, and UnifiedRuleWithMissingDataFailsTheCheck shows what happens when they are
    // absent.
    SignedVector() { txdata.Prepare(tx, VectorSpentOutputs(), /*force=*/true); }
};

// The 32-byte x-only output key of a taproot input, read from the script it spends. Only valid for
// taproot inputs: for inputs 2 and 5 the bytes after the first two are not such a key.
std::vector<unsigned char> OutputKey(unsigned int input)
{
    const auto spk = HexBytes(taproot_vectors::SPENT_OUTPUTS[input].script_hex);
    // A taproot output script is a version opcode, a push length and the key, so skipping two of
    // its 34 bytes leaves the key. The braces pick the iterator-range constructor of the returned
    // vector.
    return {spk.begin() + 2, spk.end()};
}

// The execution data for a key-path spend. The taproot hash commits to whether an annex is
// present, so that question must be marked as settled before hashing. The fields for script-path
// spends stay unset, which is why the context is used with SigVersion::TAPROOT alone.
ScriptExecContext KeyPathContext()
{
    ScriptExecContext execdata;
    execdata.m_annex_init = true;
    return execdata;
}

// The value spent by `input`. Witness version 0 and later hashes commit to it, so a checker needs
// the amount that belongs to its own input index.
int64_t Amount(unsigned int input) { return taproot_vectors::SPENT_OUTPUTS[input].amount; }

// A transaction with one input and no outputs, which is enough for the lock-time checks: they look
// at the version, the lock time and the sequence of the checked input, and no signature is
// involved.
CMutableTransaction LockTx(uint32_t version, uint32_t lock_time, uint32_t sequence)
{
    CMutableTransaction tx;
    tx.version = version;
    tx.nLockTime = lock_time;
    tx.vin.emplace_back(COutPoint{}, CScript{}, sequence);
    return tx;
}

} // namespace

// Each refusal changes one thing against a check that passes, so the cause is unambiguous: first
// the key, then the script code, which gives another hash, then the amount.
TEST(SigCheckerTests, EcdsaLegacyAndWitnessV0)
{
    const SignedVector v;
    const Checker legacy{&v.tx, 2, Amount(2), v.txdata, MissingDataBehavior::RETURN_FALSE};
    EXPECT_TRUE(legacy.CheckEcdsaSig(HexBytes(P2PKH_SIG), HexBytes(P2PKH_KEY), HexAs<CScript>(P2PKH_CODE), SigVersion::BASE, 0));
    EXPECT_FALSE(legacy.CheckEcdsaSig(HexBytes(P2PKH_SIG), HexBytes(P2WPKH_KEY), HexAs<CScript>(P2PKH_CODE), SigVersion::BASE, 0));
    EXPECT_FALSE(legacy.CheckEcdsaSig(HexBytes(P2PKH_SIG), HexBytes(P2PKH_KEY), HexAs<CScript>(P2WPKH_CODE), SigVersion::BASE, 0));

    const Checker witness{&v.tx, 5, Amount(5), v.txdata, MissingDataBehavior::RETURN_FALSE};
    EXPECT_TRUE(witness.CheckEcdsaSig(HexBytes(P2WPKH_SIG), HexBytes(P2WPKH_KEY), HexAs<CScript>(P2WPKH_CODE), SigVersion::WITNESS_V0, 0));
    // The amount is committed to.
    const Checker wrong_amount{&v.tx, 5, Amount(5) + 1, v.txdata, MissingDataBehavior::RETURN_FALSE};
    EXPECT_FALSE(wrong_amount.CheckEcdsaSig(HexBytes(P2WPKH_SIG), HexBytes(P2WPKH_KEY), HexAs<CScript>(P2WPKH_CODE),
                                            SigVersion::WITNESS_V0, 0));
    // Without precomputed data the hashes are computed on the spot.
    const Checker no_data{&v.tx, 5, Amount(5), MissingDataBehavior::RETURN_FALSE};
    EXPECT_TRUE(no_data.CheckEcdsaSig(HexBytes(P2WPKH_SIG), HexBytes(P2WPKH_KEY), HexAs<CScript>(P2WPKH_CODE), SigVersion::WITNESS_V0, 0));
    // A mutable transaction is checked the same way.
    const CMutableTransaction mtx{v.tx};
    // The second template instance must build the same legacy hash from the mutable form. It also
    // runs without precomputed data, so nothing prepared for `v.tx` can help it.
    const GenericTransactionSignatureChecker<CMutableTransaction> mutable_checker{&mtx, 2, Amount(2),
                                                                                  MissingDataBehavior::RETURN_FALSE};
    EXPECT_TRUE(mutable_checker.CheckEcdsaSig(HexBytes(P2PKH_SIG), HexBytes(P2PKH_KEY), HexAs<CScript>(P2PKH_CODE), SigVersion::BASE, 0));
}

// A kept signature hash may save hashing but must not change a verdict. For one legacy and one
// version 0 spend, the test fills the kept hash with the signed arguments, alters a single
// argument and expects the result that a freshly computed hash would give.
TEST(SigCheckerTests, KeptSignatureHashServesOnlyTheSameCheck)
{
    // Not const, unlike in the other tests, because KeepSignatureHashes changes `txdata`.
    SignedVector v;
    // Keeping is opt-in and sized by the number of inputs. The lookup at the end of the test uses
    // an index equal to that size, one past the last input, and must find nothing.
    v.txdata.KeepSignatureHashes(v.tx.vin.size());
    struct Spend {
        unsigned int input;
        std::string sig, key, code;
        SigVersion sigversion;
    };
    for (const Spend& spend : {Spend{2, P2PKH_SIG, P2PKH_KEY, P2PKH_CODE, SigVersion::BASE},
                               Spend{5, P2WPKH_SIG, P2WPKH_KEY, P2WPKH_CODE, SigVersion::WITNESS_V0}}) {
        SCOPED_TRACE(spend.input);
        const CScript code = HexAs<CScript>(spend.code);
        const auto sig = HexBytes(spend.sig);
        const auto key = HexBytes(spend.key);
        const Checker checker{&v.tx, spend.input, Amount(spend.input), v.txdata, MissingDataBehavior::RETURN_FALSE};
        EXPECT_TRUE(checker.CheckEcdsaSig(sig, key, code, spend.sigversion, 0));
        // The lookup takes the same arguments that went into the hash. The hash type is the
        // signature's last byte, hence `sig.back()`. Without this assertion the cases below could
        // pass simply because nothing had been kept.
        ASSERT_NE(v.txdata.FindKeptSignatureHash(spend.input, code, sig.back(), Amount(spend.input), spend.sigversion), nullptr);

        // Every argument of the hash takes part in finding a kept one: each change below, made
        // right after the signed arguments were checked (and their hash kept), must be judged on
        // its own hash, which the signature does not sign.
        const bool amount_signed = spend.sigversion == SigVersion::WITNESS_V0;
        const SigVersion other_version = spend.sigversion == SigVersion::BASE ? SigVersion::WITNESS_V0 : SigVersion::BASE;
        const unsigned int other_input = spend.input == 2 ? 5 : 2;
        auto other_type = sig;
        // Replaces the hash type byte and leaves the DER part alone, so a wrongly reused hash for
        // SIGHASH_ALL would make this check pass.
        other_type.back() = SIGHASH_NONE;
        CScript other_code = code;
        // The appended opcode changes the bytes being hashed, and so the hash, while the signature
        // and key stay as they are.
        other_code << OP_NOP;
        // Each function returns true when the altered check was judged correctly, not when the
        // signature passed. The lambdas capture the locals of this iteration by reference, so they
        // must run before it ends.
        const std::vector<std::pair<std::string, std::function<bool()>>> changes{
            {"hash type", [&] { return checker.CheckEcdsaSig(other_type, key, code, spend.sigversion, 0) == false; }},
            {"amount",
             [&] {
                 const Checker other{&v.tx, spend.input, Amount(spend.input) + 1, v.txdata, MissingDataBehavior::RETURN_FALSE};
                 // The one change whose expected result depends on the spend. The legacy hash
                 // leaves the amount out, so input 2 still passes with one unit more. The version
                 // 0 hash includes it, so input 5 must fail.
                 return other.CheckEcdsaSig(sig, key, code, spend.sigversion, 0) == !amount_signed;
             }},
            {"script code", [&] { return checker.CheckEcdsaSig(sig, key, other_code, spend.sigversion, 0) == false; }},
            // A checker of its own: one input is never checked under both versions, and a
            // checker's part-hashed messages are told apart by hash type and script code only.
            {"version",
             [&] {
                 const Checker other{&v.tx, spend.input, Amount(spend.input), v.txdata, MissingDataBehavior::RETURN_FALSE};
                 return other.CheckEcdsaSig(sig, key, code, other_version, 0) == false;
             }},
            {"input",
             [&] {
                 // The amount stays that of the original input on purpose, so the input index is
                 // the only argument that differs from the kept hash.
                 const Checker other{&v.tx, other_input, Amount(spend.input), v.txdata, MissingDataBehavior::RETURN_FALSE};
                 return other.CheckEcdsaSig(sig, key, code, spend.sigversion, 0) == false;
             }},
        };
        for (const auto& [name, judged_apart] : changes) {
            SCOPED_TRACE(name);
            // Renews the kept hash for the signed arguments before each change. Otherwise the
            // previous change might have left its own hash behind, and the next one would no
            // longer be tested against the hash it could be confused with.
            EXPECT_TRUE(checker.CheckEcdsaSig(sig, key, code, spend.sigversion, 0));
            EXPECT_TRUE(judged_apart());
        }
        // The signed arguments still pass, whatever was kept in between.
        EXPECT_TRUE(checker.CheckEcdsaSig(sig, key, code, spend.sigversion, 0));
    }
    // Nothing is kept for an input beyond the transaction, nor without asking.
    EXPECT_EQ(v.txdata.FindKeptSignatureHash(static_cast<unsigned int>(v.tx.vin.size()), CScript{}, SIGHASH_ALL, 0,
                                             SigVersion::BASE),
              nullptr);
    const SignedVector plain;
    const Checker checker{&plain.tx, 5, Amount(5), plain.txdata, MissingDataBehavior::RETURN_FALSE};
    // The check succeeds here too, so the empty lookup that follows is due to keeping not being
    // switched on and not to a failed check.
    EXPECT_TRUE(checker.CheckEcdsaSig(HexBytes(P2WPKH_SIG), HexBytes(P2WPKH_KEY), HexAs<CScript>(P2WPKH_CODE), SigVersion::WITNESS_V0, 0));
    EXPECT_EQ(plain.txdata.FindKeptSignatureHash(5, HexAs<CScript>(P2WPKH_CODE), SIGHASH_ALL, Amount(5), SigVersion::WITNESS_V0),
              nullptr);
}

/** Counts the verifications a check really performs. */
class CountingChecker : public Checker
{
public:
    using Checker::Checker;
    // Mutable because the verification hook is const, as are the checkers in the tests that read
    // this count.
    mutable int m_verified{0};

protected:
    // Overrides the step that CheckEcdsaSig reaches once it has a hash and needs the curve
    // operation. The count goes up before the result is known, so failed verifications count as
    // well. A check answered from a kept verdict does not get here and leaves the count unchanged.
    bool VerifyEcdsaSig(std::span<const unsigned char> signature, const CPubKey& pubkey, const uint256& hash) const override
    {
        ++m_verified;
        return Checker::VerifyEcdsaSig(signature, pubkey, hash);
    }
};

// Beside a kept hash, `txdata` remembers that a signature and key were valid for it. Each checker
// below starts with its own count of zero but shares `v.txdata`, so a count that stays at zero can
// only come from the shared data.
TEST(SigCheckerTests, KeptValidSignatureIsNotVerifiedAgain)
{
    SignedVector v;
    v.txdata.KeepSignatureHashes(v.tx.vin.size());
    const CScript code = HexAs<CScript>(P2WPKH_CODE);
    const auto sig = HexBytes(P2WPKH_SIG);
    const auto key = HexBytes(P2WPKH_KEY);
    auto other_sig = sig;
    // The DER header takes bytes 0 to 3 and r begins at byte 4, so byte 10 is the seventh byte of
    // r. Lengths and tags are untouched, which lets the signature reach verification instead of
    // being refused while parsed.
    other_sig[10] ^= 0x01; // inside r: still DER, no longer valid
    const auto other_key = HexBytes(P2PKH_KEY);

    const CountingChecker first{&v.tx, 5, Amount(5), v.txdata, MissingDataBehavior::RETURN_FALSE};
    EXPECT_TRUE(first.CheckEcdsaSig(sig, key, code, SigVersion::WITNESS_V0, 0));
    EXPECT_EQ(first.m_verified, 1);

    // The same input checked again (the second pass of acceptance, a checker of its own): the same
    // signature and key are known valid against the same hash.
    const CountingChecker second{&v.tx, 5, Amount(5), v.txdata, MissingDataBehavior::RETURN_FALSE};
    EXPECT_TRUE(second.CheckEcdsaSig(sig, key, code, SigVersion::WITNESS_V0, 0));
    EXPECT_EQ(second.m_verified, 0);

    // Any other signature or key under the same kept hash is verified on its own, and fails.
    const std::vector<std::pair<std::vector<unsigned char>, std::vector<unsigned char>>> others{{other_sig, key},
                                                                                              {sig, other_key}};
    for (const auto& [s, k] : others) {
        const CountingChecker checker{&v.tx, 5, Amount(5), v.txdata, MissingDataBehavior::RETURN_FALSE};
        EXPECT_FALSE(checker.CheckEcdsaSig(s, k, code, SigVersion::WITNESS_V0, 0));
        // The count matters as much as the refusal: it shows that the kept verdict was matched on
        // both signature and key, and that the failure came from a real verification.
        EXPECT_EQ(checker.m_verified, 1);
    }

    // A new hash for the input (another script code) drops the verdict with the old hash.
    CScript other_code = code;
    other_code << OP_NOP;
    const CountingChecker third{&v.tx, 5, Amount(5), v.txdata, MissingDataBehavior::RETURN_FALSE};
    EXPECT_FALSE(third.CheckEcdsaSig(sig, key, other_code, SigVersion::WITNESS_V0, 0));
    EXPECT_TRUE(third.CheckEcdsaSig(sig, key, code, SigVersion::WITNESS_V0, 0));
    // The first check verifies under the new hash. The second goes back to the signed script code,
    // but its hash has been replaced and the verdict is gone, so it verifies again: 1 + 1 = 2. A
    // verdict that outlived its hash would give 1.
    EXPECT_EQ(third.m_verified, 2);

    // Without kept hashes every check verifies.
    const SignedVector plain;
    const CountingChecker unkept{&plain.tx, 5, Amount(5), plain.txdata, MissingDataBehavior::RETURN_FALSE};
    EXPECT_TRUE(unkept.CheckEcdsaSig(sig, key, code, SigVersion::WITNESS_V0, 0));
    EXPECT_TRUE(unkept.CheckEcdsaSig(sig, key, code, SigVersion::WITNESS_V0, 0));
    // Even one checker asked twice with identical arguments verifies twice, so the checker itself
    // remembers no verdict.
    EXPECT_EQ(unkept.m_verified, 2);
}

// Input that cannot hold a valid signature or key has to give a plain false, since scripts can put
// arbitrary bytes on the stack.
TEST(SigCheckerTests, EcdsaMalformedInputs)
{
    const SignedVector v;
    const Checker checker{&v.tx, 2, Amount(2), v.txdata, MissingDataBehavior::RETURN_FALSE};
    const CScript code = HexAs<CScript>(P2PKH_CODE);
    // An empty signature has no last byte to read as the hash type, so it must be refused before
    // that byte is taken.
    EXPECT_FALSE(checker.CheckEcdsaSig({}, HexBytes(P2PKH_KEY), code, SigVersion::BASE, 0));
    // A lone hash type byte: once it is removed, the DER part is empty.
    EXPECT_FALSE(checker.CheckEcdsaSig(HexBytes("01"), HexBytes(P2PKH_KEY), code, SigVersion::BASE, 0));
    EXPECT_FALSE(checker.CheckEcdsaSig(HexBytes(P2PKH_SIG), {}, code, SigVersion::BASE, 0));
    // Prefix 04 announces an uncompressed key of 65 bytes, but only 33 are given, so the length
    // does not fit the prefix.
    EXPECT_FALSE(checker.CheckEcdsaSig(HexBytes(P2PKH_SIG), HexBytes("04" + P2PKH_KEY.substr(2)), code, SigVersion::BASE, 0));
    auto other_type = HexBytes(P2PKH_SIG);
    // 0x81 is ALL combined with ANYONECANPAY. The type is part of the hashed data, so changing it
    // in the signature alone makes the signature invalid.
    other_type.back() = 0x81;
    EXPECT_FALSE(checker.CheckEcdsaSig(other_type, HexBytes(P2PKH_KEY), code, SigVersion::BASE, 0));
}

TEST(SigCheckerTests, SighashAllOnly)
{
    const SignedVector v;
    Checker checker{&v.tx, 2, Amount(2), v.txdata, MissingDataBehavior::RETURN_FALSE};
    // Set after construction, which is why the checkers in this test are not const where they are
    // created.
    checker.m_sighash_all_only = true;
    EXPECT_TRUE(checker.CheckEcdsaSig(HexBytes(P2PKH_SIG), HexBytes(P2PKH_KEY), HexAs<CScript>(P2PKH_CODE), SigVersion::BASE, 1));
    // 0x21 is refused even under the unified rule, and 0x81 always.
    EXPECT_FALSE(checker.CheckEcdsaSig(HexBytes(ECDSA_UNIFIED_0X21), HexBytes(P2PKH_KEY), HexAs<CScript>(P2PKH_CODE), SigVersion::BASE, 1));
    auto acp = HexBytes(P2PKH_SIG);
    acp.back() = 0x81;
    EXPECT_FALSE(checker.CheckEcdsaSig(acp, HexBytes(P2PKH_KEY), HexAs<CScript>(P2PKH_CODE), SigVersion::BASE, 0));

    // Schnorr: input 4 signs with 64 bytes (type 0), input 3 with 65 bytes and type 1; 65 bytes
    // with type 0 is not understood.
    for (unsigned int input : {3U, 4U}) {
        Checker schnorr{&v.tx, input, Amount(input), v.txdata, MissingDataBehavior::RETURN_FALSE};
        schnorr.m_sighash_all_only = true;
        // Entries are found by their `index` field, because the table holds key-path inputs only
        // and an entry's position need not equal its input number.
        for (const auto& kp : taproot_vectors::KEY_PATH_INPUTS) {
            if (kp.index != input) continue;
            ScriptExecContext execdata = KeyPathContext();
            ScriptError_t error = SCRIPT_ERROR_NONE;
            EXPECT_TRUE(schnorr.CheckSchnorrSig(HexBytes(kp.signature), OutputKey(input), SigVersion::TAPROOT, execdata, &error, 0))
                << input;
            auto with_zero = HexBytes(kp.signature);
            // Brings both inputs to the same form: input 3 loses its type byte, input 4 already
            // has 64 bytes, and each then gets an explicit zero as byte 65.
            with_zero.resize(64);
            with_zero.push_back(0x00);
            EXPECT_FALSE(schnorr.CheckSchnorrSig(with_zero, OutputKey(input), SigVersion::TAPROOT, execdata, &error, 0));
            // This error belongs to the restricted mode. Without it, the same 65-byte form with
            // type 0 gives SCRIPT_ERROR_SCHNORR_SIGHASH_TYPE, as SchnorrSizeAndHashTypeErrors
            // checks.
            EXPECT_EQ(error, SCRIPT_ERROR_BAD_SIGHASH_TYPE);
        }
    }
}

// Checks each published key-path signature against its output key, then the same signature with
// one bit flipped. The published hash types vary, so this exercises more than the default type.
TEST(SigCheckerTests, SchnorrKeyPathVectors)
{
    const SignedVector v;
    for (const auto& kp : taproot_vectors::KEY_PATH_INPUTS) {
        const Checker checker{&v.tx, kp.index, Amount(kp.index), v.txdata, MissingDataBehavior::STOP_PROCESS};
        ScriptExecContext execdata = KeyPathContext();
        ScriptError_t error = SCRIPT_ERROR_NONE;
        EXPECT_TRUE(checker.CheckSchnorrSig(HexBytes(kp.signature), OutputKey(kp.index), SigVersion::TAPROOT, execdata, &error, 0))
            << kp.index;

        auto tampered = HexBytes(kp.signature);
        // Byte 10 lies in the first half of the 64-byte signature. The length and any hash type
        // byte stay valid, so the error must be the one for a failed verification and not one for
        // size or type.
        tampered[10] ^= 1;
        EXPECT_FALSE(checker.CheckSchnorrSig(tampered, OutputKey(kp.index), SigVersion::TAPROOT, execdata, &error, 0));
        EXPECT_EQ(error, SCRIPT_ERROR_SCHNORR_SIG_INVALID);
    }
}

// Refusals that come before verification, each with its own error. Sizes other than 64 and 65
// bytes are size errors. With 65 bytes the last one must be a defined, non-zero type: 0x84 fails
// because 4 is no output type once the 0x80 bit is set aside.
TEST(SigCheckerTests, SchnorrSizeAndHashTypeErrors)
{
    const SignedVector v;
    const Checker checker{&v.tx, 0, Amount(0), v.txdata, MissingDataBehavior::STOP_PROCESS};
    const auto sig = HexBytes(taproot_vectors::KEY_PATH_INPUTS[0].signature); // 65 bytes, type 3
    ScriptExecContext execdata = KeyPathContext();
    const struct {
        std::vector<unsigned char> signature;
        ScriptError_t expected;
    } cases[] = {
        {std::vector<unsigned char>(sig.begin(), sig.begin() + 63), SCRIPT_ERROR_SCHNORR_SIG_SIZE},
        {std::vector<unsigned char>(66, 1), SCRIPT_ERROR_SCHNORR_SIG_SIZE},
        {{}, SCRIPT_ERROR_SCHNORR_SIG_SIZE},
        // The 64-byte form must be used for type 0.
        {[&] { auto s = sig; s.back() = 0x00; return s; }(), SCRIPT_ERROR_SCHNORR_SIGHASH_TYPE},
        {[&] { auto s = sig; s.back() = 0x84; return s; }(), SCRIPT_ERROR_SCHNORR_SIGHASH_TYPE},
        // Without the unified rule 0x21 is no taproot hash type.
        {HexBytes(SCHNORR_UNIFIED_0X21), SCRIPT_ERROR_SCHNORR_SIGHASH_TYPE},
    };
    // One context serves all cases, since each starts from the same settled annex state and only
    // `error` has to be reset.
    for (const auto& c : cases) {
        ScriptError_t error = SCRIPT_ERROR_NONE;
        EXPECT_FALSE(checker.CheckSchnorrSig(c.signature, OutputKey(0), SigVersion::TAPROOT, execdata, &error, 0));
        EXPECT_EQ(error, c.expected);
    }
    // SINGLE without a matching output (input 5 of two outputs).
    const Checker single{&v.tx, 5, Amount(5), v.txdata, MissingDataBehavior::STOP_PROCESS};
    ScriptError_t error = SCRIPT_ERROR_NONE;
    // Input 5 is not a taproot spend, so the key of input 0 is borrowed. It does not decide the
    // result: the signature's type 3 asks for the output with index 5, there are only outputs 0
    // and 1, and no hash can be formed.
    EXPECT_FALSE(single.CheckSchnorrSig(sig, OutputKey(0), SigVersion::TAPROOT, execdata, &error, 0));
    EXPECT_EQ(error, SCRIPT_ERROR_SCHNORR_SIGHASH_TYPE);
}

// The last argument of the checks switches the unified rule on. Two signatures with the same type
// byte 0x21 are each valid under one setting and invalid under the other, which shows that the
// switch selects the hash and does not merely permit another type.
TEST(SigCheckerTests, UnifiedSwitchChoosesTheHash)
{
    const SignedVector v;
    const Checker checker{&v.tx, 2, Amount(2), v.txdata, MissingDataBehavior::STOP_PROCESS};
    const CScript code = HexAs<CScript>(P2PKH_CODE);
    // Switch off: 0x21 is hashed by the legacy rules with its full value.
    EXPECT_TRUE(checker.CheckEcdsaSig(HexBytes(ECDSA_LEGACY_0X21), HexBytes(P2PKH_KEY), code, SigVersion::BASE, 0));
    EXPECT_FALSE(checker.CheckEcdsaSig(HexBytes(ECDSA_UNIFIED_0X21), HexBytes(P2PKH_KEY), code, SigVersion::BASE, 0));
    // Switch on: the unified hash.
    EXPECT_TRUE(checker.CheckEcdsaSig(HexBytes(ECDSA_UNIFIED_0X21), HexBytes(P2PKH_KEY), code, SigVersion::BASE, 1));
    EXPECT_FALSE(checker.CheckEcdsaSig(HexBytes(ECDSA_LEGACY_0X21), HexBytes(P2PKH_KEY), code, SigVersion::BASE, 1));
    // Signatures without the flag keep the legacy hash under the switch.
    EXPECT_TRUE(checker.CheckEcdsaSig(HexBytes(P2PKH_SIG), HexBytes(P2PKH_KEY), code, SigVersion::BASE, 1));

    const Checker taproot{&v.tx, 0, Amount(0), v.txdata, MissingDataBehavior::STOP_PROCESS};
    ScriptExecContext execdata = KeyPathContext();
    ScriptError_t error = SCRIPT_ERROR_NONE;
    EXPECT_TRUE(taproot.CheckSchnorrSig(HexBytes(SCHNORR_UNIFIED_0X21), OutputKey(0), SigVersion::TAPROOT, execdata, &error, 1));
    // This signature has type 3, without the 0x20 flag, so it keeps the ordinary taproot hash even
    // with the switch on.
    EXPECT_TRUE(taproot.CheckSchnorrSig(HexBytes(taproot_vectors::KEY_PATH_INPUTS[0].signature), OutputKey(0),
                                        SigVersion::TAPROOT, execdata, &error, 1));
}

// The outcome for missing data depends on three things: the checker's MissingDataBehavior, the
// unified switch, and whether precomputed data is absent altogether or present without spent
// outputs. The test walks through these combinations.
TEST(SigCheckerTests, UnifiedRuleWithMissingDataFailsTheCheck)
{
    // Validation's checker (STOP_PROCESS) under the unified rule, for a transaction whose spent
    // outputs were not gathered: the check fails, the process goes on.
    ThrowingChecks throwing;
    const CTransaction tx{ParseTx(taproot_vectors::SIGNED_TX)};
    // Built from the transaction alone, so the object exists but lacks the spent outputs that
    // taproot and unified hashes need. The checkers without any such object cover the other kind
    // of missing data.
    const PrecomputedTransactionData no_outputs{tx};
    const CScript code = HexAs<CScript>(P2PKH_CODE);

    const Checker partial{&tx, 2, Amount(2), no_outputs, MissingDataBehavior::STOP_PROCESS};
    EXPECT_FALSE(partial.CheckEcdsaSig(HexBytes(ECDSA_UNIFIED_0X21), HexBytes(P2PKH_KEY), code, SigVersion::BASE, 1));
    const Checker no_data{&tx, 2, Amount(2), MissingDataBehavior::STOP_PROCESS};
    EXPECT_FALSE(no_data.CheckEcdsaSig(HexBytes(ECDSA_UNIFIED_0X21), HexBytes(P2PKH_KEY), code, SigVersion::BASE, 1));
    // A negative amount means the amount is unknown. Input 5 is used because its version 0 hash
    // commits to the amount, whereas a legacy hash would not notice.
    const Checker no_amount{&tx, 5, -1, MissingDataBehavior::STOP_PROCESS};
    EXPECT_FALSE(no_amount.CheckEcdsaSig(HexBytes(P2WPKH_SIG), HexBytes(P2WPKH_KEY), HexAs<CScript>(P2WPKH_CODE), SigVersion::WITNESS_V0, 1));

    // One signature carries the unified flag and one does not. Both must fail without throwing, so
    // it is the switch that changes the outcome and not the signature's own type.
    for (const std::string& sig : {SCHNORR_UNIFIED_0X21, std::string{taproot_vectors::KEY_PATH_INPUTS[0].signature}}) {
        for (const Checker* checker : {&partial, &no_data}) {
            ScriptExecContext execdata = KeyPathContext();
            ScriptError_t error = SCRIPT_ERROR_NONE;
            EXPECT_FALSE(checker->CheckSchnorrSig(HexBytes(sig), OutputKey(0), SigVersion::TAPROOT, execdata, &error, 1));
            // The absent data says nothing about the signature, so the error is neither an invalid
            // signature nor a bad hash type.
            EXPECT_EQ(error, SCRIPT_ERROR_UNKNOWN);
        }
    }

    // Without the unified rule, validation's missing data stays an internal error.
    EXPECT_THROW(no_amount.CheckEcdsaSig(HexBytes(P2WPKH_SIG), HexBytes(P2WPKH_KEY), HexAs<CScript>(P2WPKH_CODE), SigVersion::WITNESS_V0, 0),
                 NonFatalCheckError);
    ScriptExecContext execdata = KeyPathContext();
    ScriptError_t error = SCRIPT_ERROR_NONE;
    EXPECT_THROW(no_data.CheckSchnorrSig(HexBytes(taproot_vectors::KEY_PATH_INPUTS[0].signature), OutputKey(0),
                                         SigVersion::TAPROOT, execdata, &error, 0),
                 NonFatalCheckError);
    // Signing's checker just fails, without an error for the absent data.
    const Checker signing{&tx, 0, Amount(0), MissingDataBehavior::RETURN_FALSE};
    // Cleared again so that a value still equal to SCRIPT_ERROR_NONE afterwards proves that this
    // call wrote no error.
    error = SCRIPT_ERROR_NONE;
    EXPECT_FALSE(signing.CheckSchnorrSig(HexBytes(taproot_vectors::KEY_PATH_INPUTS[0].signature), OutputKey(0),
                                         SigVersion::TAPROOT, execdata, &error, 0));
    EXPECT_EQ(error, SCRIPT_ERROR_NONE);

    // Under the unified rule signing's checker answers as it does without it: no precomputed data
    // fails without an error, unready data fails the hash ("Invalid Schnorr signature hash type").
    const Checker signing_partial{&tx, 0, Amount(0), no_outputs, MissingDataBehavior::RETURN_FALSE};
    for (const std::string& sig : {SCHNORR_UNIFIED_0X21, std::string{taproot_vectors::KEY_PATH_INPUTS[0].signature}}) {
        execdata = KeyPathContext();
        error = SCRIPT_ERROR_NONE;
        EXPECT_FALSE(signing.CheckSchnorrSig(HexBytes(sig), OutputKey(0), SigVersion::TAPROOT, execdata, &error, 1));
        EXPECT_EQ(error, SCRIPT_ERROR_NONE);
        // A fresh context for each check, so nothing an earlier call may have stored in it can
        // influence the next.
        execdata = KeyPathContext();
        EXPECT_FALSE(signing_partial.CheckSchnorrSig(HexBytes(sig), OutputKey(0), SigVersion::TAPROOT, execdata, &error, 1));
        EXPECT_EQ(error, SCRIPT_ERROR_SCHNORR_SIGHASH_TYPE);
    }
}

// An operand passes if it is not above the transaction's lock time, both are of the same kind, and
// the input is not final. Values below 500000000 are heights and the rest are times. So lock time
// 500000000 with operand 499999999 fails although the operand is smaller.
TEST(SigCheckerTests, AbsoluteLockTime)
{
    const struct {
        uint32_t tx_lock_time;
        int64_t operand;
        uint32_t sequence;
        bool expected;
    } cases[] = {
        {100, 100, 0, true},
        {100, 99, 0, true},
        {100, 101, 0, false},
        {499999999, 500000000, 0, false}, // a height against a time
        {500000000, 499999999, 0, false}, // a time against a height
        {500000100, 500000100, 0, true},
        {500000100, 500000101, 0, false},
        {100, 100, 0xffffffff, false},   // final input
        {100, 0, 0xfffffffe, true},
    };
    for (const auto& c : cases) {
        const CMutableTransaction tx = LockTx(2, c.tx_lock_time, c.sequence);
        const GenericTransactionSignatureChecker<CMutableTransaction> checker{&tx, 0, 0, MissingDataBehavior::RETURN_FALSE};
        // The sequence is part of the case but not of this message, so the two rows with 100 and
        // 100 print alike when they fail.
        EXPECT_EQ(checker.CheckLockTimeValue(ScriptNumber{c.operand}), c.expected) << c.tx_lock_time << " " << c.operand;
    }
}

// The operand is compared with the input's sequence after both are reduced to the type bit
// 0x400000 and the low 16 bits. For example 0x10005 becomes 5, which satisfies operand 5. Both
// must have the same type bit: operand 0x400001 reduces to one time unit and fails against
// sequence 5, a count of blocks.
TEST(SigCheckerTests, RelativeLockTime)
{
    const struct {
        uint32_t version;
        uint32_t sequence;
        int64_t operand;
        bool expected;
    } cases[] = {
        {1, 10, 5, false},                // before version 2
        {2, 10, 5, true},
        {0x80000000, 10, 5, true},        // a negative version reads as a large unsigned one
        {2, 0x80000010, 5, false},        // relative lock disabled on the input
        {2, 5, 0x400001, false},          // time against blocks
        {2, 0x400005, 0x400001, true},
        {2, 0x10005, 5, true},            // bits outside the mask are ignored
        {2, 5, 0x10005, true},            // on both sides
        {2, 5, 6, false},
    };
    for (const auto& c : cases) {
        // The lock time is 0 in all cases because relative locks depend only on version and
        // sequence.
        const CMutableTransaction tx = LockTx(c.version, 0, c.sequence);
        const GenericTransactionSignatureChecker<CMutableTransaction> checker{&tx, 0, 0, MissingDataBehavior::RETURN_FALSE};
        EXPECT_EQ(checker.CheckSequenceValue(ScriptNumber{c.operand}), c.expected)
            << c.version << " " << c.sequence << " " << c.operand;
    }
}

// The base class is the fallback for evaluation without a transaction. It has to refuse
// everything, even a signature that is valid for its input and lock operands of 0.
TEST(SigCheckerTests, BaseCheckerAcceptsNothing)
{
    const BaseSignatureChecker base;
    ScriptExecContext execdata;
    EXPECT_FALSE(base.CheckEcdsaSig(HexBytes(P2PKH_SIG), HexBytes(P2PKH_KEY), CScript{}, SigVersion::BASE, 0));
    // The error pointer may be null here, as the base class refuses without reporting a reason.
    EXPECT_FALSE(base.CheckSchnorrSig({}, std::vector<unsigned char>(32), SigVersion::TAPROOT, execdata, nullptr, 0));
    EXPECT_FALSE(base.CheckLockTimeValue(ScriptNumber{0}));
    EXPECT_FALSE(base.CheckSequenceValue(ScriptNumber{0}));
}

// Each entry is computed by the test itself, in the way the checker is expected to do it, and then
// looked up. A mismatch in any ingredient, such as the hash or the signature bytes, would show as
// a missing entry.
TEST(SigCheckerTests, CachingCheckerStoresAndTrustsEntries)
{
    const SignedVector v;
    SignatureCache cache{1 << 16};
    const CScript code = HexAs<CScript>(P2PKH_CODE);
    const CPubKey key{HexBytes(P2PKH_KEY)};
    const uint256 hash = ComputeSignatureHash(code, v.tx, 2, SIGHASH_ALL, Amount(2), SigVersion::BASE);
    // Dropping two hex digits removes the hash type byte. Entries are computed from the bare DER
    // signature, and the type is already covered by the hash.
    const auto der = HexBytes(P2PKH_SIG.substr(0, P2PKH_SIG.size() - 2));
    uint256 entry;
    // Entries are salted per cache, so this one can be found in `cache` but would mean nothing in
    // another instance.
    cache.ComputeEntryEcdsa(entry, hash, der, key);

    const CachingTransactionSignatureChecker no_store{&v.tx, 2, Amount(2), false, cache, v.txdata};
    EXPECT_TRUE(no_store.CheckEcdsaSig(HexBytes(P2PKH_SIG), HexBytes(P2PKH_KEY), code, SigVersion::BASE, 0));
    // Must run before the storing checker below. It shows that a successful check leaves no trace
    // when storing is off; the lookup passes false so that it does not mark anything for erasure.
    EXPECT_FALSE(cache.Lookup(entry, false));

    const CachingTransactionSignatureChecker store{&v.tx, 2, Amount(2), true, cache, v.txdata};
    EXPECT_TRUE(store.CheckEcdsaSig(HexBytes(P2PKH_SIG), HexBytes(P2PKH_KEY), code, SigVersion::BASE, 0));
    EXPECT_TRUE(cache.Lookup(entry, false));

    // A cached entry is trusted without verification: plant one for a signature that is wrong.
    auto bad = HexBytes(P2PKH_SIG);
    bad[10] ^= 1;
    uint256 bad_entry;
    cache.ComputeEntryEcdsa(bad_entry, hash, std::span{bad}.first(bad.size() - 1), key);
    // The refusal before the entry is planted is the control: the signature really is wrong, so
    // the later success can only come from the cache.
    EXPECT_FALSE(store.CheckEcdsaSig(bad, HexBytes(P2PKH_KEY), code, SigVersion::BASE, 0));
    cache.Insert(bad_entry);
    EXPECT_TRUE(store.CheckEcdsaSig(bad, HexBytes(P2PKH_KEY), code, SigVersion::BASE, 0));

    // Schnorr entries likewise.
    const auto& kp = taproot_vectors::KEY_PATH_INPUTS[0];
    const CachingTransactionSignatureChecker schnorr{&v.tx, 0, Amount(0), true, cache, v.txdata};
    ScriptExecContext execdata = KeyPathContext();
    ScriptError_t error = SCRIPT_ERROR_NONE;
    EXPECT_TRUE(schnorr.CheckSchnorrSig(HexBytes(kp.signature), OutputKey(0), SigVersion::TAPROOT, execdata, &error, 0));
    uint256 schnorr_entry;
    // Kept in named variables because the spans below only point into them, and a temporary vector
    // would be gone before the entry is computed.
    const auto key_bytes = OutputKey(0);
    const auto sig_bytes = HexBytes(kp.signature);
    // The published signature hash serves as the message, so the entry is found only if the
    // checker arrived at the same hash. Only the first 64 of the 65 signature bytes are used,
    // without the type byte.
    cache.ComputeEntrySchnorr(schnorr_entry, HexBlob<uint256>(kp.sig_hash), std::span{sig_bytes}.first(64),
                              XOnlyPublicKey{std::span<const unsigned char, 32>{key_bytes.data(), 32}});
    EXPECT_TRUE(cache.Lookup(schnorr_entry, false));
}

// SignatureWeightChecker passes a check on to the checker it wraps and, if an ECDSA signature is
// valid, adds its size to shared totals. Several wrappers write to one `weights`, so the expected
// numbers build up from step to step and the order of the checks matters.
TEST(SigCheckerTests, SignatureWeights)
{
    const SignedVector v;
    const Checker legacy{&v.tx, 2, Amount(2), v.txdata, MissingDataBehavior::RETURN_FALSE};
    const Checker witness{&v.tx, 5, Amount(5), v.txdata, MissingDataBehavior::RETURN_FALSE};
    wallet::feebumper::SignatureWeights weights;
    const wallet::feebumper::SignatureWeightChecker legacy_weights{weights, legacy};
    const wallet::feebumper::SignatureWeightChecker witness_weights{weights, witness};

    EXPECT_TRUE(legacy_weights.CheckEcdsaSig(HexBytes(P2PKH_SIG), HexBytes(P2PKH_KEY), HexAs<CScript>(P2PKH_CODE), SigVersion::BASE, 0));
    // Bytes outside the witness weigh four units each, and both totals are scaled: one legacy
    // signature counts as 4, and its 72 bytes as 288.
    EXPECT_EQ(weights.m_signature_count, 4);
    EXPECT_EQ(weights.m_signature_weight, 4 * 72);
    EXPECT_TRUE(witness_weights.CheckEcdsaSig(HexBytes(P2WPKH_SIG), HexBytes(P2WPKH_KEY), HexAs<CScript>(P2WPKH_CODE),
                                              SigVersion::WITNESS_V0, 0));
    EXPECT_EQ(weights.m_signature_count, 5);
    // The witness signature adds its 71 bytes unscaled: 288 + 71 = 359, and the count goes from 4
    // to 5.
    EXPECT_EQ(weights.m_signature_weight, 4 * 72 + 71);

    // A failed check and Schnorr checks add nothing.
    EXPECT_FALSE(legacy_weights.CheckEcdsaSig(HexBytes(P2WPKH_SIG), HexBytes(P2PKH_KEY), HexAs<CScript>(P2PKH_CODE), SigVersion::BASE, 0));
    const Checker taproot{&v.tx, 0, Amount(0), v.txdata, MissingDataBehavior::RETURN_FALSE};
    const wallet::feebumper::SignatureWeightChecker taproot_weights{weights, taproot};
    ScriptExecContext execdata = KeyPathContext();
    ScriptError_t error = SCRIPT_ERROR_NONE;
    EXPECT_TRUE(taproot_weights.CheckSchnorrSig(HexBytes(taproot_vectors::KEY_PATH_INPUTS[0].signature), OutputKey(0),
                                                SigVersion::TAPROOT, execdata, &error, 0));
    // The taproot check passed, so the unchanged totals show that Schnorr signatures are left out
    // by kind and not because they failed.
    EXPECT_EQ(weights.m_signature_count, 5);
    EXPECT_EQ(weights.m_signature_weight, 4 * 72 + 71);
    // Lock-time checks are forwarded.
    EXPECT_EQ(taproot_weights.CheckLockTimeValue(ScriptNumber{0}), taproot.CheckLockTimeValue(ScriptNumber{0}));
}
