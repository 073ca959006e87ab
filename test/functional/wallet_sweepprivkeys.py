#!/usr/bin/env python3
"""sweepprivkeys on a real vessarod. Python makes an uncompressed and a compressed key and pays the
output scripts of both (P2PKH for each, P2WPKH, P2SH-P2WPKH and the taproot key path for the compressed
one), some confirmed and some left in the pool. One sweep spends all of them: inputs in
outpoint order (sorted here), one output to a new wallet address under the given label, the amount the
total minus the fee Python recomputes from the decoded size at the wallet's rate (ceiling, ruling 14),
and every signature verified by the independent signature models (taproot through the key tweak). Then
the refusals: a key with nothing to sweep, a total below the fee, a broadcast refused for a fee above
-maxtxfee (no label left, the reserved address given back), and the command on a node without wallets."""

import hashlib

from test_framework.messages import COIN, hash_hex
from test_framework.models import load
from test_framework.sigcheck import taproot_output_key
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import (WALLET_NODE_ARGS, Funder, check_input_signatures, create_wallet,
                                        decode_transaction, script_of_address)

key_io = load("key_io")
hd_wallet = load("hd_wallet")

# The wallet's rate for the sweep: -fallbackfee, as regtest has no estimates (qnt per kvB).
FALLBACK_RATE = 20_000


def hash160(b):
    return hashlib.new("ripemd160", hashlib.sha256(b).digest()).digest()


def uncompressed_pubkey(secret):
    x, y = hd_wallet.point_mul(secret, hd_wallet.G)
    return b"\x04" + x.to_bytes(32, "big") + y.to_bytes(32, "big")


def p2pkh(pub):
    return b"\x76\xa9\x14" + hash160(pub) + b"\x88\xac"


def p2wpkh(pub):
    return b"\x00\x14" + hash160(pub)


def p2sh(script):
    return b"\xa9\x14" + hash160(script) + b"\x87"


# The address type of a descriptor's outer function.
ADDRESS_TYPES = {"pkh": "legacy", "sh": "p2sh-segwit", "wpkh": "bech32", "tr": "bech32m"}


def key_index(wallet, address):
    """The child index of an address's key, the last step of its HD key path."""
    return int(wallet.getaddressinfo(address)["hdkeypath"].split("/")[-1].rstrip("'h"))


def fee_for(vsize, rate):
    return -(-vsize * rate // 1000)


def vsize_of(tx):
    base = len(tx.serialize(with_witness=False))
    total = len(tx.serialize(with_witness=True))
    return -(-(base * 3 + total) // 4)


class SweepPrivKeysTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")

    def setup_network(self):
        self.add_nodes(1)
        self.start_node(0, WALLET_NODE_ARGS + ["-fallbackfee=0.0002"])

    def run_test(self):
        node = self.nodes[0]
        wallet = create_wallet(node, "w")
        funder = Funder(node)

        secret_u = int.from_bytes(hashlib.sha256(b"sweep uncompressed").digest(), "big") % hd_wallet.N
        secret_c = int.from_bytes(hashlib.sha256(b"sweep compressed").digest(), "big") % hd_wallet.N
        pub_u = uncompressed_pubkey(secret_u)
        pub_c = hd_wallet.pubkey(secret_c)
        taproot_key, _ = taproot_output_key(secret_c)
        # Pay-to-key outputs (35 and 67 bytes) are above the chain's 34-byte output script limit, so
        # no such coin can exist to be swept; the unit tests check that the sweep looks for them.
        scripts = [p2pkh(pub_u), p2pkh(pub_c), p2wpkh(pub_c), p2sh(p2wpkh(pub_c)), b"\x51\x20" + taproot_key]

        # Confirmed coins, then two more left in the pool.
        confirmed = funder.pay([(s, (i + 1) * COIN // 10) for i, s in enumerate(scripts)])
        funder.confirm()
        pending = funder.pay([(scripts[2], COIN // 7), (scripts[4], COIN // 9)])
        coins = {(o.txid, o.vout): (o.value, o.script) for o in confirmed.outputs + pending.outputs}

        wifs = [key_io.wif("regtest", secret_u.to_bytes(32, "big"), False),
                key_io.wif("regtest", secret_c.to_bytes(32, "big"), True)]
        # A key named twice sweeps its coins once.
        txid = node.sweepprivkeys({"privkeys": wifs + wifs[1:], "label": "swept"})
        tx = decode_transaction(node.getrawtransaction(txid))
        assert_equal(tx.txid_hex, txid)

        expected_inputs = sorted(coins, key=lambda op: (bytes.fromhex(op[0])[::-1], op[1]))
        assert_equal([(hash_hex(i.prevout.hash), i.prevout.n)
                      for i in tx.vin], expected_inputs)
        assert all(i.nSequence == 0xffffffff for i in tx.vin)
        assert_equal((tx.version, tx.nLockTime, len(tx.vout)), (2, 0, 1))

        total = sum(v for v, _ in coins.values())
        fee = total - tx.vout[0].nValue
        # The loop stops at the first signed size whose fee the output leaves: the fee Python computes
        # from the final size is covered, and at most the signature-size slack of one more pass above it.
        needed = fee_for(vsize_of(tx), FALLBACK_RATE)
        assert needed <= fee <= needed + fee_for(len(tx.vin) * 2, FALLBACK_RATE), (fee, needed)

        # The output pays a new wallet address, labelled.
        (address,) = wallet.getaddressesbylabel("swept").keys()
        assert_equal(script_of_address(address), tx.vout[0].scriptPubKey)
        assert_equal(wallet.getbalances()["mine"]["untrusted_pending"] * COIN, tx.vout[0].nValue)

        # Every signature, checked by the models.
        spent = [coins[(hash_hex(i.prevout.hash), i.prevout.n)] for i in tx.vin]
        kinds = set(check_input_signatures(node.getrawtransaction(txid), spent))
        assert_equal(kinds, {"p2pkh", "p2wpkh", "p2sh-p2wpkh", "p2tr"})
        funder.confirm()
        assert txid in node.getblock(node.getbestblockhash())["tx"]

        # Nothing left: the same keys, and a key that was never paid.
        assert_raises_rpc_error(-6, "No value to sweep", node.sweepprivkeys, {"privkeys": wifs})
        assert_raises_rpc_error(-6, "No value to sweep", node.sweepprivkeys, {"label": "only"})
        assert_raises_rpc_error(-5, "Invalid private key encoding", node.sweepprivkeys, {"privkeys": ["nonsense"]})
        assert_raises_rpc_error(-8, "Unrecognised option 'labels'", node.sweepprivkeys, {"privkeys": [], "labels": "x"})
        assert_raises_rpc_error(-11, "Invalid label name", node.sweepprivkeys, {"privkeys": [], "label": "*"})

        # A total below the fee leaves a dust output.
        secret_d = int.from_bytes(hashlib.sha256(b"sweep dust").digest(), "big") % hd_wallet.N
        funder.pay([(p2wpkh(hd_wallet.pubkey(secret_d)), 1_000)])
        assert_raises_rpc_error(-26, "Swept value would be dust", node.sweepprivkeys,
                                {"privkeys": [key_io.wif("regtest", secret_d.to_bytes(32, "big"), True)]})

        # A broadcast that fails, here on a fee above -maxtxfee: no label is written and the reserved address
        # goes back, so the next address of its kind is the one the sweep had taken.
        funder.confirm()
        self.restart_node(0, WALLET_NODE_ARGS + ["-fallbackfee=0.0002", "-maxtxfee=0.00001"])
        node.loadwallet("w")
        wallet = node.get_wallet_rpc("w")
        secret_r = int.from_bytes(hashlib.sha256(b"sweep refused").digest(), "big") % hd_wallet.N
        funder.pay([(p2wpkh(hd_wallet.pubkey(secret_r)), COIN)])
        address_type = ADDRESS_TYPES[wallet.getaddressinfo(address)["desc"].split("(")[0]]
        before = wallet.getnewaddress("", address_type)
        labels = wallet.listlabels()
        assert_raises_rpc_error(-25, "Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)",
                                node.sweepprivkeys,
                                {"privkeys": [key_io.wif("regtest", secret_r.to_bytes(32, "big"), True)],
                                 "label": "refused"})
        assert_equal(wallet.listlabels(), labels)
        assert_raises_rpc_error(-11, "No addresses with label refused", wallet.getaddressesbylabel, "refused")
        after = wallet.getnewaddress("", address_type)
        assert_equal(key_index(wallet, after), key_index(wallet, before) + 1)

        # Without wallets the command answers as every wallet command does there.
        self.restart_node(0, WALLET_NODE_ARGS + ["-disablewallet"])
        assert_raises_rpc_error(-32601, "Method not found", self.nodes[0].sweepprivkeys, {"privkeys": wifs})


if __name__ == "__main__":
    SweepPrivKeysTest().main()
