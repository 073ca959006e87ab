// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_SIGN_H
#define VESSARO_SCRIPT_SIGN_H

#include <consensus/amount.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/sigchecker.h>
#include <script/keyorigin.h>
#include <script/sighash.h>
#include <script/solver.h>
#include <script/taproot.h>
#include <uint256.h>
#include <util/translation.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class ArgsManager;
class CChainParams;
class Coin;

class SigningProvider;

/** Which signature hash new signatures commit to. Any value but UNIFIED signs the legacy way. */
enum class SigningHashMode : uint32_t {
    LEGACY = 0,  //!< legacy, witness version 0 or taproot hash, as the signature version asks
    UNIFIED = 1, //!< the unified hash for every input; every new signature carries SIGHASH_UNIFIED
};

/** Verification rules under which a produced input is checked, without and with the unified rule. */
inline constexpr uint32_t SIGNING_VERIFY_FLAGS = 0x3FFFDF;
inline constexpr uint32_t SIGNING_VERIFY_FLAGS_UNIFIED = SIGNING_VERIFY_FLAGS | SCRIPT_VERIFY_UNIFIED_SIGHASH;
static_assert(SIGNING_VERIFY_FLAGS_UNIFIED == 0x7FFFDF);

/**
 * What the chain and the options decide for signing. Signing code takes it as an argument and
 * reads no process state; the forms without it use the selected chain and the process-wide
 * options (CurrentSighashSchedule).
 */
struct SighashSchedule {
    //! The chain schedules the unified signature-hash hardfork: produced inputs are checked with
    //! the unified rule allowed.
    bool fork_scheduled{false};
    //! New PSBT signatures use the unified hash (fork scheduled and -walletoldsigs not set).
    bool sign_unified{false};
};

/** The schedule of the selected chain under the process-wide options. */
SighashSchedule CurrentSighashSchedule();

/** The schedule of the given chain under the given options. */
SighashSchedule SighashScheduleForChain(const CChainParams& params, const ArgsManager& args);

/** The one object through which input signing obtains signatures, real or placeholder. */
class BaseSignatureCreator
{
public:
    virtual ~BaseSignatureCreator() = default;

    /** The checker that verifies inputs signed by this creator. */
    virtual const BaseSignatureChecker& GetChecker() const = 0;
    virtual SigningHashMode HashMode() const = 0;

    /** An ECDSA signature with hash-type byte; sigversion is BASE or WITNESS_V0. */
    virtual bool MakeEcdsaSignature(const SigningProvider& provider, std::vector<unsigned char>& sig,
                                    const CKeyID& keyid, const CScript& script_code, SigVersion sigversion) const = 0;

    /**
     * A Schnorr signature by the key behind `pubkey`; sigversion is TAPROOT or TAPSCRIPT. The key is
     * tweaked with `merkle_root` when given; `leaf_hash` is needed for TAPSCRIPT.
     */
    virtual bool MakeSchnorrSignature(const SigningProvider& provider, std::vector<unsigned char>& sig,
                                      const XOnlyPublicKey& pubkey, const uint256* leaf_hash,
                                      const uint256* merkle_root, SigVersion sigversion) const = 0;
};

/** Real signatures over one input of a transaction being signed, with keys from a provider. */
class MutableTransactionSignatureCreator : public BaseSignatureCreator
{
public:
    MutableTransactionSignatureCreator(const CMutableTransaction& tx, unsigned int input_index, const CAmount& amount,
                                       int hash_type);
    /** `txdata` may be null; it must outlive the creator otherwise. */
    MutableTransactionSignatureCreator(const CMutableTransaction& tx, unsigned int input_index, const CAmount& amount,
                                       const PrecomputedTransactionData* txdata, int hash_type);

    const BaseSignatureChecker& GetChecker() const override { return m_checker; }
    SigningHashMode HashMode() const override { return m_hash_mode; }

    bool MakeEcdsaSignature(const SigningProvider& provider, std::vector<unsigned char>& sig, const CKeyID& keyid,
                            const CScript& script_code, SigVersion sigversion) const override;
    bool MakeSchnorrSignature(const SigningProvider& provider, std::vector<unsigned char>& sig,
                              const XOnlyPublicKey& pubkey, const uint256* leaf_hash, const uint256* merkle_root,
                              SigVersion sigversion) const override;

private:
    const CMutableTransaction& m_tx;
    unsigned int m_input_index;
    int m_hash_type;
    CAmount m_amount;
    GenericTransactionSignatureChecker<CMutableTransaction> m_checker;
    const PrecomputedTransactionData* m_txdata;

public:
    /** Assigned by the caller after construction, before the first signature. */
    SigningHashMode m_hash_mode{SigningHashMode::LEGACY};
};

/** Accepts every non-empty signature and every lock time: placeholder inputs verify as if signed. */
class DummySignatureChecker final : public BaseSignatureChecker
{
public:
    DummySignatureChecker() = default;

    bool CheckEcdsaSig(std::span<const unsigned char> signature, std::span<const unsigned char> pubkey,
                       const CScript& script_code, SigVersion sigversion, int unified) const override;
    bool CheckSchnorrSig(std::span<const unsigned char> signature, std::span<const unsigned char> pubkey,
                         SigVersion sigversion, ScriptExecContext& execdata, ScriptError_t* error,
                         int unified) const override;
    bool CheckLockTimeValue(const ScriptNumber& lock_time) const override;
    bool CheckSequenceValue(const ScriptNumber& sequence) const override;
};

extern const DummySignatureChecker DUMMY_CHECKER_INSTANCE;

/** Placeholder signatures of realistic size, made without any key. */
class DummySignatureCreator final : public BaseSignatureCreator
{
public:
    constexpr DummySignatureCreator(int8_t r_len, int8_t s_len, SigningHashMode mode)
        : m_r_len{r_len}, m_s_len{s_len}, m_hash_mode{mode}
    {
    }

    const BaseSignatureChecker& GetChecker() const override;
    SigningHashMode HashMode() const override { return m_hash_mode; }

    bool MakeEcdsaSignature(const SigningProvider& provider, std::vector<unsigned char>& sig, const CKeyID& keyid,
                            const CScript& script_code, SigVersion sigversion) const override;
    bool MakeSchnorrSignature(const SigningProvider& provider, std::vector<unsigned char>& sig,
                              const XOnlyPublicKey& pubkey, const uint256* leaf_hash, const uint256* merkle_root,
                              SigVersion sigversion) const override;

private:
    int8_t m_r_len;
    int8_t m_s_len;
    SigningHashMode m_hash_mode;
};

/** Sizes of real legacy-mode signatures: 71-byte ECDSA, 64-byte Schnorr. */
extern const DummySignatureCreator DUMMY_CREATOR_TYPICAL;
/** Sizes of real unified-mode signatures: 71-byte ECDSA, 65-byte Schnorr. */
extern const DummySignatureCreator DUMMY_CREATOR_UNIFIED;

/**
 * The signing state of one input: what was produced or collected, what was met on the way, and
 * what is still missing. Signatures already held are reused instead of made again, so data from
 * several passes and several signers accumulates.
 */
struct SigningData {
    bool complete{false};                 //!< script_sig and script_witness satisfy the output script
    bool witness{false};                  //!< spent through a witness program; otherwise the witness is dropped
    CScript script_sig;
    CScript redeem_script;                //!< of a pay-to-script-hash output, when known
    CScript witness_script;               //!< of a witness version 0 script-hash output, when known
    CScriptWitness script_witness;
    TaprootSpendInfo tr_spend_info;
    std::optional<TaprootBuilder> tr_tree; //!< the tree behind tr_spend_info, when a provider knew it
    std::map<CKeyID, std::pair<CPubKey, std::vector<unsigned char>>> partial_signatures;
    std::map<CKeyID, std::pair<CPubKey, KeyOrigin>> known_pubkeys;
    std::vector<unsigned char> taproot_key_path_sig;
    std::map<std::pair<XOnlyPublicKey, uint256>, std::vector<unsigned char>> taproot_script_path_sigs;
    /** Keys met with the leaves they sign for; the internal key has no leaves. */
    std::map<XOnlyPublicKey, std::pair<std::set<uint256>, KeyOrigin>> taproot_key_origins;
    /** X-only keys by HASH160 of their 32 bytes, the key hash a tapscript uses. */
    std::map<CKeyID, XOnlyPublicKey> taproot_pubkeys_by_id;
    std::vector<CKeyID> missing_pubkeys;
    std::vector<CKeyID> missing_sigs;
    Blob160 missing_redeem_script;
    uint256 missing_witness_script;
    std::map<std::vector<unsigned char>, std::vector<unsigned char>> sha256_preimages;
    std::map<std::vector<unsigned char>, std::vector<unsigned char>> hash256_preimages;
    std::map<std::vector<unsigned char>, std::vector<unsigned char>> ripemd160_preimages;
    std::map<std::vector<unsigned char>, std::vector<unsigned char>> hash160_preimages;

    /**
     * Combines another signer's data: a complete record wins whole; otherwise scripts fill empty
     * slots and new ECDSA signatures are added. A complete record never changes.
     */
    void MergeFrom(SigningData other);
};

/** Finds a public key in the signing data first, then in the provider. */
bool LookUpPublicKey(const SigningProvider& provider, const SigningData& sigdata, const CKeyID& keyid, CPubKey& pubkey);

/** Finds a script in the provider first, then among the signing data's scripts. */
bool LookUpScript(const SigningProvider& provider, const SigningData& sigdata, const ScriptId& scriptid, CScript& script);

/** An ECDSA signature for the key: the one held in the signing data, else a new one. */
bool ObtainEcdsaSignature(const BaseSignatureCreator& creator, SigningData& sigdata, const SigningProvider& provider,
                          std::vector<unsigned char>& sig_out, const CPubKey& pubkey, const CScript& script_code,
                          SigVersion sigversion);

/** A tapscript signature for the key and leaf: the one held in the signing data, else a new one. */
bool ObtainTapscriptSignature(const BaseSignatureCreator& creator, SigningData& sigdata,
                              const SigningProvider& provider, std::vector<unsigned char>& sig_out,
                              const XOnlyPublicKey& pubkey, const uint256& leaf_hash);

/** One level of solving: classifies `script` and fills `ret` with the elements that satisfy it. */
bool SolveScriptStep(const SigningProvider& provider, const BaseSignatureCreator& creator, const CScript& script,
                     std::vector<std::vector<unsigned char>>& ret, OutputScriptType& type, SigVersion sigversion,
                     SigningData& sigdata);

/** An input script pushing the elements in order, small numbers as their opcodes. */
CScript PushStackAsScript(const std::vector<std::vector<unsigned char>>& values);

/**
 * Fills `sigdata` with the input script and witness that spend `output_script`, as far as the
 * provider's keys and scripts allow, and returns whether the result verifies.
 */
bool ProduceInputSignature(const SigningProvider& provider, const BaseSignatureCreator& creator,
                           const CScript& output_script, SigningData& sigdata, const SighashSchedule& schedule);
bool ProduceInputSignature(const SigningProvider& provider, const BaseSignatureCreator& creator,
                           const CScript& output_script, SigningData& sigdata);

/** Whether spending the output will use a witness (directly, or through a known redeem script). */
bool IsWitnessOutputScript(const SigningProvider& provider, const CScript& output_script);

/** Records every ECDSA signature that the wrapped checker accepts into the signing data. */
class SignatureExtractorChecker final : public DeferringSignatureChecker
{
public:
    SignatureExtractorChecker(SigningData& sigdata, const BaseSignatureChecker& checker)
        : DeferringSignatureChecker{checker}, m_sigdata{sigdata}
    {
    }

    bool CheckEcdsaSig(std::span<const unsigned char> signature, std::span<const unsigned char> pubkey,
                       const CScript& script_code, SigVersion sigversion, int unified) const override;

private:
    SigningData& m_sigdata;
};

/**
 * Reads back what input `input_index` of the transaction already carries: its scripts, and the
 * ECDSA signatures in it that verify. The index must exist.
 */
SigningData ExtractSigningData(const CMutableTransaction& tx, unsigned int input_index, const CTxOut& spent_output,
                               const PrecomputedTransactionData* txdata, const SighashSchedule& schedule);
SigningData ExtractSigningData(const CMutableTransaction& tx, unsigned int input_index, const CTxOut& spent_output,
                               const PrecomputedTransactionData* txdata);

/** Writes the input script and witness of the signing data into the input. */
void ApplySigningDataToInput(CTxIn& input, const SigningData& sigdata);

/**
 * Signs every input whose coin is known. Each input that stays unsigned gets a message in
 * `input_errors`; the result is whether that map is empty afterwards. When `inputs_amount_sum` is
 * given it receives the sum of the spent amounts, or nothing when the sum cannot be trusted.
 */
bool SignTransactionInputs(CMutableTransaction& tx, const SigningProvider& provider,
                           const std::map<COutPoint, Coin>& coins, int hash_type,
                           std::map<int, bilingual_str>& input_errors, std::optional<CAmount>* inputs_amount_sum,
                           SigningHashMode mode, const SighashSchedule& schedule);
bool SignTransactionInputs(CMutableTransaction& tx, const SigningProvider& provider,
                           const std::map<COutPoint, Coin>& coins, int hash_type,
                           std::map<int, bilingual_str>& input_errors, std::optional<CAmount>* inputs_amount_sum,
                           SigningHashMode mode);

#endif // VESSARO_SCRIPT_SIGN_H
