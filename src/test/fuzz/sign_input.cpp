// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Reading back and signing the inputs of a transaction someone else built: whatever the reader
// calls complete, and whatever the signer produces, verifies as a node would check it.

#include <primitives/transaction.h>
#include <script/sign.h>
#include <streams.h>
#include <test/fuzz/fuzz_signing.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

/** Takes one byte from the front, 0 once the input is used up. */
uint8_t TakeByte(std::span<const uint8_t>& in)
{
    if (in.empty()) return 0;
    const uint8_t b = in[0];
    in = in.subspan(1);
    return b;
}

/** Input `index` of `tx` with the signing data applied verifies against the spent outputs. */
bool AppliedVerifies(const CMutableTransaction& tx, unsigned int index, const SigningData& sigdata,
                     const std::vector<CTxOut>& spent)
{
    CMutableTransaction signed_tx{tx};
    ApplySigningDataToInput(signed_tx.vin[index], sigdata);
    return sign_test::VerifyInput(signed_tx, index, spent, SIGNING_VERIFY_FLAGS);
}

} // namespace

// Input: a transaction in its witness form, then for each input (at most 8) a script selector,
// an amount byte, a hash-type byte and a mode byte; a selector past the wallet's scripts takes
// a raw output script of the next byte's length.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzWallet wallet;
    DataStream stream{std::span<const uint8_t>{data, size}};
    CMutableTransaction tx;
    try {
        stream >> TX_WITH_WITNESS(tx);
    } catch (const std::ios_base::failure&) {
        return 0;
    }
    if (tx.vin.empty() || tx.vin.size() > 8) return 0;
    std::span<const uint8_t> rest{data + (size - stream.size()), stream.size()};

    std::vector<CTxOut> spent;
    std::vector<int> hash_types;
    std::vector<uint8_t> modes;
    for (size_t i = 0; i < tx.vin.size(); ++i) {
        const uint8_t selector = TakeByte(rest) % (wallet.scripts.size() + 1);
        const CAmount amount = CAmount{TakeByte(rest)} * 1000;
        hash_types.push_back(FuzzWallet::HashType(TakeByte(rest)));
        modes.push_back(TakeByte(rest));
        if (selector < wallet.scripts.size()) {
            spent.emplace_back(amount, wallet.scripts[selector]);
        } else {
            const size_t len = std::min<size_t>(TakeByte(rest), rest.size());
            spent.emplace_back(amount, CScript(rest.begin(), rest.begin() + len));
            rest = rest.subspan(len);
        }
    }

    PrecomputedTransactionData txdata;
    txdata.Prepare(tx, std::vector<CTxOut>{spent}, /*force=*/true);
    for (unsigned int i = 0; i < tx.vin.size(); ++i) {
        // What the input already carries: complete means its scripts verify as they stand.
        SigningData extracted = ExtractSigningData(tx, i, spent[i], &txdata);
        if (extracted.complete) assert(AppliedVerifies(tx, i, extracted, spent));

        // Signing, from scratch or on top of what was read back.
        SigningData sigdata = (modes[i] & 1) ? extracted : SigningData{};
        const MutableTransactionSignatureCreator creator{tx, i, spent[i].nValue, &txdata, hash_types[i]};
        if (ProduceInputSignature(wallet.provider, creator, spent[i].scriptPubKey, sigdata)) {
            assert(sigdata.complete);
            assert(AppliedVerifies(tx, i, sigdata, spent));
        }
    }
    return 0;
}
