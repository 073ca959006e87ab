// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Transactions, block headers and blocks given as hex to the RPC, and the JSON form of what
// decodes.

#include <chainparams.h>
#include <core_read.h>
#include <core_write.h>
#include <key.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <uint256.h>
#include <util/chaintype.h>
#include <util/check.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace {
struct Setup {
    EllipticCurveContext context;
    Setup() { SelectChainParams(ChainKind::MAIN); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Setup setup;
    const std::string hex{reinterpret_cast<const char*>(data), size};
    CMutableTransaction mtx;
    if (DecodeHexTransaction(mtx, hex)) {
        const CTransaction tx{CTransaction::FromMutable(mtx)};
        UniValue entry(UniValue::VOBJ);
        TxToUniv(tx, uint256{}, entry, true);
        (void)EncodeTransactionHex(tx);
    }
    CBlockHeader header;
    (void)DecodeHexHeader(header, hex);
    CBlock block;
    (void)DecodeHexBlock(block, hex);
    return 0;
}
