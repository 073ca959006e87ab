// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_FUZZ_FUZZ_SIGNING_H
#define VESSARO_TEST_FUZZ_FUZZ_SIGNING_H

#include <chainparams.h>
#include <key.h>
#include <script/sighash.h>
#include <test/script/sign_test_util.h>
#include <util/chaintype.h>

#include <cstdint>
#include <vector>

/**
 * A small wallet for the signing targets: a handful of keys, the scripts that pay to them in every
 * form the signer knows (key, key hash, nested and native witness key hash, multisig bare, nested
 * and native, taproot by key and by script), and a provider that holds all of it. The chain is
 * regtest, which does not schedule the unified signature hash, so produced inputs verify under
 * SIGNING_VERIFY_FLAGS.
 */
class FuzzWallet
{
public:
    EllipticCurveContext context;
    sign_test::MapProvider provider;
    std::vector<CPubKey> pubs;
    /** Output scripts the provider can spend, some of them only in part (multisig, hidden keys). */
    std::vector<CScript> scripts;

    FuzzWallet()
    {
        using namespace sign_test;
        SelectChainParams(ChainKind::REGTEST);
        for (unsigned char n = 1; n <= 4; ++n) {
            const CKey key = KeyFromByte(n, /*compressed=*/n != 4);
            pubs.push_back(key.DerivePublicKey());
            // Key 3 stays unknown, so some scripts can only be signed in part.
            if (n != 3) provider.AddKey(key);
        }
        const CScript multisig = MultisigScript(2, {pubs[0], pubs[1], pubs[2]});
        const CScript nested_wpkh = P2wpkhScript(pubs[1]);
        provider.AddScript(multisig);
        provider.AddScript(nested_wpkh);

        TaprootBuilder key_only;
        key_only.FinishTree(XOnlyOf(pubs[0]));
        TaprootBuilder tree;
        tree.AddLeaf(1, ScriptBytes(CScript{} << XOnlyBytes(XOnlyOf(pubs[1])) << OP_CHECKSIG), TAPROOT_LEAF_TAPSCRIPT)
            .AddLeaf(1, ScriptBytes(CScript{} << OP_2), TAPROOT_LEAF_TAPSCRIPT)
            .FinishTree(XOnlyOf(pubs[2]));

        m_taproot_key_only = key_only.OutputDestination();
        scripts = {CScript{} << Bytes(pubs[0].begin(), pubs[0].end()) << OP_CHECKSIG,
                   P2pkhScript(pubs[0]),
                   P2pkhScript(pubs[3]),
                   P2wpkhScript(pubs[0]),
                   P2shScript(nested_wpkh),
                   multisig,
                   P2shScript(multisig),
                   P2wshScript(multisig),
                   TaprootScript(provider.AddTree(key_only)),
                   TaprootScript(provider.AddTree(tree))};
    }

    /** The output key of the taproot output spendable by key path alone. */
    const XOnlyPublicKey& TaprootKeyOnly() const { return m_taproot_key_only; }

    /** The hash types a signer may be asked for; taproot alone accepts SIGHASH_DEFAULT. */
    static int HashType(uint8_t selector)
    {
        static constexpr int TYPES[] = {SIGHASH_ALL,
                                        SIGHASH_NONE,
                                        SIGHASH_SINGLE,
                                        SIGHASH_ALL | SIGHASH_ANYONECANPAY,
                                        SIGHASH_NONE | SIGHASH_ANYONECANPAY,
                                        SIGHASH_SINGLE | SIGHASH_ANYONECANPAY,
                                        SIGHASH_DEFAULT};
        return TYPES[selector % std::size(TYPES)];
    }

private:
    XOnlyPublicKey m_taproot_key_only;
};

#endif // VESSARO_TEST_FUZZ_FUZZ_SIGNING_H
