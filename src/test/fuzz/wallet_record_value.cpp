// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chain.h>
#include <chainparams.h>
#include <streams.h>
#include <wallet/crypter.h>
#include <wallet/keymetadata.h>
#include <wallet/keypool.h>
#include <wallet/transaction.h>
#include <wallet/walletutil.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <span>
#include <string>

namespace {

/** Decodes a value of the type from a wallet file's bytes; when it decodes, its encoding decodes
 *  again to the same encoding. */
template <typename T, typename Make>
void CheckStable(std::span<const uint8_t> bytes, Make make, bool (*skip)(const T&) = nullptr)
{
    T value{make()};
    try {
        DataStream stream{bytes};
        stream >> value;
    } catch (const std::ios_base::failure&) {
        return;
    }
    if (skip && skip(value)) return;
    DataStream first;
    first << value;
    T again{make()};
    DataStream copy{first};
    copy >> again;
    assert(copy.empty());
    DataStream second;
    second << again;
    assert(first.str() == second.str());
}

// A transaction without inputs and with outputs reads back as a witness transaction (the
// network format's own ambiguity), so its record cannot round-trip.
bool NoInputs(const wallet::CWalletTx& wtx)
{
    return wtx.tx->vin.empty();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SelectChainParams(ChainKind::REGTEST);
    return 0;
}

// Every record value decoder of the wallet file on arbitrary bytes: no abort, and a decoded value
// is written in a form that reads back to the same bytes. The first byte picks the decoder.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::span<const uint8_t> bytes{data + 1, size - 1};
    using namespace wallet;
    switch (data[0] % 7) {
    case 0: CheckStable<CWalletTx>(bytes, [] { return CWalletTx{nullptr, WalletTxInactive{}}; }, NoInputs); break;
    case 1: CheckStable<CMasterKey>(bytes, [] { return CMasterKey{}; }); break;
    case 2: CheckStable<KeyMetadataRecord>(bytes, [] { return KeyMetadataRecord{}; }); break;
    case 3: CheckStable<HDChainState>(bytes, [] { return HDChainState{}; }); break;
    case 4: CheckStable<KeyPoolEntry>(bytes, [] { return KeyPoolEntry{}; }); break;
    case 5: CheckStable<WalletDescriptor>(bytes, [] { return WalletDescriptor{}; }); break;
    case 6: CheckStable<CBlockLocator>(bytes, [] { return CBlockLocator{}; }); break;
    }
    return 0;
}
