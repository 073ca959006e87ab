// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <policy/dust.h>

#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <serialize.h>

#include <vector>

CAmount DustThreshold(const CTxOut& txout, const CFeeRate& dust_relay_fee)
{
    const CScript& script = txout.scriptPubKey;
    if ((!script.empty() && script[0] == OP_RETURN) || script.size() > MAX_SCRIPT_BYTES) return 0;
    uint64_t size = GetSerializeSize(txout);
    int version;
    std::span<const unsigned char> program;
    // The input that spends it later: outpoint, sequence, an input script and its length, with
    // the witness discount where the script is a witness program.
    size += script.ExtractWitnessProgram(version, program) ? 67 : 148;
    return dust_relay_fee.FeeForSize(static_cast<uint32_t>(size));
}

bool IsDustOutput(const CTxOut& txout, const CFeeRate& dust_relay_fee)
{
    return txout.nValue < DustThreshold(txout, dust_relay_fee);
}
