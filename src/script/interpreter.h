// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_INTERPRETER_H
#define VESSARO_SCRIPT_INTERPRETER_H

#include <hash.h>
#include <script/script.h>
#include <script/script_error.h>
#include <uint256.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

/**
 * Verification rules, one bit each; a set of them is a uint32_t. Bits 21 and 22 are this
 * network's reduced-data rules and unified signature hash.
 */
enum ScriptVerifyFlag : uint32_t {
    SCRIPT_VERIFY_NONE = 0,
    SCRIPT_VERIFY_P2SH = 1U << 0,
    SCRIPT_VERIFY_STRICT_ENCODING = 1U << 1,
    SCRIPT_VERIFY_STRICT_DER = 1U << 2,
    SCRIPT_VERIFY_LOW_S_ONLY = 1U << 3,
    SCRIPT_VERIFY_NULL_DUMMY = 1U << 4,
    SCRIPT_VERIFY_PUSH_ONLY_SIG = 1U << 5,
    SCRIPT_VERIFY_MINIMAL_PUSH = 1U << 6,
    SCRIPT_VERIFY_REJECT_UPGRADABLE_NOPS = 1U << 7,
    SCRIPT_VERIFY_CLEAN_STACK = 1U << 8,
    SCRIPT_VERIFY_LOCK_TIME = 1U << 9,
    SCRIPT_VERIFY_RELATIVE_LOCK_TIME = 1U << 10,
    SCRIPT_VERIFY_WITNESS = 1U << 11,
    SCRIPT_VERIFY_REJECT_UPGRADABLE_WITNESS = 1U << 12,
    SCRIPT_VERIFY_MINIMAL_IF_ARG = 1U << 13,
    SCRIPT_VERIFY_NULL_FAIL = 1U << 14,
    SCRIPT_VERIFY_COMPRESSED_WITNESS_KEYS = 1U << 15,
    SCRIPT_VERIFY_CONST_SCRIPT_CODE = 1U << 16,
    SCRIPT_VERIFY_TAPROOT_RULES = 1U << 17,
    SCRIPT_VERIFY_REJECT_UPGRADABLE_TAPROOT_VERSION = 1U << 18,
    SCRIPT_VERIFY_REJECT_OP_SUCCESS = 1U << 19,
    SCRIPT_VERIFY_REJECT_UPGRADABLE_KEY_TYPE = 1U << 20,
    SCRIPT_VERIFY_REDUCED_DATA = 1U << 21,
    SCRIPT_VERIFY_UNIFIED_SIGHASH = 1U << 22,
};

/** The context a signature is checked in; the value enters the unified signature hash. */
enum class SigVersion {
    BASE = 0,       //!< input scripts, output scripts, redeem scripts
    WITNESS_V0 = 1, //!< witness version 0 key-hash and script-hash programs
    TAPROOT = 2,    //!< taproot key-path signatures (never evaluated as a script)
    TAPSCRIPT = 3,  //!< taproot leaf scripts of leaf version 0xc0
};

/** Largest push and witness element under SCRIPT_VERIFY_REDUCED_DATA. */
inline constexpr unsigned int REDUCED_DATA_ELEMENT_BYTES = 256;
/** Largest script that BASE and WITNESS_V0 evaluation accepts. */
inline constexpr size_t MAX_SCRIPT_BYTES = 10000;
/** Counted (non-push) operations per BASE or WITNESS_V0 script. */
inline constexpr int MAX_COUNTED_OPS = 201;
/** Elements on the main and alternate stacks together. */
inline constexpr size_t MAX_STACK_ITEMS = 1000;
/** Validation weight charged per non-empty tapscript signature. */
inline constexpr int64_t TAPSCRIPT_WEIGHT_PER_SIGNATURE = 50;
/** Validation weight granted to a tapscript spend on top of its witness size. */
inline constexpr int64_t TAPSCRIPT_WEIGHT_ALLOWANCE = 50;

/** Taproot leaf version of tapscript. */
inline constexpr uint8_t TAPROOT_LEAF_TAPSCRIPT = 0xc0;
/** The leaf-version bits of a control block's first byte (bit 0 is the output key parity). */
inline constexpr uint8_t TAPROOT_LEAF_MASK = 0xfe;
inline constexpr size_t TAPROOT_CONTROL_BASE_SIZE = 33;
inline constexpr size_t TAPROOT_CONTROL_NODE_SIZE = 32;
inline constexpr size_t TAPROOT_CONTROL_MAX_NODE_COUNT = 128;
inline constexpr size_t TAPROOT_CONTROL_MAX_SIZE = TAPROOT_CONTROL_BASE_SIZE + TAPROOT_CONTROL_NODE_SIZE * TAPROOT_CONTROL_MAX_NODE_COUNT;
/** Largest control block under SCRIPT_VERIFY_REDUCED_DATA (7 path nodes). */
inline constexpr size_t REDUCED_DATA_CONTROL_MAX_SIZE = TAPROOT_CONTROL_BASE_SIZE + TAPROOT_CONTROL_NODE_SIZE * 7;

/**
 * What one evaluation knows about how its script was reached. Created by the caller, filled by
 * input verification (annex, leaf, weight budget) and the evaluator (code separator), read by the
 * checkers and signature hashes.
 */
struct ScriptExecContext {
    bool m_tapleaf_hash_init{false};
    uint256 m_tapleaf_hash;

    bool m_codeseparator_pos_init{false};
    uint32_t m_codeseparator_pos{0};

    bool m_annex_init{false};
    bool m_annex_present{false};
    uint256 m_annex_hash;

    bool m_validation_weight_left_init{false};
    int64_t m_validation_weight_left{0};

    /** Single SHA-256 of the output at the input's index, cached by the taproot signature hash. */
    std::optional<uint256> m_output_hash;
};

/**
 * How the interpreter reaches the spending transaction. The plain base class accepts no signature
 * and no lock time, which makes it the checker for running scripts without a transaction.
 * `unified` is 1 when SCRIPT_VERIFY_UNIFIED_SIGHASH is in force and 0 otherwise.
 */
class BaseSignatureChecker
{
public:
    virtual bool CheckEcdsaSig(std::span<const unsigned char> /*signature*/, std::span<const unsigned char> /*pubkey*/,
                               const CScript& /*script_code*/, SigVersion /*sigversion*/, int /*unified*/) const
    {
        return false;
    }

    /** Sets *error on failure. execdata may gain its cached output hash. */
    virtual bool CheckSchnorrSig(std::span<const unsigned char> /*signature*/, std::span<const unsigned char> /*pubkey*/,
                                 SigVersion /*sigversion*/, ScriptExecContext& /*execdata*/, ScriptError_t* /*error*/,
                                 int /*unified*/) const
    {
        return false;
    }

    virtual bool CheckLockTimeValue(const ScriptNumber& /*lock_time*/) const { return false; }

    virtual bool CheckSequenceValue(const ScriptNumber& /*sequence*/) const { return false; }

    virtual ~BaseSignatureChecker() = default;
};

/** Truth of a stack element: any non-zero byte, except a lone sign bit in the last byte (negative zero). */
bool StackValueIsTrue(std::span<const unsigned char> element);

/** Removes the top element; an empty stack throws (the evaluator turns that into "unknown error"). */
void popstack(std::vector<std::vector<unsigned char>>& stack);

/** BIP 66 strict DER of an ECDSA signature followed by one hash-type byte. */
bool IsStrictDerSignature(std::span<const unsigned char> signature);

/** Encoding rules of an ECDSA signature (with hash-type byte) under the flags. */
bool CheckSignatureFormat(std::span<const unsigned char> signature, uint32_t flags, ScriptError_t* error);

/** Encoding rules of a public key under the flags and signature version. */
bool CheckPublicKeyFormat(std::span<const unsigned char> pubkey, uint32_t flags, SigVersion sigversion, ScriptError_t* error);

/** Removes every occurrence of `pattern` that starts on an operation boundary; returns how many. */
int DeleteScriptOccurrences(CScript& script, const CScript& pattern);

/**
 * The signature work of OP_CHECKSIG and relatives in BASE and WITNESS_V0 scripts. The script code
 * runs from code_begin to code_end. Returns whether evaluation may go on; `success` tells whether
 * the signature was valid.
 */
bool CheckLegacySignatureOp(std::span<const unsigned char> signature, std::span<const unsigned char> pubkey,
                            CScript::const_iterator code_begin, CScript::const_iterator code_end, uint32_t flags,
                            const BaseSignatureChecker& checker, SigVersion sigversion, ScriptError_t* error, bool& success);

/** The signature work of OP_CHECKSIG, OP_CHECKSIGVERIFY and OP_CHECKSIGADD in tapscript. */
bool CheckTapscriptSignatureOp(std::span<const unsigned char> signature, std::span<const unsigned char> pubkey,
                               ScriptExecContext& execdata, uint32_t flags, const BaseSignatureChecker& checker,
                               SigVersion sigversion, ScriptError_t* error, bool& success);

/**
 * Runs `script` on `stack` (changed in place) under `flags`. sigversion must be BASE, WITNESS_V0 or
 * TAPSCRIPT. Never throws: an exception inside evaluation ends it with SCRIPT_ERROR_UNKNOWN.
 */
bool EvaluateScriptInContext(std::vector<std::vector<unsigned char>>& stack, const CScript& script, uint32_t flags,
                             const BaseSignatureChecker& checker, SigVersion sigversion, ScriptExecContext& execdata,
                             ScriptError_t* error = nullptr);

/** EvaluateScriptInContext with a fresh context. */
bool EvaluateScript(std::vector<std::vector<unsigned char>>& stack, const CScript& script, uint32_t flags,
                    const BaseSignatureChecker& checker, SigVersion sigversion, ScriptError_t* error = nullptr);

// ---- Input verification ----

/** Tag-prefixed writers, built once before any verification and copied for every use. */
extern const HashWriter HASHER_TAPSIGHASH;
extern const HashWriter HASHER_TAPLEAF;
extern const HashWriter HASHER_TAPBRANCH;
extern const HashWriter HASHER_UNIFIEDSIGHASH;

/**
 * Whether `input_script` (with `witness`, which may be null for none) may spend an output locked
 * by `output_script` under `flags`. SCRIPT_VERIFY_WITNESS requires SCRIPT_VERIFY_P2SH, and
 * SCRIPT_VERIFY_CLEAN_STACK requires both.
 */
bool VerifyInputScript(const CScript& input_script, const CScript& output_script, const WitnessStack* witness,
                       uint32_t flags, const BaseSignatureChecker& checker, ScriptError_t* error = nullptr);

/** Verifies a witness program of the given version against the witness. */
bool VerifyWitnessSpend(const WitnessStack& witness, int version, std::span<const unsigned char> program, uint32_t flags,
                        const BaseSignatureChecker& checker, ScriptError_t* error, bool is_p2sh);

/**
 * Runs a witness script over the given initial elements (first deepest) and applies the implicit
 * clean-stack rule. For TAPSCRIPT the OP_SUCCESS scan and the initial stack limit come first.
 */
bool RunWitnessScript(std::span<const std::vector<unsigned char>> elements, const CScript& script, uint32_t flags,
                      SigVersion sigversion, const BaseSignatureChecker& checker, ScriptExecContext& execdata,
                      ScriptError_t* error);

/** "TapLeaf" tagged hash of the leaf version, the script's compact-size length and its bytes. */
uint256 TaprootLeafHash(uint8_t leaf_version, std::span<const unsigned char> script);

/** "TapBranch" tagged hash of two nodes, the lexicographically smaller first. */
uint256 TaprootBranchHash(std::span<const unsigned char> a, std::span<const unsigned char> b);

/**
 * The merkle root reached from a leaf hash through the path nodes of a control block. The control
 * block size must already be valid (33 + 32 * n bytes, n <= 128).
 */
uint256 TaprootMerkleRootFromControl(std::span<const unsigned char> control, const uint256& leaf_hash);

/** Signature operations of a witness spend, for the block's signature-operation cost. */
unsigned int CountWitnessSignatureOps(const CScript& input_script, const CScript& output_script, const WitnessStack* witness,
                                      uint32_t flags);

/** Signature operations of a witness program of the given version. */
unsigned int CountProgramSignatureOps(int version, std::span<const unsigned char> program, const WitnessStack& witness);

#endif // VESSARO_SCRIPT_INTERPRETER_H
