// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/spend.h>

#include <addresstype.h>
#include <wallet/receive.h>
#include <wallet/walletutil.h>

namespace wallet {

const CTxOut& FindNonChangeParentOutput(const CWallet& wallet, const COutPoint& outpoint)
{
    const CWalletTx* wtx{Assert(wallet.GetWalletTx(outpoint.hash.ToUint256()), "wallet.GetWalletTx(outpoint.hash)")};
    const CTransaction* tx{wtx->tx.get()};
    uint32_t n{outpoint.n};
    // Each step moves to an earlier transaction of the wallet, so the walk ends.
    while (OutputCountsAsChange(wallet, tx->vout[n]) && !tx->vin.empty()) {
        const COutPoint& prevout{tx->vin[0].prevout};
        const CWalletTx* parent{wallet.GetWalletTx(prevout.hash.ToUint256())};
        if (!parent || prevout.n >= parent->tx->vout.size() ||
            wallet.IsMineOutput(parent->tx->vout[prevout.n]) == ISMINE_NO) {
            break;
        }
        tx = parent->tx.get();
        n = prevout.n;
    }
    return tx->vout[n];
}

std::map<OutputDestination, std::vector<COutput>> ListCoinsByAddress(const CWallet& wallet)
{
    const bool no_private_keys{wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)};
    CoinControl coin_control;
    // A legacy wallet without private keys holds only watched scripts; list them as its coins.
    coin_control.m_include_watch_only = wallet.IsLegacy() && no_private_keys;
    SpendableCoinsFilter filter;
    filter.spendable_only = false;
    filter.skip_locked_outputs = false;

    std::map<OutputDestination, std::vector<COutput>> result;
    const auto coins{ListSpendableCoins(wallet, &coin_control, std::nullopt, filter)};
    // Without a fee rate the listing cannot fail.
    for (const COutput& coin : coins->AllOutputs()) {
        if (!coin.spendable && !(no_private_keys && coin.solvable)) continue;
        OutputDestination dest;
        if (!ScriptToDestination(FindNonChangeParentOutput(wallet, coin.outpoint).scriptPubKey, dest)) {
            const auto* pubkey{std::get_if<PubKeyDestination>(&dest)};
            if (!pubkey) continue;
            dest = PKHash{pubkey->GetPubKey()};
        }
        result[dest].push_back(coin);
    }
    return result;
}

} // namespace wallet
