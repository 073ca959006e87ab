// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TEST_WALLET_WALLET_TX_BUILDER_H
#define VESSARO_QT_TEST_WALLET_WALLET_TX_BUILDER_H

#include <addresstype.h>
#include <interfaces/wallet.h>
#include <primitives/transaction.h>

#include <cstdint>
#include <span>

/** A key-hash destination whose 20 bytes are all `seed`. */
inline OutputDestination KeyHashDest(unsigned char seed)
{
    unsigned char bytes[20];
    for (unsigned char& byte : bytes) byte = seed;
    return WitnessV0KeyHash{Blob160{std::span<const unsigned char, 20>{bytes}}};
}

/** Builds a wallet's view of one transaction input by input and output by output. */
class WalletTxBuilder
{
public:
    // The finished view, brought up to date by each Input or Output call. Its ownership and
    // destination vectors run parallel to the inputs and outputs added so far.
    interfaces::WalletTx wtx;

    // Sets flags only. The null prevout of a coinbase reaches `wtx.transaction` with the next
    // Input or Output call, so this one goes first in a chain.
    WalletTxBuilder& Coinbase()
    {
        m_coinbase = true;
        wtx.is_coinbase = true;
        return *this;
    }
    WalletTxBuilder& Input(unsigned int ownership, uint32_t n = 0)
    {
        CTxIn in;
        // The index is `n` plus the number of inputs already added, so repeated calls with one `n`
        // spend distinct outputs: three calls with 5 give 5, 6 and 7. Differing values can meet,
        // as 1 followed by 0 gives index 1 twice.
        in.prevout = COutPoint{Txid::FromUint256(uint256::ONE), n + static_cast<uint32_t>(m_tx.vin.size())};
        m_tx.vin.push_back(in);
        wtx.input_ownership.push_back(ownership);
        return Rebuild();
    }
    WalletTxBuilder& Output(CAmount value, const OutputDestination& dest, unsigned int ownership,
                            unsigned int address_ownership, bool change = false)
    {
        m_tx.vout.emplace_back(value, DestinationToScript(dest));
        wtx.output_ownership.push_back(ownership);
        wtx.output_destination.push_back(dest);
        wtx.output_destination_ownership.push_back(address_ownership);
        wtx.output_is_change.push_back(change);
        return Rebuild();
    }

private:
    CMutableTransaction m_tx;
    bool m_coinbase{false};

    WalletTxBuilder& Rebuild()
    {
        // The coinbase changes go into a copy. Were the placeholder input kept in `m_tx`, a later
        // Input would count it and start one index too high.
        CMutableTransaction tx{m_tx};
        if (m_coinbase && tx.vin.empty()) tx.vin.emplace_back();
        if (m_coinbase) tx.vin[0].prevout.SetNull();
        wtx.transaction = MakeTransactionRef(tx);
        // A time of zero counts as unset; one the caller has put in `wtx` before is kept.
        if (wtx.time == 0) wtx.time = 1'700'000'000;
        return *this;
    }
};

#endif // VESSARO_QT_TEST_WALLET_WALLET_TX_BUILDER_H
