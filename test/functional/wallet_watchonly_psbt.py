#!/usr/bin/env python3
"""A watch-only wallet and a second wallet that holds its keys, both made by importdescriptors from Python's
own BIP 32 master key, on a real vessarod:

- walletcreatefundedpsbt on the watch-only wallet: every input carries its previous output and the key
  origin Python derives (fingerprint and path lead to the input's own key, for the four output types), and
  no signature;
- walletprocesspsbt on the key-holding wallet: without finalizing, each partial signature is checked by
  Python's signature models on the transaction Python assembles from them; finalized, the "hex" is that same
  transaction and the pool takes it;
- send on the watch-only wallet answers an incomplete PSBT and stores nothing; the key-holding wallet
  completes it;
- a watch-only wallet that imported addr() of an address before the ranged descriptor that derives it
  (so the address's first key manager cannot solve it) funds a PSBT from that coin at the asked rate
  instead of failing with an internal-bug report."""

from test_framework.messages import COIN, CTransaction, CTxOut, from_bytes, hash_hex
from test_framework.models import load
from test_framework.psbt import (IN_BIP32_DERIVATION, IN_FINAL_SCRIPTSIG, IN_FINAL_SCRIPTWITNESS, IN_NON_WITNESS_UTXO,
                                 IN_PARTIAL_SIG, IN_TAP_BIP32_DERIVATION, IN_TAP_KEY_SIG, IN_WITNESS_UTXO,
                                 assemble_from_partial_signatures, compact_size_prefixed, read_psbt, records)
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet, decode_transaction, check_input_signatures

hd = load("hd_wallet")
checksum = load("descriptor_checksum")
H = hd.HARDENED

FORMS = (("legacy", "pkh(%s)", 44), ("p2sh-segwit", "sh(wpkh(%s))", 49), ("bech32", "wpkh(%s)", 84),
         ("bech32m", "tr(%s)", 86))
RATE = 3  # qnt/vB


def with_checksum(body):
    return body + "#" + checksum.checksum(body)


def path_of(value):
    """The key-origin value of a PSBT record: (fingerprint bytes, list of path steps)."""
    assert len(value) % 4 == 0 and len(value) >= 4
    return value[:4], [int.from_bytes(value[k:k + 4], "little") for k in range(4, len(value), 4)]


class WalletWatchOnlyPsbtTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")

    def setup_network(self):
        self.add_nodes(1)
        self.start_node(0, WALLET_NODE_ARGS + ["-fallbackfee=0.0002"])

    def descriptors(self, private):
        out = []
        for _, form, purpose in FORMS:
            account = self.master.path([purpose | H, 1 | H, 0 | H])
            for internal in (0, 1):
                if private:
                    key = "%s/%dh/1h/0h/%d/*" % (self.master.xprv("regtest"), purpose, internal)
                else:
                    key = "[%s/%dh/1h/0h]%s/%d/*" % (self.fingerprint.hex(), purpose, account.xpub("regtest"), internal)
                out.append({"desc": with_checksum(form % key), "timestamp": "now", "active": True,
                            "internal": bool(internal), "range": [0, 20]})
        return out

    def run_test(self):
        node = self.nodes[0]
        self.node = node
        self.funder = Funder(node)
        self.master = hd.ExtKey.from_seed(bytes(range(7, 39)))
        self.fingerprint = self.master.fingerprint()

        self.watch = create_wallet(node, "watch", disable_private_keys=True)
        self.keys = create_wallet(node, "keys", blank=True)
        for wallet, private in ((self.watch, False), (self.keys, True)):
            assert all(r["success"] for r in wallet.importdescriptors(self.descriptors(private)))
        # Python's own receiving addresses, two of each kind, paid by Python.
        for kind, _, purpose in FORMS:
            account = self.master.path([purpose | H, 1 | H, 0 | H, 0])
            for i in range(2):
                address = hd.address(kind, account.derive(i).pub())
                assert_equal(self.watch.getaddressinfo(address)["ismine"], True)
                self.funder.pay_to(address, COIN)
        self.funder.confirm()
        self.payee = create_wallet(node, "payee")

        self.test_funded_psbt()
        self.test_send()
        self.test_overlapping_import()

    def coins(self):
        return {(u["txid"], u["vout"]): (int(u["amount"] * COIN), bytes.fromhex(u["scriptPubKey"]))
                for u in self.watch.listunspent(0)}

    def check_origins(self, records_of_input, script):
        """The input's key origin leads from Python's master to the key its script pays."""
        if script[:2] == b"\x51\x20":
            ((xonly, value),) = records(records_of_input, IN_TAP_BIP32_DERIVATION)
            n, rest = compact_size_prefixed(value)
            assert_equal(n, 0)  # key path only
            fingerprint, steps = path_of(rest)
            key = self.master.path(steps)
            assert_equal(key.pub()[1:], xonly)
            assert_equal(hd.taproot_output(key.pub()), script[2:])
        else:
            ((pub, value),) = records(records_of_input, IN_BIP32_DERIVATION)
            fingerprint, steps = path_of(value)
            key = self.master.path(steps)
            assert_equal(key.pub(), pub)
            h = hd.hash160(pub)
            assert h in script or hd.hash160(b"\x00\x14" + h) in script, script.hex()
        assert_equal(fingerprint, self.fingerprint)
        assert_equal(steps[:3], [steps[0], 1 | H, 0 | H])
        assert steps[0] in [(p | H) for _, _, p in FORMS] and steps[3] in (0, 1), steps

    def spent_of(self, tx, inputs):
        spent = []
        for n, recs in enumerate(inputs):
            witness = records(recs, IN_WITNESS_UTXO)
            full = records(recs, IN_NON_WITNESS_UTXO)
            assert witness or full, n
            if witness:
                out = from_bytes(CTxOut, witness[0][1])
            else:
                out = from_bytes(CTransaction, full[0][1]).vout[tx.vin[n].prevout.n]
            spent.append((out.nValue, out.scriptPubKey))
        return spent

    def test_funded_psbt(self):
        node = self.node
        known = self.coins()
        # Enough to need inputs of several kinds.
        created = self.watch.walletcreatefundedpsbt([], [{self.payee.getnewaddress(): 5.5}], None,
                                                    {"fee_rate": RATE})
        tx_bytes, _, inputs, _ = read_psbt(created["psbt"])
        tx = from_bytes(CTransaction, tx_bytes, with_witness=False)
        spent = self.spent_of(tx, inputs)
        assert_equal(spent, [known[(hash_hex(i.prevout.hash), i.prevout.n)] for i in tx.vin])
        assert len({len(s) for _, s in spent}) >= 2, spent
        for recs, (_, script) in zip(inputs, spent):
            self.check_origins(recs, script)
            for kind in (IN_PARTIAL_SIG, IN_FINAL_SCRIPTSIG, IN_FINAL_SCRIPTWITNESS, IN_TAP_KEY_SIG):
                assert not records(recs, kind), kind

        # The key-holding wallet signs without finalizing: Python assembles the network transaction from
        # the partial signatures alone and its models verify each one.
        partial = self.keys.walletprocesspsbt(created["psbt"], True, "DEFAULT", True, False)
        assert not partial["complete"] and "hex" not in partial
        _, _, signed_inputs, _ = read_psbt(partial["psbt"])
        assembled = assemble_from_partial_signatures(tx, signed_inputs, spent)
        check_input_signatures(assembled.serialize().hex(), spent)

        processed = self.keys.walletprocesspsbt(created["psbt"])
        assert processed["complete"]
        assert_equal(processed["hex"], assembled.serialize().hex())
        assert_equal(node.testmempoolaccept([processed["hex"]])[0]["allowed"], True)
        assert_equal(node.sendrawtransaction(processed["hex"]), decode_transaction(processed["hex"]).txid_hex)
        assert_equal(int(created["fee"] * COIN), sum(v for v, _ in spent) - sum(o.nValue for o in tx.vout))
        self.funder.confirm()

    def test_send(self):
        node = self.node
        before = self.coins()
        result = self.watch.send([{self.payee.getnewaddress(): 1.5}], None, "unset", RATE)
        assert_equal(list(result.keys()), ["psbt", "complete"])
        assert not result["complete"]
        # Nothing stored or sent: the coins stay unspent.
        assert_equal(self.coins(), before)
        assert_equal(node.getrawmempool(), [])
        tx = from_bytes(CTransaction, read_psbt(result["psbt"])[0], with_witness=False)
        assert all((hash_hex(i.prevout.hash), i.prevout.n) in before for i in tx.vin)
        processed = self.keys.walletprocesspsbt(result["psbt"])
        assert processed["complete"]
        check_input_signatures(processed["hex"], [before[(hash_hex(i.prevout.hash), i.prevout.n)] for i in tx.vin])
        node.sendrawtransaction(processed["hex"])
        self.funder.confirm()

    def test_overlapping_import(self):
        node = self.node
        master = hd.ExtKey.from_seed(bytes(range(100, 132)))
        fingerprint = master.fingerprint().hex()
        account = master.path([84 | H, 1 | H, 0 | H])
        address = hd.address("bech32", account.path([0, 7]).pub())
        overlap = create_wallet(node, "overlap", disable_private_keys=True)
        assert_equal(overlap.importdescriptors([{"desc": with_checksum("addr(%s)" % address), "timestamp": "now"}]),
                     [{"success": True}])
        ranged = [{"desc": with_checksum("wpkh([%s/84h/1h/0h]%s/%d/*)" % (fingerprint, account.xpub("regtest"), i)),
                   "timestamp": "now", "active": True, "internal": bool(i), "range": [0, 20]} for i in (0, 1)]
        assert_equal(overlap.importdescriptors(ranged), [{"success": True}] * 2)
        paid = self.funder.pay_to(address, COIN)
        self.funder.confirm()
        for create in (lambda to: overlap.walletcreatefundedpsbt([], to, None, {"fee_rate": RATE}),
                       lambda to: overlap.send(to, None, "unset", RATE)):
            result = create([{self.payee.getnewaddress(): 0.5}])
            tx = from_bytes(CTransaction, read_psbt(result["psbt"])[0], with_witness=False)
            assert_equal([(hash_hex(i.prevout.hash), i.prevout.n) for i in tx.vin], [(paid.txid, paid.vout)])
            # The fee covers the largest signed form: marker and flag, then one witness of a 73-byte
            # signature and a 33-byte key.
            weight = 4 * len(tx.serialize(False)) + 2 + 1 + (1 + 73) + (1 + 33)
            fee = COIN - sum(o.nValue for o in tx.vout)
            assert fee >= RATE * ((weight + 3) // 4), (fee, weight)

if __name__ == "__main__":
    WalletWatchOnlyPsbtTest().main()
