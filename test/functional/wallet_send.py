#!/usr/bin/env python3
"""The simple sends on a real vessarod: sendtoaddress and sendmany (with a data output) from a wallet that
Python funded. For every payment Python decodes the broadcast transaction with its own model and checks
that it holds exactly the requested outputs, that the change pays the wallet (listunspent with minconf 0
lists it), that the fee is inputs minus outputs from Python's own records of the spent coins and the
balance falls by exactly what left the wallet, that the fee rate is at least the requested rate and at
most that rate over Python's maximum-size estimate, the sequences (0xfffffffd when replaceable, not
without) and every signature with the signature models: the legacy hash on default regtest, the unified
hash once the fork is scheduled, and the legacy hash again with -walletoldsigs. Also the fee taken from
one amount and shared by two, the verbose reply, settxfee and setfeerate as the rate paid, the locked
and watch-only refusals, and a payment from change whose grandparent is prioritised to the top of the
range: it pays its own rate and no bump for its parent."""

from decimal import Decimal

from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet, script_of_address, to_coins

sh = load("unified_sighash")
ws = load("wallet_signatures")

COIN = 100_000_000
TYPES = ["legacy", "p2sh-segwit", "bech32", "bech32m"]
# The largest signatures a wallet input can carry: DER with a high R plus the hash type, and BIP 340
# with an explicit hash type.
MAX_ECDSA_SIG = 73
MAX_SCHNORR_SIG = 65
UNIFIED = 0x20
FORK_HEIGHT = 100_000
LOCKED = "Error: Please enter the wallet passphrase with walletpassphrase first."
NO_KEYS = "Error: Private keys are disabled for this wallet"


def ceil_fee(rate_per_kvb, vsize):
    return -(-rate_per_kvb * vsize // 1000)


def outpoint_of(prevout):
    return prevout[:32][::-1].hex(), int.from_bytes(prevout[32:36], "little")


def signature_of(txin):
    """The signature of a wallet input: the witness's first element, or the first push of the script."""
    _, script, _, witness = txin
    return witness[0] if witness else ws.pushes(script)[0]


def vsizes(tx_hex):
    """(real virtual size, Python's maximum for the same transaction with the largest signatures)."""
    tx = sh.parse_tx(tx_hex)
    weight = load("wallet_spend_check").weight(tx_hex)
    extra = 0
    for txin in tx.vin:
        sig = signature_of(txin)
        room = (MAX_SCHNORR_SIG if len(sig) in (64, 65) else MAX_ECDSA_SIG) - len(sig)
        # A signature in the script counts four times, one in the witness once.
        extra += room * (1 if txin[3] else 4)
    return (weight + 3) // 4, (weight + extra + 3) // 4


class WalletSendTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET")

    def setup_network(self):
        self.add_nodes(self.num_nodes)
        self.start_node(0, WALLET_NODE_ARGS)

    def run_test(self):
        node = self.nodes[0]
        self.funder = Funder(node)
        # (txid, vout) -> (value, script) of every output Python made or decoded.
        self.known = {}
        self.payer = create_wallet(node, "payer")
        self.receiver = create_wallet(node, "receiver")
        self.fund(self.payer, [5 * COIN] * 3)

        self.send_to_address()
        self.subtract_from_amount()
        self.send_many()
        self.verbose_and_fee_settings()
        self.refusals()
        self.signature_hashes()
        self.prioritised_grandparent()

    # --- helpers ---

    def fund(self, wallet, values):
        payments = [(wallet.getnewaddress("", TYPES[i % len(TYPES)]), value) for i, value in enumerate(values)]
        payment = self.funder.pay(payments)
        for n, out in enumerate(payment.tx.vout):
            self.known[(payment.txid, n)] = (out.nValue, out.scriptPubKey)
        self.funder.confirm()
        return payment

    def mine_balance(self, wallet):
        mine = wallet.getbalances()["mine"]
        return mine["trusted"] + mine["untrusted_pending"]

    def check_payment(self, wallet, txid, requested, rate=None, replaceable=True, unified=False, before=None):
        """Checks a broadcast payment, then mines it; `requested` maps output scripts to the values they
        must receive. Returns (fee, the decoded transaction)."""
        node = self.nodes[0]
        assert txid in node.getrawmempool()
        tx_hex = node.getrawtransaction(txid)
        tx = sh.parse_tx(tx_hex)
        for n, (value, script) in enumerate(tx.vout):
            self.known[(txid, n)] = (value, script)
        spent = [self.known[outpoint_of(txin[0])] for txin in tx.vin]
        fee = sum(v for v, _ in spent) - sum(v for v, _ in tx.vout)
        assert fee > 0

        # Exactly the requested outputs, once each; every other output is change the wallet lists.
        paid = [(script, value) for value, script in tx.vout if script in requested]
        assert_equal(sorted(paid), sorted(requested.items()))
        change = {(txid, n): value for n, (value, script) in enumerate(tx.vout) if script not in requested}
        assert len(change) <= 1
        listed = {(u["txid"], u["vout"]): u["amount"] for u in wallet.listunspent(0) if u["txid"] == txid}
        assert_equal(listed, {k: to_coins(v) for k, v in change.items()})
        if before is not None:
            left = sum(value for script, value in paid)
            assert_equal(self.mine_balance(wallet), before - to_coins(left + fee))

        for txin in tx.vin:
            if replaceable:
                assert_equal(txin[2], 0xfffffffd)
            else:
                assert_equal(txin[2], 0xfffffffe)
        if rate is not None:
            vsize, max_vsize = vsizes(tx_hex)
            assert fee >= ceil_fee(rate, vsize), (fee, rate, vsize)
            assert fee <= ceil_fee(rate, max_vsize), (fee, rate, max_vsize)

        for i, txin in enumerate(tx.vin):
            kind, good = ws.check_input(tx, i, spent)
            assert good, "input %d: bad %s signature" % (i, kind)
            sig = signature_of(txin)
            hash_type = 0 if len(sig) == 64 else sig[-1]
            assert_equal(bool(hash_type & UNIFIED), unified)
        # Mined before the next payment, so that no payment spends change still in the pool (whose fee
        # would be raised to the new rate: the bump of an ancestor package).
        self.funder.confirm()
        return fee, tx

    def foreign(self, kind="bech32"):
        address = self.receiver.getnewaddress("", kind)
        return address, script_of_address(address)

    # --- the sends ---

    def send_to_address(self):
        address, script = self.foreign()
        before = self.mine_balance(self.payer)
        received = self.mine_balance(self.receiver)
        txid = self.payer.sendtoaddress(address=address, amount=Decimal("1.5"), comment="rent", comment_to="landlord",
                                       fee_rate=5)
        self.check_payment(self.payer, txid, {script: 150_000_000}, rate=5_000, before=before)
        assert_equal(self.mine_balance(self.receiver), received + Decimal("1.5"))

        # Not replaceable: no input signals; an amount given as a string.
        address, script = self.foreign("bech32m")
        before = self.mine_balance(self.payer)
        txid = self.payer.sendtoaddress(address=address, amount="0.25", replaceable=False, fee_rate="2.5")
        self.check_payment(self.payer, txid, {script: 25_000_000}, rate=2_500, replaceable=False, before=before)

    def subtract_from_amount(self):
        address, script = self.foreign("legacy")
        before = self.mine_balance(self.payer)
        txid = self.payer.sendtoaddress(address=address, amount=2, subtractfeefromamount=True, fee_rate=3)
        tx_hex = self.nodes[0].getrawtransaction(txid)
        tx = sh.parse_tx(tx_hex)
        received = [value for value, s in tx.vout if s == script]
        assert_equal(len(received), 1)
        fee, _ = self.check_payment(self.payer, txid, {script: received[0]}, rate=3_000, before=before)
        # The recipient pays the whole fee: it receives the amount less exactly the fee.
        assert_equal(received[0], 2 * COIN - fee)
        # The wallet spent exactly the amount.
        assert_equal(self.mine_balance(self.payer), before - 2)

    def send_many(self):
        a, script_a = self.foreign("bech32")
        b, script_b = self.foreign("p2sh-segwit")
        data = bytes.fromhex("cafe0123")
        data_script = bytes([0x6a, len(data)]) + data
        before = self.mine_balance(self.payer)
        txid = self.payer.sendmany(dummy="", amounts={a: Decimal("0.3"), b: "0.7", "data": data.hex()}, minconf=99,
                                   comment="both", fee_rate=4)
        self.check_payment(self.payer, txid, {script_a: 30_000_000, script_b: 70_000_000, data_script: 0},
                           rate=4_000, before=before)

        # The fee shared by two addresses: the two reductions make up the fee exactly.
        c, script_c = self.foreign("bech32m")
        before = self.mine_balance(self.payer)
        txid = self.payer.sendmany(amounts={a: 1, b: 1, c: "0.5"}, subtractfeefrom=[a, c], fee_rate=6)
        tx = sh.parse_tx(self.nodes[0].getrawtransaction(txid))
        paid = {s: v for v, s in tx.vout if s in (script_a, script_b, script_c)}
        fee, _ = self.check_payment(self.payer, txid, paid, rate=6_000, before=before)
        assert_equal(paid[script_b], COIN)
        reductions = [COIN - paid[script_a], COIN // 2 - paid[script_c]]
        assert_equal(sum(reductions), fee)
        assert abs(reductions[0] - reductions[1]) <= 1

        assert_raises_rpc_error(-8, 'Dummy value must be set to ""', self.payer.sendmany, "x", {a: 1})
        assert_raises_rpc_error(-8, "Invalid parameter 'subtract fee from output', destination %s not found in "
                                "tx outputs" % c, self.payer.sendmany, "", {a: 1}, None, None, [c])

    def verbose_and_fee_settings(self):
        node = self.nodes[0]
        address, script = self.foreign()
        reply = self.payer.sendtoaddress(address=address, amount=1, fee_rate=8, verbose=True)
        assert_equal(list(reply.keys()), ["txid", "fee_reason"])
        assert_equal(reply["fee_reason"], "PayTxFee set")
        self.check_payment(self.payer, reply["txid"], {script: COIN}, rate=8_000)

        # The wallet's own rate, set per kvB and per vB, is the rate paid without an explicit one.
        assert_equal(self.payer.settxfee(Decimal("0.00012")), True)
        assert_equal(self.payer.getwalletinfo()["paytxfee"], Decimal("0.00012"))
        before = self.mine_balance(self.payer)
        reply = self.payer.sendmany(amounts={address: "0.1"}, verbose=True)
        assert_equal(reply["fee_reason"], "PayTxFee set")
        self.check_payment(self.payer, reply["txid"], {script: 10_000_000}, rate=12_000, before=before)

        result = self.payer.setfeerate(Decimal("7.7559"))
        assert_equal(result, {"wallet_name": "payer", "fee_rate": Decimal("7.755"),
                              "result": "Fee rate for transactions with this wallet successfully set to 7.755 qnt/vB"})
        before = self.mine_balance(self.payer)
        txid = self.payer.sendtoaddress(address, "0.2")
        self.check_payment(self.payer, txid, {script: 20_000_000}, rate=7_755, before=before)

        refused = self.payer.setfeerate(0.5)
        assert_equal(refused["fee_rate"], Decimal("7.755"))
        assert_equal(refused["error"], "The requested fee rate of 0.500 qnt/vB cannot be less than the minimum relay "
                     "fee rate of 1.000 qnt/vB. The current setting of 7.755 qnt/vB for this wallet remains unchanged.")
        assert_raises_rpc_error(-3, "Invalid amount", self.payer.setfeerate, Decimal("0.0001"))
        assert_raises_rpc_error(-8, "txfee cannot be less than min relay tx fee (0.00001000 VSR/kvB)",
                                self.payer.settxfee, Decimal("0.00000999"))
        # Zero as a string unsets the rate like the number.
        unset = self.payer.setfeerate("0")
        assert_equal(unset["fee_rate"], Decimal("0.000"))
        assert_equal(self.payer.getwalletinfo()["paytxfee"], Decimal("0"))

    def refusals(self):
        node = self.nodes[0]
        address, _ = self.foreign()
        locked = create_wallet(node, "locked", passphrase="secret words")
        self.fund(locked, [COIN])
        assert_equal(locked.getwalletinfo()["unlocked_until"], 0)
        assert_raises_rpc_error(-13, LOCKED, locked.sendtoaddress, address, "0.1")
        assert_raises_rpc_error(-13, LOCKED, locked.sendmany, "", {address: "0.1"})
        # The fee options are checked before the lock.
        assert_raises_rpc_error(-8, "Cannot specify both conf_target and fee_rate. Please provide either a "
                                "confirmation target in blocks for automatic fee estimation, or an explicit fee rate.",
                                lambda: locked.sendtoaddress(address=address, amount="0.1", conf_target=6, fee_rate=2))
        watch = create_wallet(node, "watch", disable_private_keys=True)
        assert_raises_rpc_error(-4, NO_KEYS, watch.sendtoaddress, address, "0.1")
        assert_raises_rpc_error(-4, NO_KEYS, watch.sendmany, "", {address: "0.1"})
        # Too much: nothing is stored.
        count = len(self.payer.listunspent(0))
        assert_raises_rpc_error(-6, "Insufficient funds",
                                lambda: self.payer.sendtoaddress(address=address, amount=1000, fee_rate=1))
        assert_equal(len(self.payer.listunspent(0)), count)

    def signature_hashes(self):
        """The unified hash once the fork is scheduled, and the legacy hash again under -walletoldsigs."""
        node = self.nodes[0]
        self.funder.confirm()
        for extra, unified in ((["-testactivationheight=blake2b@%d" % FORK_HEIGHT], True),
                               (["-testactivationheight=blake2b@%d" % FORK_HEIGHT, "-walletoldsigs"], False)):
            self.restart_node(0, WALLET_NODE_ARGS + extra)
            # A restart writes a new cookie: the wallet clients are made afresh.
            for name in ("payer", "receiver"):
                node.loadwallet(name)
            self.payer = node.get_wallet_rpc("payer")
            self.receiver = node.get_wallet_rpc("receiver")
            address, script = self.foreign(TYPES[int(unified)])
            before = self.mine_balance(self.payer)
            txid = self.payer.sendtoaddress(address=address, amount="0.5", fee_rate=2)
            self.check_payment(self.payer, txid, {script: 50_000_000}, rate=2_000, unified=unified, before=before)
            self.funder.confirm()


    def prioritised_grandparent(self):
        """The grandparent's modified fee is the highest amount, so the parent's ancestor fees lie past the
        range. Block building mines the grandparent first; the parent then pays 100 qnt/vB on its own, above
        the payment's 50 qnt/vB, and the payment needs no bump for it."""
        node = self.nodes[0]
        address, script = self.foreign()

        def change_of(txid):
            decoded = node.decoderawtransaction(self.payer.gettransaction(txid)["hex"])
            [n] = [o["n"] for o in decoded["vout"] if o["scriptPubKey"]["hex"] != script.hex()]
            return {"txid": txid, "vout": n}

        grandparent = self.payer.sendtoaddress(address=address, amount=Decimal("0.1"), fee_rate=10)
        node.prioritisetransaction(grandparent, None, 2 ** 63 - 1)
        parent = self.payer.send(outputs=[{address: Decimal("0.1")}], fee_rate=100,
                                 options={"inputs": [change_of(grandparent)], "add_inputs": False})["txid"]
        payment = self.payer.send(outputs=[{address: Decimal("0.1")}], fee_rate=50,
                                  options={"inputs": [change_of(parent)], "add_inputs": False})["txid"]
        fee = int(node.getmempoolentry(payment)["fees"]["base"] * COIN)
        vsize, max_vsize = vsizes(node.getrawtransaction(payment))
        assert ceil_fee(50_000, vsize) <= fee <= ceil_fee(50_000, max_vsize), (fee, vsize, max_vsize)
        self.funder.confirm()


if __name__ == "__main__":
    WalletSendTest().main()
