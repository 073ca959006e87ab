// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Signed-message proofs as users paste them: compact signatures, witness stacks and whole
// transactions, checked against addresses of every kind.

#include <addresstype.h>
#include <chainparams.h>
#include <common/signmessage.h>
#include <key.h>
#include <key_io.h>
#include <pubkey.h>
#include <script/script.h>
#include <script/sign.h>
#include <streams.h>
#include <test/fuzz/fuzz_signing.h>
#include <util/chaintype.h>
#include <util/strencodings.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

/** Main-chain addresses of the generator's key in every form. The signing context is the wallet's. */
struct Setup {
    std::vector<OutputDestination> destinations;
    Setup()
    {
        SelectChainParams(ChainKind::MAIN);
        const std::vector<unsigned char> g{0x02, 0x79, 0xbe, 0x66, 0x7e, 0xf9, 0xdc, 0xbb, 0xac, 0x55, 0xa0,
                                           0x62, 0x95, 0xce, 0x87, 0x0b, 0x07, 0x02, 0x9b, 0xfc, 0xdb, 0x2d,
                                           0xce, 0x28, 0xd9, 0x59, 0xf2, 0x81, 0x5b, 0x16, 0xf8, 0x17, 0x98};
        const CPubKey key{g};
        CScript one;
        one << OP_1;
        destinations = {PKHash{key},
                        ScriptHash{DestinationToScript(WitnessV0KeyHash{PKHash{key}})},
                        WitnessV0KeyHash{PKHash{key}},
                        WitnessV0ScriptHash{one},
                        WitnessV1Taproot{XOnlyPublicKey{std::span<const unsigned char, 32>{g.data() + 1, 32}}},
                        WitnessUnknown{2, std::vector<unsigned char>(32, 0x11)}};
    }
};

/** Keys 1 and 2 (the second uncompressed) with their addresses' destinations. */
struct Signers {
    std::vector<CKey> keys;
    Signers()
    {
        for (unsigned char n = 1; n <= 2; ++n) keys.push_back(sign_test::KeyFromByte(n, /*compressed=*/n == 1));
    }
};

/** A generic proof of `message` for the destination, made by the provider's keys: the witness stack
 *  of `to_sign` input 0 in its serialized form, or nothing when the keys cannot sign. */
std::optional<std::vector<unsigned char>> MakeProof(const SigningProvider& provider, const OutputDestination& dest,
                                                    const std::string& message)
{
    MessageVerifyResult code = MessageVerifyResult::NOT_SIGNED;
    const auto txs = BuildMessageProofTransactions(dest, message, code);
    if (!txs) return std::nullopt;
    const CMutableTransaction to_sign{txs->to_sign};
    const CTxOut& spent = txs->to_spend.vout[0];
    PrecomputedTransactionData txdata;
    txdata.Prepare(to_sign, std::vector<CTxOut>{spent}, /*force=*/true);
    const MutableTransactionSignatureCreator creator{to_sign, 0, spent.nValue, &txdata, SIGHASH_DEFAULT};
    SigningData sigdata;
    if (!ProduceInputSignature(provider, creator, spent.scriptPubKey, sigdata)) return std::nullopt;
    CTxIn input{to_sign.vin[0]};
    ApplySigningDataToInput(input, sigdata);
    DataStream stream;
    stream << input.scriptWitness.stack;
    const auto bytes = std::as_bytes(std::span{stream});
    return std::vector<unsigned char>{reinterpret_cast<const unsigned char*>(bytes.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size()};
}

bool InRange(MessageVerifyResult result)
{
    return static_cast<int>(result) >= 0 && static_cast<int>(result) <= static_cast<int>(MessageVerifyResult::MULTIPLE_INPUTS);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The wallet (which holds the signing context) selects the test chain; the setup selects main
    // afterwards, for every input alike.
    static FuzzWallet wallet;
    static const Setup setup;
    const std::span<const unsigned char> bytes{data, size};
    const std::string text = Base64Encode(bytes);

    for (const OutputDestination& dest : setup.destinations) {
        MessageVerifyResult code = MessageVerifyResult::NOT_SIGNED;
        const auto txs = BuildMessageProofTransactions(dest, "message", code, bytes);
        if (txs) {
            if (code != MessageVerifyResult::NOT_SIGNED) __builtin_trap();
            if (txs->to_sign.vin.size() != 1 || txs->to_sign.vout.size() != 1) __builtin_trap();
            if (txs->to_sign.vin[0].prevout != COutPoint{txs->to_spend.GetHash(), 0}) __builtin_trap();
        } else if (code != MessageVerifyResult::NOT_SIGNED && code != MessageVerifyResult::PROOF_INVALID &&
                   code != MessageVerifyResult::MULTIPLE_INPUTS) {
            __builtin_trap();
        }
        if (!InRange(VerifyMessageProof(dest, bytes, "message", MessageVerifyResult::NOT_SIGNED))) __builtin_trap();
        const MessageVerifyResult result = VerifyTextMessage(DestinationToAddress(dest), text, "message");
        if (!InRange(result) || result == MessageVerifyResult::INVALID_ADDRESS) __builtin_trap();
        if (size == 0 && result != MessageVerifyResult::MALFORMED_SIGNATURE) __builtin_trap();
    }

    // Signing the bytes as a message and verifying: valid with the same message, never with another.
    static const Signers signers;
    const std::string message(reinterpret_cast<const char*>(data), size);
    const std::string changed = message + "!";
    for (const CKey& key : signers.keys) {
        std::string signature;
        if (!SignTextMessage(key, message, signature)) __builtin_trap();
        const std::string address = DestinationToAddress(PKHash{key.DerivePublicKey()});
        if (VerifyTextMessage(address, signature, message) != MessageVerifyResult::VERIFIED) __builtin_trap();
        if (VerifyTextMessage(address, signature, changed) == MessageVerifyResult::VERIFIED) __builtin_trap();
    }
    // Generic proofs: native witness key hash and taproot key path.
    for (const OutputDestination& dest : {OutputDestination{WitnessV0KeyHash{PKHash{wallet.pubs[0]}}},
                                          OutputDestination{WitnessV1Taproot{wallet.TaprootKeyOnly()}}}) {
        const auto proof = MakeProof(wallet.provider, dest, message);
        if (!proof) __builtin_trap();
        if (VerifyMessageProof(dest, *proof, message, MessageVerifyResult::NOT_SIGNED) != MessageVerifyResult::VERIFIED) {
            __builtin_trap();
        }
        if (VerifyMessageProof(dest, *proof, changed, MessageVerifyResult::NOT_SIGNED) == MessageVerifyResult::VERIFIED) {
            __builtin_trap();
        }
    }
    return 0;
}
