// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_COMMON_SIGNMESSAGE_H
#define VESSARO_COMMON_SIGNMESSAGE_H

#include <addresstype.h>
#include <hash.h>
#include <primitives/transaction.h>
#include <uint256.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

class CKey;

/**
 * Proofs that a text message was signed by the holder of an address, in two forms:
 *
 * - the legacy compact form: a 65-byte recoverable ECDSA signature over the double SHA-256 of a
 *   fixed prefix and the message, for addresses that stand for one public key;
 * - the generic proof (BIP 322): two virtual transactions, `to_spend` paying to the address's
 *   output script and `to_sign` spending it; the proof is whatever makes input 0 of `to_sign`
 *   pass script verification. It works for every kind of address.
 */

/** The text every legacy message hash starts with (24 characters, ending in a line feed). */
extern const std::string SIGNED_MESSAGE_PREFIX;

/** The writer of the tag "BIP0322-signed-message"; copied for every generic message hash. */
extern const HashWriter MESSAGE_PROOF_HASHER;

/** The signature forms. The values are stable. */
enum class MessageSignatureFormat {
    LEGACY = 0, //!< compact recoverable signature
    SIMPLE = 1, //!< generic proof carried as the witness stack of `to_sign` input 0
    FULL = 2,   //!< generic proof carried as the whole `to_sign` transaction
};

/** The outcome of signing a message with a wallet key. */
enum class SigningResult {
    NO_ERROR = 0,
    PRIVATE_KEY_NOT_AVAILABLE = 1,
    SIGN_FAILED = 2,
};

/** The outcome of verifying a signed message. The values are stable. */
enum class MessageVerifyResult {
    INVALID_ADDRESS = 0,     //!< the address does not decode to a valid destination
    ADDRESS_WITHOUT_KEY = 1, //!< not a single-key address, and no generic proof could be built
    MALFORMED_SIGNATURE = 2, //!< not Base64, empty, or a compact header outside 27..42 (and no generic proof)
    KEY_NOT_RECOVERED = 3,   //!< no key could be recovered from a compact signature (and no generic proof)
    NOT_SIGNED = 4,          //!< the recovered key does not belong to the address (and no generic proof)
    VERIFIED = 5,            //!< the signature is valid for the address and the message
    INCONCLUSIVE = 6,        //!< the generic proof is valid only under rules that may still change
    PROOF_INVALID = 7,       //!< the generic proof is malformed or fails verification
    MULTIPLE_INPUTS = 8,     //!< a full-form `to_sign` has more than one input
};

/** The two virtual transactions of one generic proof. */
struct MessageSigningTxRecord {
    CTransaction to_spend;
    CTransaction to_sign;
};

/** "No error", "Private key not available" or "Sign failed". Any other value is an internal error. */
std::string SigningResultText(SigningResult result);

/**
 * The hash a message signature commits to. LEGACY: double SHA-256 of the prefix and the message,
 * each as a length-prefixed string. SIMPLE and FULL: the BIP 340 tagged hash of the raw message
 * bytes under the tag "BIP0322-signed-message".
 */
uint256 TextMessageHash(std::string_view message, MessageSignatureFormat format);

/**
 * Makes the legacy compact signature of a message and writes its Base64 form (88 characters) to
 * `signature`. On failure returns false and leaves `signature` unchanged.
 */
bool SignTextMessage(const CKey& key, std::string_view message, std::string& signature);

/**
 * Builds the transactions of a generic proof for `destination` and `message`.
 *
 * Without signature bytes: `to_spend` and an unsigned simple-form `to_sign` (empty witness), for a
 * signer to complete. With signature bytes: the pair to verify, the bytes read as a whole `to_sign`
 * transaction when they decode as one, else as the witness stack of its input 0.
 *
 * Nothing is returned when the destination has no output script or the proof cannot be built;
 * `result` is written only for a structurally invalid proof (PROOF_INVALID, MULTIPLE_INPUTS), so
 * the caller passes in the code to report otherwise.
 */
std::optional<MessageSigningTxRecord> BuildMessageProofTransactions(
    const OutputDestination& destination, std::string_view message, MessageVerifyResult& result,
    std::optional<std::span<const unsigned char>> signature = std::nullopt);

/**
 * Verifies a generic proof. `fallback` is returned when no proof can be built from the bytes.
 * A proof that passes only because it uses rules reserved for upgrades (unknown witness or leaf
 * versions, OP_SUCCESS, upgradable NOPs or key types), or whose `to_sign` version is not 0 or 2,
 * is INCONCLUSIVE.
 */
MessageVerifyResult VerifyMessageProof(const OutputDestination& destination, std::span<const unsigned char> signature,
                                       std::string_view message, MessageVerifyResult fallback);

/**
 * Verifies a signed message given as text: the address on the selected chain, the signature in
 * Base64 (a compact signature or a generic proof).
 */
MessageVerifyResult VerifyTextMessage(std::string_view address, std::string_view signature, std::string_view message);

#endif // VESSARO_COMMON_SIGNMESSAGE_H
