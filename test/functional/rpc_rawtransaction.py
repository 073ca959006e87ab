#!/usr/bin/env python3
"""The raw transaction commands on a node started from the cached chain, checked against Python's own
serialization, decoding and signature hashes: createrawtransaction bytes, decoderawtransaction and
decodescript members, signrawtransactionwithkey over pay-to-key-hash, nested and native witness key hash,
and a 2-of-3 witness multisig merged by combinerawtransaction, with every signature
verified in Python (legacy and BIP 143 hashes here, the unified hash on a node that schedules the fork),
the fee arithmetic, mining of the signed transactions, and getrawtransaction from the memory pool, a block,
a block stored on a side branch but never connected, and the transaction index."""

import random

from test_framework.blocktools import (ANYONE_CAN_SPEND_ADDRESS, ANYONE_CAN_SPEND_SPK, create_block, solve,
                                       spend_anyone_can_spend)
from test_framework.cache import CACHE_HEIGHT, coinbase_coin
from test_framework.messages import COutPoint, CTransaction, CTxIn, CTxOut, hash_from_hex
from test_framework.models import load
from test_framework.sigcheck import ecdsa_verify, hash160, read_pushes, taproot_output_key
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, wait_until

model = load("tx_editor")
sighash = load("unified_sighash")
key_io = load("key_io")

COIN = 100_000_000
GENESIS_MERKLE_ROOT_TXID_ERROR = ("The genesis block coinbase is not considered an ordinary transaction and cannot be "
                                  "retrieved")
UNIFIED_REFUSAL = ("UNIFIED was asked for, but this signs the legacy message: either the fork is not scheduled on "
                   "this network, or -walletoldsigs is set")
SIGHASHES = (("ALL", 0x01), ("NONE", 0x02), ("SINGLE", 0x03), ("ALL|ANYONECANPAY", 0x81),
             ("NONE|ANYONECANPAY", 0x82), ("SINGLE|ANYONECANPAY", 0x83))


def amount(value):
    """A node amount (JSON number with eight decimals) in quintars."""
    return int(round(float(value) * COIN))


def address(kind, payload, version=None):
    return key_io.address("regtest", kind, payload, version)


class Keys:
    """Five keys known to the test: four for ECDSA outputs and one for the taproot output."""

    def __init__(self):
        self.secret = {n: n + 10 for n in range(1, 5)}
        self.pub = {n: model.pubkey(s) for n, s in self.secret.items()}
        self.wif = {n: key_io.wif("regtest", s.to_bytes(32, "big"), True) for n, s in self.secret.items()}
        self.tr_secret = 99
        self.tr_wif = key_io.wif("regtest", self.tr_secret.to_bytes(32, "big"), True)
        self.tr_output_key, _ = taproot_output_key(self.tr_secret)
        self.multisig = model.multisig(2, [self.pub[1], self.pub[2], self.pub[3]])

    def scripts(self):
        """The output kinds this test spends: (name, output script)."""
        return [
            ("pkh", model.p2pkh(hash160(self.pub[1]))),
            ("sh_wpkh", model.p2sh(model.p2wpkh(self.pub[2]))),
            ("wpkh", model.p2wpkh(self.pub[3])),
            ("wsh_multisig", model.p2wsh(self.multisig)),
        ]


class RawTransactionTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.setup_clean_chain = False
        # The second node schedules the signature-hash fork far beyond its chain: it signs with the unified hash.
        self.extra_args = [[], ["-testactivationheight=blake2b@100000"]]

    def run_test(self):
        self.rng = random.Random(20261218)
        self.keys = Keys()
        node = self.nodes[0]
        assert_equal(node.getblockcount(), CACHE_HEIGHT)
        self.next_coinbase = 1
        self.help_texts(node)
        self.construction(node)
        self.decoding(node)
        self.decode_scripts(node)
        funded = self.fund(node)
        self.sign_and_mine(node, funded)
        self.unified_signing(funded)
        self.fetching(node)

    def help_texts(self, node):
        """The submitting commands' limits name the currency in their help."""
        fee = ("Reject transactions whose fee rate is higher than the specified value, expressed in VSR/kvB.\n"
               "Fee rates larger than 1VSR/kvB are rejected.\nSet to 0 to accept any fee rate.")
        burn = ("Reject transactions with provably unspendable outputs (e.g. 'datacarrier' outputs that use the "
                "OP_RETURN opcode) greater than the specified value, expressed in VSR.\nIf burning funds through "
                "unspendable outputs is desired, increase this value.\nThis check is based on heuristics and does "
                "not guarantee spendability of outputs.")
        for command, texts in (("sendrawtransaction", (fee, burn)), ("testmempoolaccept", (fee,)),
                               ("submitpackage", (fee, burn))):
            # Continuation lines of an argument's description are indented in the help.
            flat = " ".join(node.help(command).split())
            for text in texts:
                assert " ".join(text.split()) in flat, (command, text)

    # Helpers.

    def coinbase_outpoint(self, node):
        """The next mature cached coinbase: (outpoint, value)."""
        self.next_coinbase += 1
        return coinbase_coin(node, self.next_coinbase - 1)

    def mine(self, node, txs):
        return node.generateblock(ANYONE_CAN_SPEND_ADDRESS,
                                  [tx if isinstance(tx, str) else tx.serialize().hex() for tx in txs])["hash"]

    # createrawtransaction and createpsbt.

    def construction(self, node):
        txid = "%064x" % self.rng.getrandbits(256)
        addr_w = address("v", hash160(self.keys.pub[1]), 0)
        addr_p = address("pkh", hash160(self.keys.pub[2]))
        spk_w, spk_p = model.p2wpkh(self.keys.pub[1]), model.p2pkh(hash160(self.keys.pub[2]))
        # The default sequence of each input by "replaceable" and "locktime".
        for replaceable, locktime, sequence in ((None, 0, 0xfffffffd), (True, 7, 0xfffffffd), (False, 0, 0xffffffff),
                                                (False, 500000, 0xfffffffe)):
            args = [[{"txid": txid, "vout": 3}, {"txid": txid, "vout": 111111, "sequence": 5}],
                    [{addr_w: 1.5}, {addr_p: "0.00000001"}, {"data": "ab" * 80}], locktime]
            if replaceable is not None:
                args.append(replaceable)
            hex_tx = node.createrawtransaction(*args)
            expected = model.ser_tx(2, [(model.outpoint_hash(txid), 3, b"", sequence),
                                        (model.outpoint_hash(txid), 111111, b"", 5)],
                                    [(150_000_000, spk_w), (1, spk_p), (0, model.nulldata(b"\xab" * 80))], locktime)
            assert_equal(hex_tx, expected.hex())
            # createpsbt builds the same transaction inside a PSBT with empty records.
            psbt = PsbtView(node.createpsbt(*args))
            assert_equal(psbt.unsigned_tx, expected)
            assert_equal((psbt.inputs, psbt.outputs), ([[]] * 2, [[]] * 3))
        # The object form and the array form of the outputs give one transaction.
        assert_equal(node.createrawtransaction([], {addr_w: 0.1, "data": "00"}),
                     node.createrawtransaction([], [{addr_w: 0.1}, {"data": "00"}]))
        assert_raises_rpc_error(-8, "Invalid parameter combination: Sequence number(s) contradict replaceable option",
                                node.createrawtransaction, [{"txid": txid, "vout": 0, "sequence": 0xfffffffe}], [], 0, True)
        assert_raises_rpc_error(-8, "Invalid parameter, duplicated address: " + addr_w, node.createrawtransaction,
                                [], [{addr_w: 1}, {addr_w: 2}])
        assert_raises_rpc_error(-8, "Invalid parameter, locktime out of range", node.createrawtransaction, [], [],
                                4294967296)

    # decoderawtransaction.

    def random_tx(self, with_witness):
        tx = CTransaction(version=self.rng.choice([1, 2, 3]), nLockTime=self.rng.getrandbits(32))
        for _ in range(self.rng.randint(1, 3)):
            witness = ([self.rng.randbytes(self.rng.randint(0, 40)) for _ in range(self.rng.randint(1, 3))]
                       if with_witness else [])
            tx.vin.append(CTxIn(COutPoint(self.rng.randbytes(32), self.rng.getrandbits(32)),
                                model.push(self.rng.randbytes(self.rng.randint(1, 30))), self.rng.getrandbits(32), witness))
        for _ in range(self.rng.randint(1, 3)):
            tx.vout.append(CTxOut(self.rng.randint(0, 21_000_000 * COIN), model.p2wpkh(self.keys.pub[1])))
        return tx

    def check_decoded(self, decoded, tx):
        assert_equal(decoded["txid"], tx.txid_hex)
        assert_equal(decoded["hash"], tx.wtxid_hex)
        assert_equal((decoded["version"], decoded["locktime"]), (tx.version, tx.nLockTime))
        assert_equal((decoded["size"], decoded["weight"], decoded["vsize"]),
                     (len(tx.serialize()), tx.weight(), tx.vsize()))
        assert_equal(len(decoded["vin"]), len(tx.vin))
        for d, txin in zip(decoded["vin"], tx.vin):
            assert_equal((d["txid"], d["vout"], d["sequence"]), (txin.prevout.hash[::-1].hex(), txin.prevout.n,
                                                                 txin.nSequence))
            assert_equal(d["scriptSig"]["hex"], txin.scriptSig.hex())
            assert_equal(d.get("txinwitness", []), [item.hex() for item in txin.witness])
        for n, (d, txout) in enumerate(zip(decoded["vout"], tx.vout)):
            assert_equal((amount(d["value"]), d["n"], d["scriptPubKey"]["hex"]), (txout.nValue, n, txout.scriptPubKey.hex()))
            assert_equal(d["scriptPubKey"]["address"], address("v", hash160(self.keys.pub[1]), 0))
        for member in ("hex", "blockhash", "confirmations", "fee"):
            assert member not in decoded

    def decoding(self, node):
        for with_witness in (False, True, False, True):
            tx = self.random_tx(with_witness)
            hex_tx = tx.serialize().hex()
            self.check_decoded(node.decoderawtransaction(hex_tx), tx)
            if with_witness:
                self.check_decoded(node.decoderawtransaction(hex_tx, True), tx)
                assert_raises_rpc_error(-22, "TX decode failed", node.decoderawtransaction, hex_tx, False)
            else:
                self.check_decoded(node.decoderawtransaction(hex_tx, False), tx)
        # A transaction without inputs reads both ways: the flag chooses.
        empty = CTransaction(vout=[CTxOut(1, model.p2wpkh(self.keys.pub[1]))])
        self.check_decoded(node.decoderawtransaction(empty.serialize().hex(), False), empty)
        assert_raises_rpc_error(-22, "TX decode failed", node.decoderawtransaction, empty.serialize().hex(), True)
        for bad in ("", "0", "zz", empty.serialize().hex() + "00"):
            assert_raises_rpc_error(-22, "TX decode failed", node.decoderawtransaction, bad)

    # decodescript.

    def decode_scripts(self, node):
        k1, k1_full = self.keys.pub[1], model.pubkey(self.keys.secret[1], compressed=False)
        p2sh_addr = lambda s: address("sh", hash160(s))  # noqa: E731
        wsh = lambda s: model.p2wsh(s)  # noqa: E731
        cases = [
            # script, type, has address, p2sh shown, witness script of "segwit" (None: no "segwit")
            (b"", "nonstandard", False, True, wsh(b"")),
            (model.p2pk(k1), "pubkey", False, True, model.p2wpkh(k1)),
            (model.p2pk(k1_full), "pubkey", False, True, None),
            (model.p2pkh(hash160(k1)), "pubkeyhash", True, True, model.p2wpkh(k1)),
            (model.multisig(1, [k1, self.keys.pub[2]]), "multisig", False, True,
             wsh(model.multisig(1, [k1, self.keys.pub[2]]))),
            (model.multisig(1, [k1, k1_full]), "multisig", False, True, None),
            (model.p2wpkh(k1), "witness_v0_keyhash", True, True, None),
            (model.p2sh(b"\x51"), "scripthash", True, False, None),
            (bytes([0x51, 0x20]) + self.keys.tr_output_key, "witness_v1_taproot", True, False, None),
            (model.nulldata(b"\x01\x02"), "nulldata", False, False, None),
            (bytes([0x6a, 0x61]), "nonstandard", False, False, None),
            (bytes([0x50]), "nonstandard", False, False, None),
            (bytes([0xba]), "nonstandard", False, False, None),
            (model.push(b"\x00" * 521), "nonstandard", False, False, None),
        ]
        for script, kind, has_address, wrapped, segwit in cases:
            r = node.decodescript(script.hex())
            assert_equal(r["type"], kind)
            assert_equal("address" in r, has_address)
            assert_equal(r.get("p2sh"), p2sh_addr(script) if wrapped else None)
            if segwit is None:
                assert "segwit" not in r
                continue
            s = r["segwit"]
            assert_equal(s["hex"], segwit.hex())
            assert_equal(s["address"], address("v", segwit[2:], 0))
            assert_equal(s["p2sh-segwit"], p2sh_addr(segwit))
            assert_equal(list(s), ["asm", "desc", "hex", "address", "type", "p2sh-segwit"])
        assert_raises_rpc_error(-8, "argument must be hexadecimal string (not 'abc')", node.decodescript, "abc")

    # Signing with keys.

    def fund(self, node):
        """Outputs of each kind this test spends, eight of each, mined: {kind: [(outpoint, value, script)]}."""
        outpoint, value = self.coinbase_outpoint(node)
        kinds = self.keys.scripts()
        per_output = (value - 100_000) // (8 * len(kinds) + 1)
        outputs = [(per_output, script) for _, script in kinds for _ in range(8)]
        tx = spend_anyone_can_spend([outpoint], outputs)
        tx.vout.append(CTxOut(value - per_output * len(outputs) - 100_000, ANYONE_CAN_SPEND_SPK))
        self.mine(node, [tx])
        funded = {}
        for n, (kind, script) in enumerate(s for s in kinds for _ in range(8)):
            funded.setdefault(kind, []).append((COutPoint(tx.txid, n), per_output, script))
        return funded

    def prevtx(self, coin, **extra):
        outpoint, value, script = coin
        entry = {"txid": outpoint.hash[::-1].hex(), "vout": outpoint.n, "scriptPubKey": script.hex(),
                 "amount": value / COIN}
        if self.kind_of(script) == "sh_wpkh":
            # The key store holds keys and the scripts given here only: a nested output needs its redeem script.
            entry["redeemScript"] = model.p2wpkh(self.keys.pub[2]).hex()
        entry.update(extra)
        return entry

    def spending_tx(self, node, coins, n_outputs, fee):
        total = sum(c[1] for c in coins)
        each = (total - fee) // n_outputs
        outs = [{address("v", hash160(self.keys.pub[4]), 0): each / COIN}] + [
            {address("pkh", hash160(self.keys.pub[n % 3 + 1])): each / COIN} for n in range(1, n_outputs)]
        hex_tx = node.createrawtransaction([{"txid": c[0].hash[::-1].hex(), "vout": c[0].n} for c in coins], outs)
        return hex_tx, total - each * n_outputs

    def verify_input(self, tx, i, coins, ht, unified):
        """Checks the signature of input i in Python; coins are (outpoint, value, script) per input."""
        spent = [(c[1], c[2]) for c in coins]
        kind = self.kind_of(coins[i][2])
        txin = tx.vin[i]
        if kind == "pkh":
            sig, key = read_pushes(txin[1])
            code = coins[i][2]
        else:
            sig, key = txin[3]
            code = model.p2pkh(hash160(key))
            if kind == "sh_wpkh":
                assert_equal(txin[1], model.push(model.p2wpkh(key)))
        assert_equal(sig[-1], ht)
        if unified:
            digest = sighash.sighash_unified(tx, i, spent, ht, sighash.BASE if kind == "pkh" else sighash.WITNESS_V0,
                                             code=code)
        elif kind == "pkh":
            digest = sighash.sighash_legacy(tx, i, code, ht)
        else:
            digest = sighash.sighash_v0(tx, i, code, coins[i][1], ht)
        assert ecdsa_verify(key, digest, sig[:-1])

    def kind_of(self, script):
        return next(kind for kind, s in self.keys.scripts() if s == script)

    def sign_and_mine(self, node, funded):
        keys = [self.keys.wif[n] for n in (1, 2, 3)]
        # One transaction spending each single-key kind, four outputs so that SINGLE has one per input.
        for round_no, (name, ht) in enumerate(SIGHASHES):
            coins = [funded[kind][round_no] for kind in ("pkh", "sh_wpkh", "wpkh")]
            hex_tx, _ = self.spending_tx(node, coins, 4, 20_000)
            result = node.signrawtransactionwithkey(hex_tx, keys, [self.prevtx(coins[1])], name)
            assert result["complete"], result.get("errors")
            # A pay-to-key-hash input is not a witness spend: the fee is not reported.
            assert "fee" not in result and "errors" not in result
            tx = sighash.parse_tx(result["hex"])
            for i in range(3):
                self.verify_input(tx, i, coins, ht, unified=False)
            self.mine(node, [result["hex"]])
        # Witness spends only: the fee and the fee rate are reported; the default type signs with ALL.
        coins = [funded[kind][6] for kind in ("sh_wpkh", "wpkh")]
        hex_tx, fee = self.spending_tx(node, coins, 2, 14_100)
        result = node.signrawtransactionwithkey(hex_tx, keys, [self.prevtx(coins[0])])
        tx = sighash.parse_tx(result["hex"])
        for i in range(2):
            self.verify_input(tx, i, coins, 0x01, unified=False)
        decoded = node.decoderawtransaction(result["hex"])
        assert_equal(amount(result["fee"]), fee)
        assert_equal(amount(result["feerate"]), fee * 1000 // decoded["vsize"])
        # An unknown amount (prevtxs without "amount") for a witness input fails the call.
        no_amount = self.prevtx(coins[1])
        del no_amount["amount"]
        assert_raises_rpc_error(-3, "Missing amount for CTxOut(nValue=21000000.00000000, scriptPubKey=",
                                node.signrawtransactionwithkey, hex_tx, keys, [no_amount])
        self.mine(node, [result["hex"]])
        # Signing what is already spent gives a per-input error.
        again = node.signrawtransactionwithkey(hex_tx, keys)
        assert_equal((again["complete"], [e["error"] for e in again["errors"]]),
                     (False, ["Input not found or already spent"] * 2))
        # "ALL|UNIFIED" on a network without the fork: every input refused, nothing signed, no fee.
        coins = [funded["wpkh"][7]]
        hex_tx, _ = self.spending_tx(node, coins, 1, 1000)
        refused = node.signrawtransactionwithkey(hex_tx, keys, None, "ALL|UNIFIED")
        assert_equal((refused["hex"], refused["complete"]), (hex_tx, False))
        assert "fee" not in refused
        assert_equal([e["error"] for e in refused["errors"]], [UNIFIED_REFUSAL])
        assert_raises_rpc_error(-8, "'ALL|FOO' is not a valid sighash parameter.", node.signrawtransactionwithkey,
                                hex_tx, keys, None, "ALL|FOO")
        assert_raises_rpc_error(-5, "Invalid private key", node.signrawtransactionwithkey, hex_tx, ["nonsense"])
        assert_raises_rpc_error(-3, "JSON value of type number is not of expected type string",
                                node.signrawtransactionwithkey, hex_tx, [1])
        self.multisig(node, funded)

    def multisig(self, node, funded):
        coins = funded["wsh_multisig"][:2]
        hex_tx, fee = self.spending_tx(node, coins, 1, 5_000)
        prevtxs = [self.prevtx(c, witnessScript=self.keys.multisig.hex()) for c in coins]
        part1 = node.signrawtransactionwithkey(hex_tx, [self.keys.wif[1]], prevtxs)
        part2 = node.signrawtransactionwithkey(hex_tx, [self.keys.wif[3]], prevtxs)
        for part in (part1, part2):
            assert_equal(part["complete"], False)
            assert_equal(len(part["errors"]), 2)
        combined = node.combinerawtransaction([part1["hex"], part2["hex"]])
        tx = sighash.parse_tx(combined)
        spent = [(c[1], c[2]) for c in coins]
        for i in range(2):
            empty, sig1, sig3, script = tx.vin[i][3]
            assert_equal((empty, script), (b"", self.keys.multisig))
            for sig, key in ((sig1, self.keys.pub[1]), (sig3, self.keys.pub[3])):
                assert ecdsa_verify(key, sighash.sighash_v0(tx, i, self.keys.multisig, spent[i][0], 1), sig[:-1])
        # The node itself finds the merged transaction complete.
        check = node.signrawtransactionwithkey(combined, [], prevtxs)
        assert_equal((check["complete"], amount(check["fee"])), (True, fee))
        self.mine(node, [combined])
        assert_raises_rpc_error(-25, "Input not found or already spent", node.combinerawtransaction, [combined])
        assert_raises_rpc_error(-22, "Missing transactions", node.combinerawtransaction, [])
        assert_raises_rpc_error(-3, "JSON value of type object is not of expected type string",
                                node.combinerawtransaction, [combined, {}])
        assert_raises_rpc_error(-22, "TX decode failed for tx 1. Make sure the tx has at least one input.",
                                node.combinerawtransaction, [combined, "00"])

    def unified_signing(self, funded):
        """The node with the fork scheduled signs every input with the unified hash; -walletoldsigs goes back."""
        node = self.nodes[1]
        keys = [self.keys.wif[n] for n in (1, 2, 3)]
        coins = [funded[kind][7] for kind in ("pkh", "sh_wpkh", "wpkh")]
        prevtxs = [self.prevtx(c) for c in coins]
        hex_tx, _ = self.spending_tx(node, coins, 4, 20_000)
        for name, ht in (("ALL", 0x21), ("ALL|UNIFIED", 0x21), ("NONE|ANYONECANPAY|UNIFIED", 0xa2),
                         ("SINGLE|UNIFIED", 0x23)):
            result = node.signrawtransactionwithkey(hex_tx, keys, prevtxs, name)
            assert_equal(result["complete"], True)
            tx = sighash.parse_tx(result["hex"])
            for i in range(3):
                self.verify_input(tx, i, coins, ht, unified=True)
        self.restart_node(1, ["-testactivationheight=blake2b@100000", "-walletoldsigs"])
        refused = node.signrawtransactionwithkey(hex_tx, keys, prevtxs, "ALL|UNIFIED")
        assert_equal([e["error"] for e in refused["errors"]], [UNIFIED_REFUSAL] * 3)
        assert "fee" not in refused
        result = node.signrawtransactionwithkey(hex_tx, keys, prevtxs, "ALL")
        tx = sighash.parse_tx(result["hex"])
        for i in range(3):
            self.verify_input(tx, i, coins, 0x01, unified=False)

    # getrawtransaction.

    def fetching(self, node):
        genesis_coinbase = node.getblock(node.getblockhash(0))["tx"][0]
        assert_raises_rpc_error(-5, GENESIS_MERKLE_ROOT_TXID_ERROR, node.getrawtransaction, genesis_coinbase)
        outpoint, value = self.coinbase_outpoint(node)
        tx = spend_anyone_can_spend([outpoint], [(value - 5_000, ANYONE_CAN_SPEND_SPK)])
        block_hash = self.mine(node, [tx])
        txid = tx.txid_hex
        assert_raises_rpc_error(-5, "No such mempool transaction. Use -txindex or provide a block hash to enable "
                                "blockchain transaction queries. Use gettransaction for wallet transactions.",
                                node.getrawtransaction, txid)
        assert_equal(node.getrawtransaction(txid, 0, block_hash), tx.serialize().hex())
        assert_equal(node.getrawtransaction(txid, -1, block_hash), tx.serialize().hex())
        one = node.getrawtransaction(txid, True, block_hash)
        assert_equal((one["in_active_chain"], one["blockhash"], one["confirmations"]), (True, block_hash, 1))
        assert_equal(one["time"], one["blocktime"])
        assert "fee" not in one
        two = node.getrawtransaction(txid, 7, block_hash)
        assert_equal(amount(two["fee"]), 5_000)
        prevout = two["vin"][0]["prevout"]
        assert_equal((prevout["generated"], prevout["height"], amount(prevout["value"])),
                     (True, self.next_coinbase - 1, value))
        assert_equal(prevout["scriptPubKey"]["hex"], ANYONE_CAN_SPEND_SPK.hex())
        # A coinbase at verbosity 2 has no fee and no prevout.
        coinbase = node.getrawtransaction(node.getblock(block_hash)["tx"][0], 2, block_hash)
        assert "fee" not in coinbase and "prevout" not in coinbase["vin"][0]
        # Not in the block given; an unknown block.
        other = node.getblockhash(5)
        assert_raises_rpc_error(-5, "No such transaction found in the provided block. Use gettransaction for wallet "
                                "transactions.", node.getrawtransaction, txid, 0, other)
        assert_raises_rpc_error(-5, "Block hash not found", node.getrawtransaction, txid, 0, "00" * 32)
        assert_raises_rpc_error(-8, "parameter 3 must be of length 64 (not 2, for 'ab')", node.getrawtransaction,
                                txid, 0, "ab")
        # A block of the same height on a side branch, stored but never connected: its transaction answers at
        # verbosity 2 like at verbosity 1, without undo data.
        self.side_branch(node, block_hash)
        self.from_the_pool(node, block_hash)
        # With the transaction index the block hash is not needed.
        self.restart_node(0, ["-txindex"])
        wait_for_index(node)
        found = node.getrawtransaction(txid, 1)
        assert_equal((found["blockhash"], found["confirmations"]), (block_hash, 1))
        assert_raises_rpc_error(-5, "No such mempool or blockchain transaction. Use gettransaction for wallet "
                                "transactions.", node.getrawtransaction, "11" * 32)

    def from_the_pool(self, node, block_hash):
        """A pool transaction answers without block members, and is not found in a block given."""
        outpoint, value = self.coinbase_outpoint(node)
        tx = spend_anyone_can_spend([outpoint], [(value - 9_000, ANYONE_CAN_SPEND_SPK)])
        txid = node.sendrawtransaction(tx.serialize().hex())
        assert_equal(txid, tx.txid_hex)
        assert_equal(node.getrawtransaction(txid), tx.serialize().hex())
        for verbosity in (1, 2):
            answer = node.getrawtransaction(txid, verbosity)
            assert_equal((answer["txid"], answer["hex"]), (txid, tx.serialize().hex()))
            for member in ("blockhash", "confirmations", "time", "blocktime", "fee", "in_active_chain"):
                assert member not in answer
            assert "prevout" not in answer["vin"][0]
        assert_raises_rpc_error(-5, "No such transaction found in the provided block. Use gettransaction for wallet "
                                "transactions.", node.getrawtransaction, txid, 0, block_hash)
        # Signing sees the pool's outputs as coins.
        child = node.createrawtransaction([{"txid": txid, "vout": 0}], [{"data": "00"}])
        signed = node.signrawtransactionwithkey(child, [])
        assert_equal([e["error"] for e in signed["errors"]], ["Witness program was passed an empty witness"])

    def side_branch(self, node, block_hash):
        tip_height = node.getblockcount()
        parent = node.getblockhash(tip_height - 1)
        outpoint, value = self.coinbase_outpoint(node)
        side_tx = spend_anyone_can_spend([outpoint], [(value - 7_000, ANYONE_CAN_SPEND_SPK)])
        side = create_block(hash_from_hex(parent), tip_height, node.getblock(parent)["time"] + 1, [side_tx])
        solve(side)
        node.submitblock(side.serialize().hex())
        assert_equal(node.getbestblockhash(), block_hash)
        side_answer = node.getrawtransaction(side_tx.txid_hex, 2, side.hash_hex)
        assert_equal((side_answer["in_active_chain"], side_answer["blockhash"], side_answer["confirmations"]),
                     (False, side.hash_hex, 0))
        for member in ("fee", "time", "blocktime"):
            assert member not in side_answer
        assert "prevout" not in side_answer["vin"][0]


def wait_for_index(node):
    wait_until(lambda: node.getindexinfo("txindex")["txindex"]["synced"], what="transaction index")


class PsbtView:
    """A PSBT read by the framework's independent reader: the unsigned transaction and the record lists."""

    def __init__(self, b64):
        from test_framework.psbt import read_psbt
        self.unsigned_tx, self.globals, self.inputs, self.outputs = read_psbt(b64)


if __name__ == "__main__":
    RawTransactionTest().main()
