#!/usr/bin/env python3
"""The PSBT road on a node started from the cached chain: createpsbt, utxoupdatepsbt with the caller's
transactions, the transaction index, the memory pool and the UTXO set as sources, descriptorprocesspsbt with
descriptors carrying private keys, finalizepsbt, and the transactions sent with sendrawtransaction and mined. Every stage is read by the framework's
independent PSBT reader and compared with decodepsbt; signatures are verified in Python against the BIP 143
and BIP 341 hashes; analyzepsbt roles and its size estimate; combinepsbt of two partial signers of a 2-of-3
multisig; joinpsbts; converttopsbt."""

from test_framework import psbt as reader
from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS, spend_anyone_can_spend
from test_framework.cache import coinbase_coin
from test_framework.messages import COutPoint, CTransaction, from_bytes
from test_framework.models import load
from test_framework.sigcheck import ecdsa_verify, hash160, schnorr_verify, taproot_output_key
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, wait_until

model = load("tx_editor")
sighash = load("unified_sighash")
key_io = load("key_io")

COIN = 100_000_000
FINGERPRINT = "d34db33f"


def amount(value):
    return int(round(float(value) * COIN))


def wif(secret):
    return key_io.wif("regtest", secret.to_bytes(32, "big"), True)


def path_text(raw):
    """The key path of a derivation value's little-endian indices, hardened ones marked with "h"."""
    steps = [int.from_bytes(raw[i:i + 4], "little") for i in range(0, len(raw), 4)]
    return "m" + "".join("/%d%s" % (s & 0x7fffffff, "h" if s >> 31 else "") for s in steps)


class PsbtTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [["-txindex"]]

    def run_test(self):
        node = self.nodes[0]
        wait_until(lambda: node.getindexinfo("txindex")["txindex"]["synced"], what="transaction index")
        self.secret = {1: 21, 2: 22, 3: 23}
        self.pub = {n: model.pubkey(s) for n, s in self.secret.items()}
        self.tr_secret = 24
        self.tr_key, _ = taproot_output_key(self.tr_secret)
        self.multisig = model.multisig(2, [self.pub[1], self.pub[2], self.pub[3]])
        self.scripts = {
            "wpkh": model.p2wpkh(self.pub[1]),
            "tr": bytes([0x51, 0x20]) + self.tr_key,
            "pkh": model.p2pkh(hash160(self.pub[2])),
            "wsh": model.p2wsh(self.multisig),
        }
        self.next_coinbase = 1
        caller_tx, self.coins = self.fund(node)
        self.road(node, caller_tx)
        self.partial_signers(node)
        self.joining(node)
        self.converting(node)
        self.redundant_prev_transactions(node, caller_tx)
        self.pool_source(node)
        self.utxo_set_source(node)

    # Helpers.

    def fund(self, node):
        """Two outputs of each kind: {kind: [(outpoint, value)]}, in a transaction mined here."""
        outpoint, value = self.coinbase(node)
        per = (value - 100_000) // 9
        kinds = [k for k in self.scripts for _ in range(2)]
        tx = spend_anyone_can_spend([outpoint], [(per, self.scripts[k]) for k in kinds])
        node.generateblock(ANYONE_CAN_SPEND_ADDRESS, [tx.serialize().hex()])
        coins = {}
        for n, kind in enumerate(kinds):
            coins.setdefault(kind, []).append((COutPoint(tx.txid, n), per))
        return tx, coins

    def coinbase(self, node):
        self.next_coinbase += 1
        return coinbase_coin(node, self.next_coinbase - 1)

    def inputs_of(self, *coins):
        return [{"txid": c[0].hash[::-1].hex(), "vout": c[0].n} for c in coins]

    def outputs(self, total):
        return [{key_io.address("regtest", "v", hash160(self.pub[3]), 0): total / COIN}]

    def compare_with_decodepsbt(self, node, b64):
        """The independent reading and the node's decoding agree on the transaction and the record fields."""
        unsigned, _, ins, outs = reader.read_psbt(b64)
        decoded = node.decodepsbt(b64)
        tx = from_bytes(CTransaction, unsigned, with_witness=False)
        assert_equal(decoded["tx"]["txid"], tx.txid_hex)
        assert_equal(len(decoded["inputs"]), len(ins))
        assert_equal(len(decoded["outputs"]), len(outs))
        for record, shown in zip(ins, decoded["inputs"]):
            utxo = reader.records(record, reader.IN_WITNESS_UTXO)
            if utxo:
                value = int.from_bytes(utxo[0][1][:8], "little")
                assert_equal((amount(shown["witness_utxo"]["amount"]), shown["witness_utxo"]["scriptPubKey"]["hex"]),
                             (value, utxo[0][1][9:].hex()))
            else:
                assert "witness_utxo" not in shown
            prev = reader.records(record, reader.IN_NON_WITNESS_UTXO)
            if prev:
                prev_tx = from_bytes(CTransaction, prev[0][1])
                assert_equal(shown["non_witness_utxo"]["txid"], prev_tx.txid_hex)
            else:
                assert "non_witness_utxo" not in shown
            sigs = {k.hex(): v.hex() for k, v in reader.records(record, reader.IN_PARTIAL_SIG)}
            assert_equal(shown.get("partial_signatures", {}), sigs)
            derivs = reader.records(record, reader.IN_BIP32_DERIVATION)
            assert_equal(sorted((d["pubkey"], d["master_fingerprint"], d["path"]) for d in shown.get("bip32_derivs", [])),
                         sorted((k.hex(), v[:4].hex(), path_text(v[4:])) for k, v in derivs))
            witness = reader.records(record, reader.IN_FINAL_SCRIPTWITNESS)
            if witness:
                n, _ = reader.compact_size_prefixed(witness[0][1])
                assert_equal(len(shown["final_scriptwitness"]), n)
            tap_sig = reader.records(record, reader.IN_TAP_KEY_SIG)
            assert_equal(shown.get("taproot_key_path_sig"), tap_sig[0][1].hex() if tap_sig else None)
        return decoded

    def verify_signed(self, hex_tx, coins, kinds):
        """Every signature of the final transaction checks in Python (ALL for ECDSA, DEFAULT for taproot)."""
        tx = sighash.parse_tx(hex_tx)
        spent = [(value, self.scripts[kind]) for (_, value), kind in zip(coins, kinds)]
        for i, kind in enumerate(kinds):
            witness = tx.vin[i][3]
            if kind == "wpkh":
                sig, key = witness
                assert_equal((key, sig[-1]), (self.pub[1], 1))
                digest = sighash.sighash_v0(tx, i, model.p2pkh(hash160(key)), spent[i][0], 1)
                assert ecdsa_verify(key, digest, sig[:-1])
            elif kind == "tr":
                (sig,) = witness
                assert_equal(len(sig), 64)
                assert schnorr_verify(self.tr_key, sighash.sighash_taproot(tx, i, spent, 0), sig)
            elif kind == "wsh":
                empty, *sigs, script = witness
                assert_equal((empty, script), (b"", self.multisig))
                keys = [self.pub[1], self.pub[2], self.pub[3]]
                digest = sighash.sighash_v0(tx, i, self.multisig, spent[i][0], 1)
                assert_equal(len(sigs), 2)
                assert all(any(ecdsa_verify(k, digest, s[:-1]) for k in keys) for s in sigs)

    # The road.

    def road(self, node, caller_tx):
        coins = [self.coins["wpkh"][0], self.coins["tr"][0]]
        total = sum(c[1] for c in coins)
        fee = 3_000
        created = node.createpsbt(self.inputs_of(*coins), self.outputs(total - fee))
        self.compare_with_decodepsbt(node, created)
        analysis = node.analyzepsbt(created)
        assert_equal(analysis["next"], "updater")
        assert_equal([i["next"] for i in analysis["inputs"]], ["updater"] * 2)

        public = ["wpkh([%s/84h/1h/0h/0/5]%s)" % (FINGERPRINT, self.pub[1].hex()), "tr(%s)" % model.pubkey(self.tr_secret)[1:].hex()]
        updated = node.utxoupdatepsbt(created, public, [caller_tx.serialize().hex()])
        decoded = self.compare_with_decodepsbt(node, updated)
        # The caller's transaction is the full previous transaction of both inputs.
        assert_equal([i["non_witness_utxo"]["txid"] for i in decoded["inputs"]], [caller_tx.txid_hex] * 2)
        assert_equal(amount(decoded["fee"]), fee)
        analysis = node.analyzepsbt(updated)
        # The key-hash input waits for its signature; the taproot input, which reports no missing key ids,
        # stays with the updater, and so does the PSBT.
        assert_equal((analysis["next"], amount(analysis["fee"])), ("updater", fee))
        assert_equal([i["next"] for i in analysis["inputs"]], ["signer", "updater"])
        assert_equal(analysis["inputs"][0]["missing"], {"signatures": [hash160(self.pub[1]).hex()]})
        assert_equal(decoded["inputs"][1]["taproot_internal_key"], model.pubkey(self.tr_secret)[1:].hex())
        assert_equal([(d["master_fingerprint"], d["path"]) for d in decoded["inputs"][0]["bip32_derivs"]],
                     [(FINGERPRINT, "m/84h/1h/0h/0/5")])
        # The same inputs found through the transaction index.
        assert_equal(node.utxoupdatepsbt(created, public), updated)

        secret = ["wpkh([%s/84h/1h/0h/0/5]%s)" % (FINGERPRINT, wif(self.secret[1])), "tr(%s)" % wif(self.tr_secret)]
        processed = node.descriptorprocesspsbt(updated, secret)
        assert_equal(processed["complete"], True)
        self.compare_with_decodepsbt(node, processed["psbt"])
        assert_equal(node.analyzepsbt(processed["psbt"])["next"], "extractor")
        final = node.finalizepsbt(processed["psbt"])
        assert_equal(final, {"hex": processed["hex"], "complete": True})
        not_extracted = node.finalizepsbt(processed["psbt"], False)
        assert_equal((not_extracted["psbt"], not_extracted["complete"]), (processed["psbt"], True))
        self.verify_signed(final["hex"], coins, ["wpkh", "tr"])
        signed = from_bytes(CTransaction, bytes.fromhex(final["hex"]))
        assert_equal(analysis["estimated_vsize"], signed.vsize())
        assert_equal(amount(analysis["estimated_feerate"]), fee * 1000 // signed.vsize())
        txid = node.sendrawtransaction(final["hex"])
        node.generateblock(ANYONE_CAN_SPEND_ADDRESS, [txid])
        # Signing without finalizing leaves the signatures in the records.
        unfinalized = node.descriptorprocesspsbt(updated, secret, {"finalize": False})
        assert_equal((unfinalized["complete"], "hex" in unfinalized), (False, False))
        assert_equal(node.analyzepsbt(unfinalized["psbt"])["next"], "finalizer")
        # Without key origins the derivation is left out.
        hidden = node.descriptorprocesspsbt(created, secret, "ALL", False)
        assert "bip32_derivs" not in node.decodepsbt(hidden["psbt"])["inputs"][0]
        assert_raises_rpc_error(-8, "'ALL|NOPE' is not a valid sighash parameter.", node.descriptorprocesspsbt,
                                created, secret, "ALL|NOPE")
        assert_raises_rpc_error(-3, "Unexpected key bogus", node.descriptorprocesspsbt, created, secret, {"bogus": 1})
        # Members given as null pass the field check but are still not booleans.
        for member in ("bip32derivs", "finalize"):
            assert_raises_rpc_error(-3, "JSON value of type null is not of expected type bool", node.descriptorprocesspsbt,
                                    created, secret, {member: None})
        assert_raises_rpc_error(-22, "TX decode failed invalid base64", node.utxoupdatepsbt, "nonsense!")
        assert_raises_rpc_error(-22, "Duplicate txids in prev_txs %s" % caller_tx.txid_hex, node.utxoupdatepsbt,
                                created, [], [caller_tx.serialize().hex()] * 2)

    def partial_signers(self, node):
        coins = [self.coins["wsh"][0]]
        total = coins[0][1]
        created = node.createpsbt(self.inputs_of(*coins), self.outputs(total - 2_000))
        pubs = [self.pub[n].hex() for n in (1, 2, 3)]
        first = node.descriptorprocesspsbt(created, ["wsh(multi(2,%s,%s,%s))" % (wif(self.secret[1]), pubs[1], pubs[2])],
                                           {"finalize": False})
        second = node.descriptorprocesspsbt(created, ["wsh(multi(2,%s,%s,%s))" % (pubs[0], pubs[1], wif(self.secret[3]))],
                                            {"finalize": False})
        for part in (first, second):
            assert_equal(part["complete"], False)
            assert_equal(len(node.decodepsbt(part["psbt"])["inputs"][0]["partial_signatures"]), 1)
        assert_equal(node.finalizepsbt(first["psbt"])["complete"], False)
        combined = node.combinepsbt([first["psbt"], second["psbt"]])
        self.compare_with_decodepsbt(node, combined)
        assert_equal(len(node.decodepsbt(combined)["inputs"][0]["partial_signatures"]), 2)
        final = node.finalizepsbt(combined)
        assert_equal(final["complete"], True)
        self.verify_signed(final["hex"], coins, ["wsh"])
        node.generateblock(ANYONE_CAN_SPEND_ADDRESS, [final["hex"]])
        assert_raises_rpc_error(-8, "PSBTs not compatible (different transactions)", node.combinepsbt,
                                [combined, node.createpsbt(self.inputs_of(*coins), self.outputs(1))])
        assert_raises_rpc_error(-3, "JSON value of type number is not of expected type string", node.combinepsbt, [combined, 5])

    def joining(self, node):
        a = node.createpsbt(self.inputs_of(self.coins["wpkh"][1]), self.outputs(1000), 0)
        b = node.createpsbt(self.inputs_of(self.coins["tr"][1]), [{"data": "00"}], 500000)
        # Partial signatures are stripped by the join; other fields, the taproot key-path signature among them, stay.
        a_signed = node.descriptorprocesspsbt(a, ["wpkh(%s)" % wif(self.secret[1])], {"finalize": False})["psbt"]
        b_signed = node.descriptorprocesspsbt(b, ["tr(%s)" % wif(self.tr_secret)], {"finalize": False})["psbt"]
        assert_equal(len(node.decodepsbt(a_signed)["inputs"][0]["partial_signatures"]), 1)
        joined = node.joinpsbts([a_signed, b_signed])
        unsigned, _, ins, outs = reader.read_psbt(joined)
        tx = from_bytes(CTransaction, unsigned, with_witness=False)
        assert_equal((tx.version, tx.nLockTime), (2, 0))
        assert_equal(sorted((i.prevout.hash, i.prevout.n) for i in tx.vin),
                     sorted((c[0].hash, c[0].n) for c in (self.coins["wpkh"][1], self.coins["tr"][1])))
        assert_equal(sorted(o.nValue for o in tx.vout), [0, 1000])
        assert_equal([reader.records(record, reader.IN_PARTIAL_SIG) for record in ins], [[], []])
        assert_equal(sum(len(reader.records(record, reader.IN_TAP_KEY_SIG)) for record in ins), 1)
        assert_raises_rpc_error(-8, "Input %s:%d exists in multiple PSBTs" % (self.coins["tr"][1][0].hash[::-1].hex(),
                                                                            self.coins["tr"][1][0].n),
                                node.joinpsbts, [b, b])
        assert_raises_rpc_error(-8, "At least two PSBTs are required to join PSBTs.", node.joinpsbts, [a])
        assert_raises_rpc_error(-3, "JSON value of type bool is not of expected type string", node.joinpsbts, [a, True])

    def converting(self, node):
        inputs = self.inputs_of(self.coins["pkh"][0])
        raw = node.createrawtransaction(inputs, self.outputs(1000))
        created = node.createpsbt(inputs, self.outputs(1000))
        assert_equal(node.converttopsbt(raw), created)
        signed = from_bytes(CTransaction, bytes.fromhex(raw))
        signed.vin[0].scriptSig = bytes([0x51])
        assert_raises_rpc_error(-22, "Inputs must not have scriptSigs and scriptWitnesses", node.converttopsbt,
                                signed.serialize().hex())
        assert_equal(node.converttopsbt(signed.serialize().hex(), True), created)

    def redundant_prev_transactions(self, node, caller_tx):
        """With every input a taproot spend, the full previous transactions are not kept."""
        created = node.createpsbt(self.inputs_of(self.coins["tr"][1]), self.outputs(1000))
        updated = node.utxoupdatepsbt(created, ["tr(%s)" % model.pubkey(self.tr_secret)[1:].hex()],
                                      [caller_tx.serialize().hex()])
        shown = node.decodepsbt(updated)["inputs"][0]
        assert "non_witness_utxo" not in shown
        assert_equal(shown["witness_utxo"]["scriptPubKey"]["hex"], self.scripts["tr"].hex())

    def pool_source(self, node):
        """An output of a pool transaction: its full transaction comes from the pool."""
        outpoint, value = self.coinbase(node)
        parent = spend_anyone_can_spend([outpoint], [(value - 10_000, self.scripts["wpkh"])])
        node.sendrawtransaction(parent.serialize().hex())
        created = node.createpsbt(self.inputs_of((COutPoint(parent.txid, 0), 0)), self.outputs(value - 20_000))
        updated = node.utxoupdatepsbt(created)
        assert_equal(node.decodepsbt(updated)["inputs"][0]["non_witness_utxo"]["txid"], parent.txid_hex)
        processed = node.descriptorprocesspsbt(updated, ["wpkh(%s)" % wif(self.secret[1])])
        assert_equal(processed["complete"], True)
        self.verify_signed(processed["hex"], [(None, value - 10_000)], ["wpkh"])
        child = node.sendrawtransaction(processed["hex"])
        node.generateblock(ANYONE_CAN_SPEND_ADDRESS, [parent.txid_hex, child])

    def utxo_set_source(self, node):
        """Without the index a confirmed witness output comes from the UTXO set; a key-hash output stays unknown."""
        self.restart_node(0, [])
        created = node.createpsbt(self.inputs_of(self.coins["pkh"][1], self.coins["wsh"][1]), self.outputs(1000))
        shown = node.decodepsbt(node.utxoupdatepsbt(created))["inputs"]
        assert_equal(shown[0], {})
        assert_equal((amount(shown[1]["witness_utxo"]["amount"]), shown[1]["witness_utxo"]["scriptPubKey"]["hex"]),
                     (self.coins["wsh"][1][1], self.scripts["wsh"].hex()))
        assert "non_witness_utxo" not in shown[1]


if __name__ == "__main__":
    PsbtTest().main()
