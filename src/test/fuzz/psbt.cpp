// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <psbt.h>
#include <pubkey.h>
#include <uint256.h>
#include <streams.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

std::vector<std::byte> Encode(const PartiallySignedTransaction& psbt)
{
    DataStream s;
    psbt.Serialize(s);
    return {s.begin(), s.end()};
}

/** A stream of pseudo-random masks drawn from the input, so every record gets its own. */
class MaskSource
{
public:
    explicit MaskSource(std::span<const uint8_t> data)
    {
        for (const uint8_t b : data) m_state = (m_state ^ b) * 0x100000001b3ULL;
    }
    uint32_t Next()
    {
        // splitmix64
        uint64_t z = (m_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return static_cast<uint32_t>(z ^ (z >> 31));
    }

private:
    uint64_t m_state{0xcbf29ce484222325ULL};
};

/** Clears the fields of an input record whose bit is set in the mask. */
void Drop(PSBTInputData& in, uint32_t mask)
{
    if (mask & (1U << 0)) in.non_witness_utxo.reset();
    if (mask & (1U << 1)) in.witness_utxo.SetNull();
    if (mask & (1U << 2)) in.partial_signatures.clear();
    if (mask & (1U << 3)) in.ripemd160_preimages.clear();
    if (mask & (1U << 4)) in.sha256_preimages.clear();
    if (mask & (1U << 5)) in.hash160_preimages.clear();
    if (mask & (1U << 6)) in.hash256_preimages.clear();
    if (mask & (1U << 7)) in.bip32_derivs.clear();
    if (mask & (1U << 8)) in.proprietary.clear();
    if (mask & (1U << 9)) in.unknown.clear();
    if (mask & (1U << 10)) in.taproot_script_path_sigs.clear();
    if (mask & (1U << 11)) in.taproot_scripts.clear();
    if (mask & (1U << 12)) in.taproot_bip32_derivs.clear();
    if (mask & (1U << 13)) in.redeem_script.Clear();
    if (mask & (1U << 14)) in.witness_script.Clear();
    if (mask & (1U << 15)) in.final_scriptSig.Clear();
    if (mask & (1U << 16)) in.final_scriptwitness.stack.clear();
    if (mask & (1U << 17)) in.taproot_key_path_sig.clear();
    if (mask & (1U << 18)) in.taproot_internal_key = XOnlyPublicKey{};
    if (mask & (1U << 19)) in.taproot_merkle_root.SetNull();
}

/** Clears the fields of an output record whose bit is set in the mask. */
void Drop(PSBTOutputData& out, uint32_t mask)
{
    if (mask & (1U << 0)) out.bip32_derivs.clear();
    if (mask & (1U << 1)) out.proprietary.clear();
    if (mask & (1U << 2)) out.unknown.clear();
    if (mask & (1U << 3)) out.taproot_bip32_derivs.clear();
    if (mask & (1U << 4)) out.redeem_script.Clear();
    if (mask & (1U << 5)) out.witness_script.Clear();
    if (mask & (1U << 6)) out.taproot_internal_key = XOnlyPublicKey{};
    if (mask & (1U << 7)) out.taproot_tree.clear();
}

/** The PSBT with the fields the masks select cleared: global ones from the first mask, then one mask per record. */
PartiallySignedTransaction Drop(const PartiallySignedTransaction& psbt, const std::vector<uint32_t>& masks)
{
    PartiallySignedTransaction out = psbt;
    size_t m = 0;
    if (masks[m] & 1) out.global_xpubs.clear();
    if (masks[m] & 2) out.proprietary.clear();
    if (masks[m] & 4) out.unknown.clear();
    ++m;
    for (PSBTInputData& in : out.inputs) Drop(in, masks[m++]);
    for (PSBTOutputData& o : out.outputs) Drop(o, masks[m++]);
    return out;
}

} // namespace

// Decoding outside bytes must never crash; whatever decodes is written in a normal form that
// decodes again to the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PartiallySignedTransaction psbt;
    std::string error;
    if (!DecodeRawPsbt(psbt, std::span<const unsigned char>{data, size}, error)) {
        assert(!error.empty());
        return 0;
    }
    assert(psbt.tx && psbt.inputs.size() == psbt.tx->vin.size() && psbt.outputs.size() == psbt.tx->vout.size());
    const std::vector<std::byte> first = Encode(psbt);

    PartiallySignedTransaction again;
    const bool ok = DecodeRawPsbt(again, std::span<const std::byte>{first}, error);
    assert(ok);
    assert(Encode(again) == first);
    assert(again.tx->ComputeTxid() == psbt.tx->ComputeTxid());

    // Merging a PSBT with a copy of itself adds nothing.
    PartiallySignedTransaction merged = psbt;
    assert(merged.Merge(again));
    assert(Encode(merged) == first);

    // Two different PSBTs of one transaction, each missing some of the original's fields: merged
    // either way round they give the original without what both lack.
    MaskSource source{std::span<const uint8_t>{data, size}};
    const size_t records = 1 + psbt.inputs.size() + psbt.outputs.size();
    std::vector<uint32_t> mask_a, mask_b, mask_both;
    for (size_t i = 0; i < records; ++i) {
        mask_a.push_back(source.Next());
        mask_b.push_back(source.Next());
        mask_both.push_back(mask_a.back() & mask_b.back());
    }
    const PartiallySignedTransaction a = Drop(psbt, mask_a);
    const PartiallySignedTransaction b = Drop(psbt, mask_b);
    const std::vector<std::byte> expected = Encode(Drop(psbt, mask_both));
    PartiallySignedTransaction ab = a;
    assert(ab.Merge(b));
    assert(Encode(ab) == expected);
    PartiallySignedTransaction ba;
    assert(CombinePsbts(ba, {b, a}));
    assert(Encode(ba) == expected);

    // A PSBT of another transaction is refused and changes nothing.
    PartiallySignedTransaction other = a;
    other.tx->nLockTime ^= 1;
    PartiallySignedTransaction refused = a;
    assert(!refused.Merge(other));
    assert(Encode(refused) == Encode(a));
    return 0;
}
