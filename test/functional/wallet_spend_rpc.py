#!/usr/bin/env python3
"""The wallet's funding, PSBT, general sending and fee-bump commands on a real vessarod, each result read
by Python's own transaction decoder, PSBT reader and signature models, and every fee recomputed here
with the exact ceiling of ruling 14:

- fundrawtransaction of a Python-built transaction: outputs kept in order, change where asked, added
  inputs the wallet's, "fee" = inputs - outputs, the explicit rate met; then signrawtransactionwithwallet
  under each signature-hash type, every signature verified by the models, "fee"/"feerate" recomputed,
  and "Missing amount for" a witness input listed in "prevtxs" without its amount;
- walletcreatefundedpsbt: previous outputs and key origins present, no signatures, the lock time at the
  tip or up to 99 below (unchanged when given); walletprocesspsbt signs it without finalizing, Python
  finalizes the partial signatures itself and checks them, that transaction is the wallet's own finalized
  one, and the pool takes it;
- send: the outcome table (committed or not, the keys of the reply), camelCase names refused;
- sendall: the swept total against Python's sum and fee, a fixed and a bare recipient, send_max leaving
  an uneconomic coin, and the two mends (an input given twice; the lock-time sequence for added inputs,
  the pool refusing the transaction until the chain passes its lock time);
- bumpfee and psbtbumpfee: same inputs, at least the relay increment more, "origfee"/"fee" recomputed,
  "replaced_by_txid"/"replaces_txid" in gettransaction, and the refusals for a transaction that does not signal replaceability;
- "ALL|UNIFIED": the per-input refusal while the fork is not scheduled, and the unified signatures (checked
  by the model) once it is."""

import hashlib
from decimal import Decimal

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS, witness_script_pubkey
from test_framework.messages import COIN, COutPoint, CTransaction, CTxIn, CTxOut, from_bytes, hash_from_hex, hash_hex
from test_framework.models import load
from test_framework.psbt import (IN_BIP32_DERIVATION, IN_FINAL_SCRIPTSIG, IN_FINAL_SCRIPTWITNESS, IN_NON_WITNESS_UTXO,
                                 IN_PARTIAL_SIG, IN_TAP_BIP32_DERIVATION, IN_TAP_KEY_SIG, IN_WITNESS_UTXO,
                                 assemble_from_partial_signatures, read_psbt, records)
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import (WALLET_NODE_ARGS, Funder, create_wallet, decode_transaction,
                                        script_of_address, check_input_signatures)

hd_wallet = load("hd_wallet")

RATE = 5  # qnt/vB for the explicit-rate calls
SEQUENCE_LOCKTIME = 0xfffffffe


def fee_for(vsize, rate_per_kvb):
    return -(-vsize * rate_per_kvb // 1000)


def vsize_of(tx):
    base = len(tx.serialize(with_witness=False))
    total = len(tx.serialize(with_witness=True))
    return -(-(base * 3 + total) // 4)


def _first(wallet, address):
    """The unsigned transaction of a funded PSBT with lock time 0 given."""
    return read_psbt(wallet.walletcreatefundedpsbt([], [{address: 1}], 0)["psbt"])[0]


def qnt(amount):
    return int(Decimal(amount) * COIN)


class WalletSpendTest(VessaroTestFramework):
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
        self.node = node
        self.funder = Funder(node)
        self.wallet = create_wallet(node, "w")
        for kind in ["legacy", "bech32", "p2sh-segwit", "bech32m"] * 3:
            self.funder.pay_to(self.wallet.getnewaddress("", kind), 2 * COIN)
        self.funder.confirm()
        self.payee = create_wallet(node, "payee")

        self.test_fund_and_sign()
        self.test_funded_psbt()
        self.test_send()
        self.test_sendall()
        self.test_bumpfee()
        self.test_unified()

    # -- helpers ----------------------------------------------------------------------------------

    def coins(self, wallet=None):
        """(txid, vout) -> (value, script) of the wallet's unspent outputs."""
        wallet = wallet or self.wallet
        return {(u["txid"], u["vout"]): (qnt(u["amount"]), bytes.fromhex(u["scriptPubKey"]))
                for u in wallet.listunspent(0)}

    def spent_of(self, tx, known):
        return [known[(hash_hex(i.prevout.hash), i.prevout.n)] for i in tx.vin]

    # -- fundrawtransaction and signrawtransactionwithwallet --------------------------------------

    def test_fund_and_sign(self):
        node, wallet = self.node, self.wallet
        known = self.coins()
        outputs = [CTxOut(30_000_000, script_of_address(self.payee.getnewaddress())),
                   CTxOut(12_345_678, script_of_address(self.payee.getnewaddress("", "bech32")))]
        raw = CTransaction(vout=outputs).serialize().hex()
        # Witness inputs only: the signer reports a fee only when every input's signature commits to
        # the amount it spends.
        funded = wallet.fundrawtransaction(raw, {"fee_rate": RATE, "changePosition": 1, "change_type": "bech32",
                                                 "segwit_inputs_only": True})
        tx = decode_transaction(funded["hex"])
        assert_equal(funded["changepos"], 1)
        assert_equal([(o.nValue, o.scriptPubKey) for o in (tx.vout[0], tx.vout[2])],
                     [(o.nValue, o.scriptPubKey) for o in outputs])
        spent = self.spent_of(tx, known)  # every added input is the wallet's
        assert all(len(script) != 25 for _, script in spent)
        fee = sum(v for v, _ in spent) - sum(o.nValue for o in tx.vout)
        assert_equal(qnt(funded["fee"]), fee)

        signed = wallet.signrawtransactionwithwallet(funded["hex"])
        assert signed["complete"]
        stx = decode_transaction(signed["hex"])
        # The funding estimate assumed maximum-size signatures: the rate holds for the signed size,
        # and the estimate exceeds it by at most a byte per signature.
        assert fee_for(vsize_of(stx), RATE * 1000) <= fee <= fee_for(vsize_of(stx) + len(stx.vin), RATE * 1000)
        assert_equal(qnt(signed["fee"]), fee)
        assert_equal(qnt(signed["feerate"]), fee * 1000 // vsize_of(stx))
        check_input_signatures(signed["hex"], spent)

        # Each signature-hash type: the hash-type byte and the signature under it.
        legacy = [k for k, (v, s) in known.items() if len(s) == 25][0]
        witness = [k for k, (v, s) in known.items() if len(s) == 22][0]
        for name, code in [("ALL", 1), ("NONE", 2), ("SINGLE", 3), ("ALL|ANYONECANPAY", 0x81),
                           ("NONE|ANYONECANPAY", 0x82), ("SINGLE|ANYONECANPAY", 0x83)]:
            mtx = CTransaction(vin=[], vout=[CTxOut(known[legacy][0] + known[witness][0] - 100_000,
                                                    script_of_address(ANYONE_CAN_SPEND_ADDRESS))])
            for txid, n in (legacy, witness):
                mtx.vin.append(self.txin(txid, n))
            mtx.vout.append(CTxOut(10_000, script_of_address(ANYONE_CAN_SPEND_ADDRESS)))
            result = wallet.signrawtransactionwithwallet(mtx.serialize().hex(), None, name)
            assert result["complete"], name
            stx = decode_transaction(result["hex"])
            assert_equal(stx.vin[0].scriptSig[1 + stx.vin[0].scriptSig[0] - 1], code)
            assert_equal(stx.vin[1].witness[0][-1], code)
            check_input_signatures(result["hex"], [known[legacy], known[witness]])

        # Taproot with DEFAULT: a 64-byte signature, no hash-type byte.
        taproot = [k for k, (v, s) in known.items() if s[:2] == b"\x51\x20"][0]
        mtx = CTransaction(vin=[self.txin(*taproot)],
                           vout=[CTxOut(known[taproot][0] - 50_000, script_of_address(ANYONE_CAN_SPEND_ADDRESS))])
        result = wallet.signrawtransactionwithwallet(mtx.serialize().hex(), None, "DEFAULT")
        assert_equal(len(decode_transaction(result["hex"]).vin[0].witness[0]), 64)
        check_input_signatures(result["hex"], [known[taproot]])

        # A witness input vouched for without its amount.
        mtx = CTransaction(vin=[self.txin(*witness)],
                           vout=[CTxOut(known[witness][0] - 50_000, script_of_address(ANYONE_CAN_SPEND_ADDRESS))])
        prevtxs = [{"txid": witness[0], "vout": witness[1], "scriptPubKey": known[witness][1].hex()}]
        assert_raises_rpc_error(-3, "Missing amount for", wallet.signrawtransactionwithwallet,
                                mtx.serialize().hex(), prevtxs)
        # An input nobody knows: listed, not complete, no fee.
        mtx.vin[0] = self.txin("ab" * 32, 0)
        result = wallet.signrawtransactionwithwallet(mtx.serialize().hex())
        assert not result["complete"] and "fee" not in result
        assert_equal(result["errors"][0]["error"], "Input not found or already spent")
        # An input of Python's own P2WSH script: solvable through "solving_data" or with a given weight.
        secret = 0x5eed
        pub = hd_wallet.pubkey(secret)
        witness_script = bytes([0x51, 33]) + pub + bytes([0x51, 0xae])
        external = self.funder.pay_to(witness_script_pubkey(0, hashlib.sha256(witness_script).digest()), COIN)
        self.funder.confirm()
        raw = CTransaction(vin=[self.txin(external.txid, external.vout)],
                           vout=[CTxOut(COIN // 2, script_of_address(self.payee.getnewaddress()))]).serialize().hex()
        assert_raises_rpc_error(-4, "Not solvable pre-selected input", wallet.fundrawtransaction, raw)
        checksum = load("descriptor_checksum")
        descriptor = "wsh(multi(1,%s))" % pub.hex()
        descriptor += "#" + checksum.checksum(descriptor)
        for options in [{"solving_data": {"scripts": [witness_script.hex()]}},
                        {"solving_data": {"descriptors": [descriptor]}},
                        {"input_weights": [{"txid": external.txid, "vout": external.vout, "weight": 4 * 41 + 1 + 80 * 1}]}]:
            options["fee_rate"] = RATE
            funded = decode_transaction(wallet.fundrawtransaction(raw, options)["hex"])
            assert_equal((hash_hex(funded.vin[0].prevout.hash), funded.vin[0].prevout.n), (external.txid, external.vout))
        assert_raises_rpc_error(-8, "Unable to parse descriptor", wallet.fundrawtransaction, raw,
                                {"solving_data": {"descriptors": ["wsh(multi(1,%s))" % pub.hex()]}})
        assert_raises_rpc_error(-22, "TX decode failed", wallet.fundrawtransaction, "00")
        assert_raises_rpc_error(-8, "TX must have at least one output", wallet.fundrawtransaction,
                                CTransaction().serialize().hex())

    def txin(self, txid, n):
        return CTxIn(COutPoint(hash_from_hex(txid), n), nSequence=0xfffffffd)

    # -- walletcreatefundedpsbt and walletprocesspsbt ---------------------------------------------

    def test_funded_psbt(self):
        node, wallet = self.node, self.wallet
        tip = node.getblockcount()
        address = self.payee.getnewaddress()
        created = wallet.walletcreatefundedpsbt([], [{address: 1}], None, {"fee_rate": RATE})
        tx_bytes, _, inputs, _ = read_psbt(created["psbt"])
        tx = from_bytes(CTransaction, tx_bytes, with_witness=False)
        assert tip - 99 <= tx.nLockTime <= tip, (tx.nLockTime, tip)
        spent = []
        for n, records_of_input in enumerate(inputs):
            full = records(records_of_input, IN_NON_WITNESS_UTXO)
            witness = records(records_of_input, IN_WITNESS_UTXO)
            assert full or witness, n
            if witness:
                out = from_bytes(CTxOut, witness[0][1])
            else:
                out = from_bytes(CTransaction, full[0][1]).vout[tx.vin[n].prevout.n]
            spent.append((out.nValue, out.scriptPubKey))
            assert records(records_of_input, IN_BIP32_DERIVATION) or records(records_of_input, IN_TAP_BIP32_DERIVATION)
            for kind in (IN_PARTIAL_SIG, IN_FINAL_SCRIPTSIG, IN_FINAL_SCRIPTWITNESS, IN_TAP_KEY_SIG):
                assert not records(records_of_input, kind), (n, kind)
        _, _, bare_inputs, _ = read_psbt(wallet.walletcreatefundedpsbt([], [{address: 1}], 0, {}, False)["psbt"])
        assert_equal(from_bytes(CTransaction, _first(wallet, address), with_witness=False).nLockTime, 0)
        assert all(not records(r, IN_BIP32_DERIVATION) and not records(r, IN_TAP_BIP32_DERIVATION)
                   for r in bare_inputs)

        # Signed but not finalized: Python checks each partial signature by finalizing the inputs itself,
        # and its transaction is the one the wallet finalizes.
        partial = wallet.walletprocesspsbt(created["psbt"], True, "DEFAULT", True, False)
        assert not partial["complete"] and "hex" not in partial
        _, _, signed_inputs, _ = read_psbt(partial["psbt"])
        assembled = assemble_from_partial_signatures(tx, signed_inputs, spent)
        check_input_signatures(assembled.serialize().hex(), spent)

        processed = wallet.walletprocesspsbt(created["psbt"])
        assert processed["complete"]
        final = decode_transaction(processed["hex"])
        assert_equal(final.txid_hex, node.sendrawtransaction(processed["hex"]))
        check_input_signatures(processed["hex"], spent)
        assert_equal(final.serialize().hex(), assembled.serialize().hex())
        assert_equal(qnt(created["fee"]), sum(v for v, _ in spent) - sum(o.nValue for o in final.vout))
        self.funder.confirm()

    # -- send -------------------------------------------------------------------------------------

    def test_send(self):
        node, wallet = self.node, self.wallet
        address = self.payee.getnewaddress()
        for options, committed, keys in [({}, True, ["txid", "complete"]),
                                         ({"add_to_wallet": False}, False, ["psbt", "txid", "hex", "complete"]),
                                         ({"psbt": True}, False, ["psbt", "txid", "hex", "complete"]),
                                         ({"psbt": True, "add_to_wallet": True}, False,
                                          ["psbt", "txid", "hex", "complete"])]:
            before = self.coins()
            result = wallet.send([{address: 0.5}], None, "unset", RATE, options)
            assert_equal(list(result.keys()), keys)
            assert result["complete"]
            assert_equal(result["txid"] in node.getrawmempool(), committed)
            if not committed:
                # Nothing stored: the coins stay unspent in the wallet.
                assert_equal(self.coins(), before)
                tx = decode_transaction(result["hex"])
                assert_equal(tx.txid_hex, result["txid"])
        for old, new in [("feeRate", "fee_rate (qnt/vB)"), ("changeAddress", "change_address"),
                         ("lockUnspents", "lock_unspents")]:
            assert_raises_rpc_error(-8, "Use %s instead of %s" % (new, old), wallet.send, [{address: 0.1}], None,
                                    "unset", None, {old: 1})
        assert_raises_rpc_error(-8, "Specify estimate_mode", wallet.send, [{address: 0.1}], 6)
        assert_raises_rpc_error(-8, "Pass the fee_rate either as an argument, or in the options object, but not both",
                                wallet.send, [{address: 0.1}], None, "unset", 1, {"fee_rate": 1})
        # Given inputs with a weight reach the funding; without add_inputs no other coin is added.
        coin, (value, _) = next(iter(self.coins().items()))
        result = wallet.send([{address: 0.1}], None, "unset", RATE,
                             {"inputs": [{"txid": coin[0], "vout": coin[1], "weight": 700}], "add_to_wallet": False})
        tx = decode_transaction(result["hex"])
        assert_equal([(hash_hex(i.prevout.hash), i.prevout.n) for i in tx.vin], [coin])
        assert_raises_rpc_error(-8, "Input weights should be specified in inputs rather than in options.",
                                wallet.send, [{address: 0.1}], None, "unset", RATE, {"input_weights": []})
        self.funder.confirm()

    # -- sendall ----------------------------------------------------------------------------------

    def test_sendall(self):
        node = self.node
        sweeper = create_wallet(node, "sweeper")
        for kind in ["legacy", "bech32", "bech32m"]:
            self.funder.pay_to(sweeper.getnewaddress("", kind), 1 * COIN)
        # An uneconomic coin at 10 qnt/vB: its input costs more than it holds.
        tiny = self.funder.pay_to(sweeper.getnewaddress("", "legacy"), 1_000)
        self.funder.confirm()
        target = self.payee.getnewaddress()
        fixed = self.payee.getnewaddress()

        # send_max leaves the tiny coin behind; Python's sum and fee.
        known = self.coins(sweeper)
        result = sweeper.sendall([{fixed: 0.25}, target], None, "unset", 10, {"send_max": True, "add_to_wallet": False})
        tx = decode_transaction(result["hex"])
        spent = self.spent_of(tx, known)
        assert (tiny.txid, tiny.vout) not in [(hash_hex(i.prevout.hash), i.prevout.n) for i in tx.vin]
        assert_equal(len(tx.vin), 3)
        total = sum(v for v, _ in spent)
        fee = total - sum(o.nValue for o in tx.vout)
        assert fee_for(vsize_of(tx), 10_000) <= fee <= fee_for(vsize_of(tx) + len(tx.vin), 10_000), fee
        assert_equal([(o.scriptPubKey, o.nValue) for o in tx.vout],
                     [(script_of_address(fixed), 25_000_000), (script_of_address(target), total - fee - 25_000_000)])
        check_input_signatures(result["hex"], spent)

        # Mend: an input named twice is refused, and nothing is stored.
        coin = (tiny.txid, tiny.vout)
        twice = [{"txid": coin[0], "vout": coin[1]}] * 2
        assert_raises_rpc_error(-8, "Input given twice. UTXO (%s:%d) is listed more than once." % coin,
                                sweeper.sendall, [target], None, "unset", 1, {"inputs": twice})
        assert_equal(self.coins(sweeper), known)

        # Mend: with a lock time and no replaceability, added inputs keep the lock time in force.
        lock = node.getblockcount() + 3
        result = sweeper.sendall([target], None, "unset", 2, {"replaceable": False, "locktime": lock, "psbt": True})
        tx = decode_transaction(result["hex"])
        assert_equal(tx.nLockTime, lock)
        assert_equal(len(tx.vin), 4)
        assert all(i.nSequence == SEQUENCE_LOCKTIME for i in tx.vin)
        assert_raises_rpc_error(-26, "non-final", node.sendrawtransaction, result["hex"])
        self.funder.confirm(lock - node.getblockcount())
        assert_equal(node.sendrawtransaction(result["hex"]), tx.txid_hex)
        self.funder.confirm()
        assert tx.txid_hex in node.getblock(node.getbestblockhash())["tx"]
        assert_raises_rpc_error(-6, "Total value of UTXO pool too low to pay for transaction. Try using lower feerate "
                                "or excluding uneconomic UTXOs with 'send_max' option.", sweeper.sendall, [target])

    # -- bumpfee and psbtbumpfee ------------------------------------------------------------------

    def test_bumpfee(self):
        node, wallet = self.node, self.wallet
        known = self.coins()
        address = self.payee.getnewaddress()
        txid = wallet.send([{address: 1}], None, "unset", 2)["txid"]
        original = decode_transaction(node.getrawtransaction(txid))
        spent = self.spent_of(original, known)
        old_fee = sum(v for v, _ in spent) - sum(o.nValue for o in original.vout)

        proposal = wallet.psbtbumpfee(txid)
        assert_equal(list(proposal.keys()), ["psbt", "origfee", "fee", "errors"])
        assert_equal(qnt(proposal["origfee"]), old_fee)
        assert_equal(txid in node.getrawmempool(), True)  # nothing changed

        bumped = wallet.bumpfee(txid, {"fee_rate": 4})
        assert_equal(list(bumped.keys()), ["txid", "origfee", "fee", "errors"])
        replacement = decode_transaction(node.getrawtransaction(bumped["txid"]))
        assert_equal(sorted((i.prevout.hash, i.prevout.n) for i in replacement.vin),
                     sorted((i.prevout.hash, i.prevout.n) for i in original.vin))
        new_fee = sum(v for v, _ in spent) - sum(o.nValue for o in replacement.vout)
        assert_equal((qnt(bumped["origfee"]), qnt(bumped["fee"])), (old_fee, new_fee))
        assert new_fee - old_fee >= fee_for(vsize_of(replacement), 1000)
        assert new_fee >= fee_for(vsize_of(replacement), 4000)
        assert txid not in node.getrawmempool() and bumped["txid"] in node.getrawmempool()
        # Both records name each other.
        assert_equal(wallet.gettransaction(txid)["replaced_by_txid"], bumped["txid"])
        assert_equal(wallet.gettransaction(bumped["txid"])["replaces_txid"], txid)
        assert "replaces_txid" not in wallet.gettransaction(txid)
        assert "replaced_by_txid" not in wallet.gettransaction(bumped["txid"])
        check_input_signatures(node.getrawtransaction(bumped["txid"]), spent)

        # The original change output named by its index is recycled: same script, lower value.
        change = [n for n, o in enumerate(replacement.vout) if o.scriptPubKey != script_of_address(address)][0]
        recycled = wallet.psbtbumpfee(bumped["txid"], {"original_change_index": change, "fee_rate": 8})
        rtx = from_bytes(CTransaction, read_psbt(recycled["psbt"])[0], with_witness=False)
        (new_change,) = [o for o in rtx.vout if o.scriptPubKey == replacement.vout[change].scriptPubKey]
        assert new_change.nValue < replacement.vout[change].nValue
        assert_equal(qnt(recycled["fee"]) - new_fee, replacement.vout[change].nValue - new_change.nValue)
        # New outputs for the replacement.
        again = wallet.psbtbumpfee(bumped["txid"], {"outputs": [{address: 0.9}], "fee_rate": 8})
        ptx = from_bytes(CTransaction, read_psbt(again["psbt"])[0], with_witness=False)
        # The old outputs are gone: the given one, and change for the rest.
        assert (script_of_address(address), 90_000_000) in [(o.scriptPubKey, o.nValue) for o in ptx.vout]
        assert_equal(len(ptx.vout), 2)
        assert all(o.nValue != 1 * COIN for o in ptx.vout)
        assert_raises_rpc_error(-8, "Invalid parameter, output argument cannot be an empty array",
                                wallet.bumpfee, bumped["txid"], {"outputs": []})

        # A transaction that does not signal replaceability.
        final = wallet.send([{address: 0.2}], None, "unset", 2, {"replaceable": False})["txid"]
        assert_raises_rpc_error(-4, "Transaction is not BIP 125 replaceable", wallet.bumpfee, final)
        assert_raises_rpc_error(-4, "Transaction is not BIP 125 replaceable", wallet.psbtbumpfee, final)
        result = wallet.psbtbumpfee(final, {"require_replacable": False, "fee_rate": 5})
        assert_equal(result["errors"], [])


    # -- the unified signature hash ---------------------------------------------------------------

    def unified_spend(self):
        """A transaction spending one legacy and one witness coin of the wallet, unsigned, with its coins."""
        known = self.coins()
        legacy = [k for k, (v, s) in known.items() if len(s) == 25][0]
        witness = [k for k, (v, s) in known.items() if len(s) == 22][0]
        tx = CTransaction(vin=[self.txin(*legacy), self.txin(*witness)],
                          vout=[CTxOut(known[legacy][0] + known[witness][0] - 100_000,
                                       script_of_address(ANYONE_CAN_SPEND_ADDRESS))])
        return tx.serialize().hex(), [known[legacy], known[witness]]

    def test_unified(self):
        # Coin selection in the earlier tests is random and may have spent every legacy coin: pay the wallet
        # one of each kind afresh.
        self.funder.pay_to(self.wallet.getnewaddress("", "legacy"), 2 * COIN)
        self.funder.pay_to(self.wallet.getnewaddress("", "bech32"), 2 * COIN)
        self.funder.confirm()
        # The fork is not scheduled on this regtest chain: every input says so and nothing is signed.
        raw, _ = self.unified_spend()
        result = self.wallet.signrawtransactionwithwallet(raw, None, "ALL|UNIFIED")
        assert not result["complete"]
        assert_equal({e["error"] for e in result["errors"]},
                     {"UNIFIED was asked for, but this signs the legacy message: either the fork is not scheduled "
                      "on this network, or -walletoldsigs is set"})
        # Scheduled above the tip: the wallet signs the unified hash, which the model checks.
        self.restart_node(0, WALLET_NODE_ARGS + ["-fallbackfee=0.0002", "-testactivationheight=blake2b@100000"])
        self.node = self.nodes[0]
        self.node.loadwallet("w")
        self.wallet = self.node.get_wallet_rpc("w")
        raw, spent = self.unified_spend()
        result = self.wallet.signrawtransactionwithwallet(raw, None, "ALL|UNIFIED")
        assert result["complete"], result
        tx = decode_transaction(result["hex"])
        assert tx.vin[0].scriptSig[1 + tx.vin[0].scriptSig[0] - 1] & 0x20
        check_input_signatures(result["hex"], spent)

if __name__ == "__main__":
    WalletSpendTest().main()
