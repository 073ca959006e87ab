#!/usr/bin/env python3
"""send and bumpfee of an external-signer wallet on a real vessarod, with the Python signer program
(test/functional/data/fake_signer.py, keys from the BIP 32 model) as its device: the payment and its
replacement are signed by the device through the PSBT path, every signature is verified by Python's
models, the fees are Python's sums, the pool takes both and gettransaction links them; with the device
refusing, send fails with "External signer failed to sign" and bumpfee with "Transaction incomplete. Try
psbtbumpfee instead.", nothing stored; psbtbumpfee still answers the unsigned replacement. With the
unified signature hash scheduled, send and walletprocesspsbt carry the signer's warning under "warnings"."""


from test_framework.messages import COIN, CTransaction, from_bytes, hash_hex
from test_framework.models import load
from test_framework.psbt import read_psbt
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import (WALLET_NODE_ARGS, SwitchableSigner, Funder, check_input_signatures,
                                        create_wallet, decode_transaction)

hd = load("hd_wallet")
H = hd.HARDENED

def vsize_of(tx):
    base = len(tx.serialize(with_witness=False))
    total = len(tx.serialize(with_witness=True))
    return -(-(base * 3 + total) // 4)

UNIFIED_WARNING = ("External signer cannot produce an opt-in signature. Signing under the legacy rules, so this "
                   "transaction carries no replay protection.")

class WalletSignerSpendTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")

    def setup_network(self):
        # The device's answer is chosen through a file next to a wrapper, so one node serves every case.
        self.add_nodes(1)
        node = self.nodes[0]
        self.fake_signer = SwitchableSigner(node.datadir, "FAKE_SIGNER_SIGN", "sign_mode")
        self.start_node(0, WALLET_NODE_ARGS + ["-fallbackfee=0.0002", self.fake_signer.option])

    def set_mode(self, mode):
        self.fake_signer.set_mode(mode)

    def run_test(self):
        node = self.nodes[0]
        self.node = node
        funder = Funder(node)
        self.funder = funder
        self.signer = create_wallet(node, "hww", disable_private_keys=True, external_signer=True)
        master = hd.ExtKey.from_seed(bytes(range(101, 133)))
        # The device signs the three ECDSA kinds; the addresses are the device's, derived by the model.
        self.known = {}
        for kind, purpose in (("bech32", 84), ("p2sh-segwit", 49), ("legacy", 44)):
            address = self.signer.getnewaddress("", kind)
            key = master.path([purpose | H, 1 | H, 0 | H, 0, 0])
            assert_equal(address, hd.address(kind, key.pub()))
            out = funder.pay_to(address, COIN)
            self.known[(out.txid, out.vout)] = (out.value, out.script)
        funder.confirm()
        self.payee = create_wallet(node, "payee")

        self.test_send_and_bump()
        self.test_device_refuses()
        self.test_unified_warning()

    def spent_of(self, tx):
        return [self.known[(hash_hex(i.prevout.hash), i.prevout.n)] for i in tx.vin]

    def check_signed(self, hex_text):
        tx = decode_transaction(hex_text)
        spent = self.spent_of(tx)
        check_input_signatures(hex_text, spent)
        return tx, sum(v for v, _ in spent) - sum(o.nValue for o in tx.vout)

    def remember_outputs(self, tx):
        for n, out in enumerate(tx.vout):
            self.known[(tx.txid_hex, n)] = (out.nValue, out.scriptPubKey)

    def test_send_and_bump(self):
        node, signer = self.node, self.signer
        address = self.payee.getnewaddress()
        # Enough to spend coins of more than one kind.
        result = signer.send([{address: 1.5}], None, "unset", 2, {"change_type": "bech32"})
        assert_equal(list(result.keys()), ["txid", "complete"])
        assert result["complete"]
        assert result["txid"] in node.getrawmempool()
        original, old_fee = self.check_signed(node.getrawtransaction(result["txid"]))
        assert len(original.vin) >= 2
        assert old_fee >= -(-vsize_of(original) * 2000 // 1000)
        assert_equal(-signer.gettransaction(result["txid"])["fee"] * COIN, old_fee)

        bumped = signer.bumpfee(result["txid"], {"fee_rate": 6})
        assert_equal(bumped["errors"], [])
        replacement, new_fee = self.check_signed(node.getrawtransaction(bumped["txid"]))
        assert_equal(sorted((i.prevout.hash, i.prevout.n) for i in replacement.vin),
                     sorted((i.prevout.hash, i.prevout.n) for i in original.vin))
        assert_equal((int(bumped["origfee"] * COIN), int(bumped["fee"] * COIN)), (old_fee, new_fee))
        assert new_fee >= -(-vsize_of(replacement) * 6000 // 1000)
        assert new_fee - old_fee >= -(-vsize_of(replacement) * 1000 // 1000)
        mempool = node.getrawmempool()
        assert bumped["txid"] in mempool and result["txid"] not in mempool
        assert_equal(signer.gettransaction(result["txid"])["replaced_by_txid"], bumped["txid"])
        assert_equal(signer.gettransaction(bumped["txid"])["replaces_txid"], result["txid"])
        self.funder.confirm()
        assert bumped["txid"] in node.getblock(node.getbestblockhash())["tx"]
        self.remember_outputs(replacement)

    def test_device_refuses(self):
        node, signer = self.node, self.signer
        address = self.payee.getnewaddress()
        txid = signer.send([{address: 0.2}], None, "unset", 2, {"change_type": "bech32"})["txid"]
        self.remember_outputs(decode_transaction(node.getrawtransaction(txid)))
        before = signer.listunspent(0)
        transactions = len(signer.listtransactions("*", 1000))

        self.set_mode("error")
        assert_raises_rpc_error(-25, "External signer failed to sign", signer.send, [{address: 0.1}], None,
                                "unset", 2)
        assert_raises_rpc_error(-4, "Transaction incomplete. Try psbtbumpfee instead.", signer.bumpfee, txid,
                                {"fee_rate": 6})
        # Nothing stored, nothing replaced.
        assert_equal(signer.listunspent(0), before)
        assert_equal(len(signer.listtransactions("*", 1000)), transactions)
        assert_equal(node.getrawmempool(), [txid])
        # The unsigned replacement needs no device.
        proposal = signer.psbtbumpfee(txid, {"fee_rate": 6})
        tx = from_bytes(CTransaction, read_psbt(proposal["psbt"])[0], with_witness=False)
        assert all(not i.scriptSig for i in tx.vin)
        self.set_mode("ok")
        self.funder.confirm()

    def test_unified_warning(self):
        """With the unified signature hash scheduled, the device still signs the legacy message: send and
        walletprocesspsbt succeed and say so under "warnings"."""
        self.restart_node(0, WALLET_NODE_ARGS + ["-fallbackfee=0.0002", self.fake_signer.option,
                                                 "-testactivationheight=blake2b@100000"])
        node = self.nodes[0]
        node.loadwallet("hww")
        node.loadwallet("payee")
        signer = node.get_wallet_rpc("hww")
        address = node.get_wallet_rpc("payee").getnewaddress()
        result = signer.send([{address: 0.1}], None, "unset", 2, {"change_type": "bech32"})
        assert_equal(result["warnings"], [UNIFIED_WARNING])
        assert_equal(result["complete"], True)
        assert result["txid"] in node.getrawmempool()
        psbt = signer.walletcreatefundedpsbt([], [{address: 0.1}], 0, {"change_type": "bech32"})["psbt"]
        processed = signer.walletprocesspsbt(psbt)
        assert_equal(list(processed), ["psbt", "complete", "warnings", "hex"])
        assert_equal((processed["complete"], processed["warnings"]), (True, [UNIFIED_WARNING]))


if __name__ == "__main__":
    WalletSignerSpendTest().main()
