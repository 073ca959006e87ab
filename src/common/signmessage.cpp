// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/signmessage.h>

#include <key.h>
#include <key_io.h>
#include <outputtype.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/sigchecker.h>
#include <script/sighash.h>
#include <serialize.h>
#include <streams.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <ios>
#include <utility>
#include <variant>
#include <vector>

// Built in this order during static initialisation and only read afterwards.
const std::string SIGNED_MESSAGE_PREFIX{"Vessaro Signed Message:\n"};
const HashWriter MESSAGE_PROOF_HASHER{MakeTaggedHashWriter("BIP0322-signed-message")};

namespace {

/** The rules a generic proof must pass to count at all. */
constexpr uint32_t PROOF_FLAGS = SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_STRICT_ENCODING | SCRIPT_VERIFY_LOW_S_ONLY |
                                 SCRIPT_VERIFY_MINIMAL_PUSH | SCRIPT_VERIFY_CLEAN_STACK | SCRIPT_VERIFY_WITNESS |
                                 SCRIPT_VERIFY_MINIMAL_IF_ARG | SCRIPT_VERIFY_NULL_FAIL |
                                 SCRIPT_VERIFY_CONST_SCRIPT_CODE | SCRIPT_VERIFY_TAPROOT_RULES;
static_assert(PROOF_FLAGS == 0x3694B);

/** The rules that keep upgrade hooks closed. A proof that needs one of them open may mean something
 *  else once the hook is given a meaning, so it is only inconclusive. */
constexpr uint32_t UPGRADE_FLAGS = SCRIPT_VERIFY_REJECT_UPGRADABLE_NOPS | SCRIPT_VERIFY_REJECT_UPGRADABLE_WITNESS |
                                   SCRIPT_VERIFY_REJECT_UPGRADABLE_TAPROOT_VERSION | SCRIPT_VERIFY_REJECT_OP_SUCCESS |
                                   SCRIPT_VERIFY_REJECT_UPGRADABLE_KEY_TYPE;
static_assert(UPGRADE_FLAGS == 0x1C1080);

/** The one-byte output script of `to_sign`. */
const CScript& ProofOutputScript()
{
    static const CScript script = [] {
        CScript s;
        s << OP_RETURN;
        return s;
    }();
    return script;
}

/** Scripts small enough and made only of defined operations: tells a real transaction encoding from
 *  bytes that merely happen to parse as one. */
bool HasSaneScripts(const CMutableTransaction& tx)
{
    const bool coinbase = tx.vin.size() == 1 && tx.vin[0].prevout.IsNull();
    if (!coinbase) {
        for (const CTxIn& in : tx.vin) {
            if (in.scriptSig.size() > MAX_SCRIPT_BYTES || !in.scriptSig.HasOnlyValidOps()) return false;
        }
    }
    for (const CTxOut& out : tx.vout) {
        if (out.scriptPubKey.size() > MAX_SCRIPT_BYTES || !out.scriptPubKey.HasOnlyValidOps()) return false;
    }
    return true;
}

/** Reads a whole transaction in one encoding; every byte must be used. */
bool ReadWholeTransaction(CMutableTransaction& tx, std::span<const unsigned char> bytes, const TransactionFormat& format)
{
    // DataStream wipes its copy when released.
    DataStream stream{bytes};
    try {
        stream >> format(tx);
    } catch (const std::ios_base::failure&) {
        return false;
    }
    return stream.empty();
}

/**
 * Decodes transaction bytes in the extended (witness) or the legacy encoding. The extended reading
 * wins when its scripts are sane; otherwise a legacy reading is preferred when it is sane or the
 * extended one failed; an extended reading is the last resort.
 */
bool DecodeProofTransaction(CMutableTransaction& tx, std::span<const unsigned char> bytes)
{
    CMutableTransaction extended;
    const bool extended_ok = ReadWholeTransaction(extended, bytes, TX_WITH_WITNESS);
    if (extended_ok && HasSaneScripts(extended)) {
        tx = std::move(extended);
        return true;
    }
    CMutableTransaction legacy;
    if (ReadWholeTransaction(legacy, bytes, TX_NO_WITNESS) && (!extended_ok || HasSaneScripts(legacy))) {
        tx = std::move(legacy);
        return true;
    }
    if (extended_ok) {
        tx = std::move(extended);
        return true;
    }
    return false;
}

/** Reads a serialized witness stack (the simple form). Failure to read gives nothing; trailing
 *  bytes after a stack that was read make the proof invalid. */
std::optional<WitnessStack> ReadWitnessStack(std::span<const unsigned char> bytes, MessageVerifyResult& result)
{
    DataStream stream{bytes};
    WitnessStack witness;
    try {
        // The vector reader grows the item list and each item in bounded steps, so a large declared
        // count or length allocates little ahead of the data that backs it.
        stream >> witness.stack;
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
    if (!stream.empty()) {
        result = MessageVerifyResult::PROOF_INVALID;
        return std::nullopt;
    }
    return witness;
}

} // namespace

std::string SigningResultText(SigningResult result)
{
    switch (result) {
    case SigningResult::NO_ERROR:
        return "No error";
    case SigningResult::PRIVATE_KEY_NOT_AVAILABLE:
        return "Private key not available";
    case SigningResult::SIGN_FAILED:
        return "Sign failed";
    }
    ASSERT_UNREACHABLE();
}

uint256 TextMessageHash(std::string_view message, MessageSignatureFormat format)
{
    const auto message_bytes = std::as_bytes(std::span{message.data(), message.size()});
    switch (format) {
    case MessageSignatureFormat::LEGACY: {
        HashWriter writer;
        PutCompactSize(writer, SIGNED_MESSAGE_PREFIX.size());
        writer.write(std::as_bytes(std::span{SIGNED_MESSAGE_PREFIX.data(), SIGNED_MESSAGE_PREFIX.size()}));
        PutCompactSize(writer, message.size());
        writer.write(message_bytes);
        return writer.DoubleHash();
    }
    case MessageSignatureFormat::SIMPLE:
    case MessageSignatureFormat::FULL: {
        HashWriter writer{MESSAGE_PROOF_HASHER};
        writer.write(message_bytes);
        return writer.SingleHash();
    }
    }
    ASSERT_UNREACHABLE();
}

bool SignTextMessage(const CKey& key, std::string_view message, std::string& signature)
{
    std::vector<unsigned char> compact;
    if (!key.SignCompact(TextMessageHash(message, MessageSignatureFormat::LEGACY), compact)) return false;
    signature = Base64Encode(compact);
    return true;
}

std::optional<MessageSigningTxRecord> BuildMessageProofTransactions(
    const OutputDestination& destination, std::string_view message, MessageVerifyResult& result,
    std::optional<std::span<const unsigned char>> signature)
{
    CScript output_script = DestinationToScript(destination);
    if (output_script.empty()) return std::nullopt;

    const uint256 message_hash = TextMessageHash(message, MessageSignatureFormat::SIMPLE);

    CMutableTransaction to_spend;
    to_spend.version = 0;
    to_spend.nLockTime = 0;
    CScript spend_input_script;
    spend_input_script << OP_0;
    spend_input_script.PushData(std::span<const unsigned char>{message_hash.begin(), message_hash.size()});
    to_spend.vin.emplace_back(COutPoint{Txid{}, COutPoint::NULL_INDEX}, std::move(spend_input_script), 0);
    to_spend.vout.emplace_back(0, std::move(output_script));
    const Txid to_spend_txid = to_spend.ComputeTxid();

    if (signature) {
        CMutableTransaction to_sign;
        if (DecodeProofTransaction(to_sign, *signature)) {
            if (to_sign.vin.size() > 1) {
                result = MessageVerifyResult::MULTIPLE_INPUTS;
                return std::nullopt;
            }
            if (to_sign.vin.empty() || to_sign.vin[0].prevout != COutPoint{to_spend_txid, 0} ||
                to_sign.vout.size() != 1 || to_sign.vout[0].nValue != 0 ||
                to_sign.vout[0].scriptPubKey != ProofOutputScript()) {
                result = MessageVerifyResult::PROOF_INVALID;
                return std::nullopt;
            }
            return MessageSigningTxRecord{CTransaction::FromMutableMove(std::move(to_spend)),
                                          CTransaction::FromMutableMove(std::move(to_sign))};
        }
    }

    CMutableTransaction to_sign;
    to_sign.version = 0;
    to_sign.nLockTime = 0;
    to_sign.vin.emplace_back(COutPoint{to_spend_txid, 0}, CScript(), 0);
    if (signature) {
        std::optional<WitnessStack> witness = ReadWitnessStack(*signature, result);
        if (!witness) return std::nullopt;
        to_sign.vin[0].scriptWitness = std::move(*witness);
    }
    to_sign.vout.emplace_back(0, ProofOutputScript());
    return MessageSigningTxRecord{CTransaction::FromMutableMove(std::move(to_spend)),
                                  CTransaction::FromMutableMove(std::move(to_sign))};
}

MessageVerifyResult VerifyMessageProof(const OutputDestination& destination, std::span<const unsigned char> signature,
                                       std::string_view message, MessageVerifyResult fallback)
{
    MessageVerifyResult result = fallback;
    const std::optional<MessageSigningTxRecord> txs = BuildMessageProofTransactions(destination, message, result, signature);
    if (!txs) return result;

    const CTxOut& spent = txs->to_spend.vout[0];
    const CTxIn& input = txs->to_sign.vin[0];
    PrecomputedTransactionData txdata;
    txdata.Prepare(txs->to_sign, std::vector<CTxOut>{spent});
    GenericTransactionSignatureChecker<CTransaction> checker{&txs->to_sign, 0, spent.nValue, txdata,
                                                             MissingDataBehavior::STOP_PROCESS};
    checker.m_sighash_all_only = true;

    if (!VerifyInputScript(input.scriptSig, spent.scriptPubKey, &input.scriptWitness, PROOF_FLAGS, checker)) {
        return MessageVerifyResult::PROOF_INVALID;
    }
    if (txs->to_sign.version != 0 && txs->to_sign.version != 2) return MessageVerifyResult::INCONCLUSIVE;
    // The upgrade rules are added to the first set: on their own they would not even evaluate the
    // witness program, and every proof that passed above would pass again.
    if (!VerifyInputScript(input.scriptSig, spent.scriptPubKey, &input.scriptWitness, PROOF_FLAGS | UPGRADE_FLAGS,
                           checker)) {
        return MessageVerifyResult::INCONCLUSIVE;
    }
    return MessageVerifyResult::VERIFIED;
}

MessageVerifyResult VerifyTextMessage(std::string_view address, std::string_view signature, std::string_view message)
{
    std::optional<std::vector<unsigned char>> decoded = Base64Decode(signature);
    if (!decoded || decoded->empty()) return MessageVerifyResult::MALFORMED_SIGNATURE;
    std::vector<unsigned char>& bytes = *decoded;

    const OutputDestination destination = DecodeAddress(address);
    if (!IsValidDestination(destination)) return MessageVerifyResult::INVALID_ADDRESS;

    OutputType type;
    if (std::holds_alternative<PKHash>(destination)) {
        type = OutputType::LEGACY;
    } else if (std::holds_alternative<ScriptHash>(destination)) {
        type = OutputType::P2SH_SEGWIT;
    } else if (std::holds_alternative<WitnessV0KeyHash>(destination)) {
        type = OutputType::BECH32;
    } else {
        return VerifyMessageProof(destination, bytes, message, MessageVerifyResult::ADDRESS_WITHOUT_KEY);
    }

    const unsigned int header = bytes[0];
    if (header < 27 || header > 42) {
        return VerifyMessageProof(destination, bytes, message, MessageVerifyResult::MALFORMED_SIGNATURE);
    }
    // Headers 35..42 name the witness key-hash forms of a compressed key; the recovery itself only
    // knows 27..34.
    if (header >= 39) {
        bytes[0] = static_cast<unsigned char>(header - 8);
        type = OutputType::BECH32;
    } else if (header >= 35) {
        bytes[0] = static_cast<unsigned char>(header - 4);
        type = OutputType::P2SH_SEGWIT;
    }

    CPubKey key;
    if (!key.RecoverFromCompact(TextMessageHash(message, MessageSignatureFormat::LEGACY), bytes)) {
        return VerifyMessageProof(destination, bytes, message, MessageVerifyResult::KEY_NOT_RECOVERED);
    }
    if (DestinationForKey(key, type) == destination) return MessageVerifyResult::VERIFIED;
    return VerifyMessageProof(destination, bytes, message, MessageVerifyResult::NOT_SIGNED);
}
