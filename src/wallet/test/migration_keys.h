// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_TEST_MIGRATION_KEYS_H
#define VESSARO_WALLET_TEST_MIGRATION_KEYS_H

#include <addresstype.h>
#include <key.h>
#include <pubkey.h>
#include <script/script.h>
#include <wallet/test/util.h>

namespace wallet {

/** The keys and scripts of a legacy wallet under migration: a loose key the wallet holds, a
 *  stranger's key it only watches, and a 2-of-2 multisig of both, which the loose key makes
 *  solvable but not spendable. */
struct MigrationKeys {
    const bool m_ecc{(UseEllipticCurveContext(), true)};
    const CKey m_loose{CreateRandomPrivateKey(true)};
    const CPubKey m_stranger{CreateRandomPrivateKey(true).DerivePublicKey()};
    const CScript m_watched{DestinationToScript(PKHash{m_stranger})};
    const CScript m_half_multisig{[&] {
        CScript s;
        s << OP_2;
        s.PushData(m_loose.DerivePublicKey().bytes());
        s.PushData(m_stranger.bytes());
        s << OP_2 << OP_CHECKMULTISIG;
        return s;
    }()};
};

} // namespace wallet

#endif // VESSARO_WALLET_TEST_MIGRATION_KEYS_H
