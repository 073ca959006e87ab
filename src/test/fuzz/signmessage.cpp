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
#include <util/chaintype.h>
#include <util/strencodings.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

struct Setup {
    EllipticCurveContext context;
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

bool InRange(MessageVerifyResult result)
{
    return static_cast<int>(result) >= 0 && static_cast<int>(result) <= static_cast<int>(MessageVerifyResult::MULTIPLE_INPUTS);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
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
    return 0;
}
