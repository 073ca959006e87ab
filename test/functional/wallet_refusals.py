#!/usr/bin/env python3
"""The wallet commands' refusals that no other script reaches, each checked for its code and its whole
text, on one node with descriptor, legacy, blank, watch-only and encrypted wallets:

- the locked wallet: upgradewallet, rescanblockchain, signrawtransactionwithwallet, walletprocesspsbt and
  bumpfee answer -13, and nothing changes;
- keys: getnewaddress -12 "Error: No legacy addresses available." on a blank descriptor wallet;
  createwalletdescriptor -5 when no active descriptor names the HD key; sethdseed -4 on a legacy wallet
  without private keys; dumpprivkey -3 for a multisig address; dumpmasterprivkey -4 without an HD seed;
  listdescriptors -4 on a legacy wallet and, with private keys, on a watch-only one; importmulti's -4 for a
  script whose private key the wallet holds (the script's hex is Python's);
- getwalletinfo of a legacy wallet with a seed that Python chose: "hdseedid" is the seed's Hash160 in
  reversed byte order, "keypoololdest" the node's clock, and the balances are Python's sums;
- importprunedfunds with a proof of another transaction of the same block: -5;
- signrawtransactionwithwallet of bytes that are no transaction: -22; fundrawtransaction with a valid
  change address and a change type: -8;
- sendall: a spent and an unknown input, the maximum fee, dust at a fixed amount and in the remainder,
  outputs that claim more than the inputs or leave nothing for the fee, the explicit fee rate below
  the minimum, send_max's own "too low" wording, an input that no descriptor can sign for, a sweep too
  large to be standard, lock_unspents, and a node without fallback fee;
- bumpfee on a wallet without private keys, and -4 "Can't sign transaction." for a payment from a 2-of-2
  multisig descriptor of which the wallet holds one private key (the other signature came from a second
  wallet); the original payment stays as it was;
- listunspent's "redeemScript" and "witnessScript" for P2SH-P2WPKH, P2SH-P2WSH and P2WSH outputs, built
  here from the wallet's public key."""

import hashlib
from decimal import Decimal

from test_framework.messages import COIN, hash_hex
from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.cache import TIME_AFTER_TIP
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet, decode_transaction, script_of_address

hd_wallet = load("hd_wallet")
key_io = load("key_io")
descriptor_checksum = load("descriptor_checksum")

PASSPHRASE = "locked away"
LOCKED = "Error: Please enter the wallet passphrase with walletpassphrase first."


def qnt(amount):
    return int(Decimal(amount) * COIN)


class WalletRefusalsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE", "BDB")

    def setup_network(self):
        self.add_nodes(1)
        self.start_node(0, WALLET_NODE_ARGS + ["-fallbackfee=0.0002"])

    def refused(self, code, text, fun, *args):
        """The call fails with exactly this code and this text."""
        error = assert_raises_rpc_error(code, text, fun, *args)
        assert_equal(error.message, text)

    def run_test(self):
        self.node = self.nodes[0]
        self.funder = Funder(self.node)
        self.wallet = create_wallet(self.node, "w")
        for _ in range(3):
            self.funder.pay_to(self.wallet.getnewaddress("", "bech32"), 2 * COIN)
        self.funder.confirm()
        self.test_locked_wallet()
        self.test_keys()
        self.test_legacy_info()
        self.test_pruned_funds_proof()
        self.test_raw_transactions()
        self.test_sendall()
        self.test_bumpfee_without_keys()
        self.test_bumpfee_unsignable()
        self.test_listunspent_scripts()
        self.test_without_fallback_fee()

    def test_locked_wallet(self):
        node = self.node
        locked = create_wallet(node, "locked")
        funded = self.funder.pay_to(locked.getnewaddress("", "bech32"), 3 * COIN)
        self.funder.confirm()
        sent = locked.sendtoaddress(self.wallet.getnewaddress(), 1)
        psbt = locked.walletcreatefundedpsbt([], [{self.wallet.getnewaddress(): 0.5}])["psbt"]
        raw = locked.createrawtransaction([{"txid": funded.txid, "vout": funded.vout}],
                                          [{self.wallet.getnewaddress(): 1}])
        locked.encryptwallet(PASSPHRASE)
        before = locked.getbalances()
        self.refused(-13, LOCKED, locked.upgradewallet)
        self.refused(-13, LOCKED, locked.rescanblockchain)
        self.refused(-13, LOCKED, locked.signrawtransactionwithwallet, raw)
        self.refused(-13, LOCKED, locked.walletprocesspsbt, psbt)
        self.refused(-13, LOCKED, locked.bumpfee, sent)
        assert_equal(locked.getbalances(), before)
        assert_equal(locked.gettransaction(sent)["walletconflicts"], [])

    def test_keys(self):
        node = self.node
        blank = create_wallet(node, "blank", blank=True)
        self.refused(-5, "Unable to determine which HD key to use from active descriptors. Please specify with 'hdkey'",
                     blank.createwalletdescriptor, "bech32")
        # Keys of one kind only: the other kinds have no receiving manager.
        wpkh = [d["desc"] for d in self.wallet.listdescriptors(True)["descriptors"]
                if d["desc"].startswith("wpkh(") and not d["internal"]]
        one_kind = create_wallet(node, "onekind", blank=True)
        assert_equal(one_kind.importdescriptors([{"desc": wpkh[0], "timestamp": "now", "active": True}])[0]["success"],
                     True)
        self.refused(-12, "Error: No legacy addresses available.", one_kind.getnewaddress, "", "legacy")

        watch_legacy = create_wallet(node, "watchlegacy", descriptors=False, disable_private_keys=True)
        self.refused(-4, "Cannot set a HD seed to a wallet with private keys disabled", watch_legacy.sethdseed)

        legacy = create_wallet(node, "keys", descriptors=False)
        pubkey = legacy.getaddressinfo(legacy.getnewaddress())["pubkey"]
        multisig = legacy.addmultisigaddress(1, [pubkey])["address"]
        self.refused(-3, "Address does not refer to a key", legacy.dumpprivkey, multisig)
        self.refused(-4, "listdescriptors is not available for non-descriptor wallets", legacy.listdescriptors)

        no_seed = create_wallet(node, "noseed", descriptors=False, blank=True)
        self.refused(-4, "Wallet is not a HD wallet.", no_seed.dumpmasterprivkey)

        # A watch-only descriptor wallet has no private descriptor text to give.
        watch = create_wallet(node, "watch", disable_private_keys=True)
        desc = node.getdescriptorinfo("addr(%s)" % self.wallet.getnewaddress())["descriptor"]
        assert_equal(watch.importdescriptors([{"desc": desc, "timestamp": "now"}])[0]["success"], True)
        self.refused(-4, "Can't get descriptor string.", watch.listdescriptors, True)

        # importmulti of a script whose key the wallet holds: the script named in Python's hex.
        own = legacy.getnewaddress("", "legacy")
        result = legacy.importmulti([{"scriptPubKey": {"address": own}, "timestamp": "now"}])
        assert_equal(result, [{"success": False, "error": {
            "code": -4, "message": "The wallet already contains the private key for this address or script (\"%s\")"
                                   % script_of_address(own).hex()}}])

    def test_legacy_info(self):
        node = self.node
        legacy = create_wallet(node, "info", descriptors=False)
        secret = bytes(range(1, 33))
        legacy.sethdseed(True, key_io.wif("regtest", secret, True))
        seed_id = hd_wallet.hash160(hd_wallet.pubkey(int.from_bytes(secret, "big")))
        self.funder.pay_to(legacy.getnewaddress(), 3 * COIN)
        self.funder.confirm()
        self.funder.pay_to(legacy.getnewaddress(), COIN // 2)
        info = legacy.getwalletinfo()
        assert_equal(info["hdseedid"], seed_id[::-1].hex())
        assert_equal(info["keypoololdest"], TIME_AFTER_TIP)
        assert_equal((qnt(info["balance"]), qnt(info["unconfirmed_balance"]), qnt(info["immature_balance"])),
                     (3 * COIN, COIN // 2, 0))

    def test_pruned_funds_proof(self):
        node = self.node
        mine = self.funder.pay_to(self.wallet.getnewaddress(), COIN)
        other = self.funder.pay_to(self.wallet.getnewaddress(), COIN)
        block = self.funder.confirm()[0]
        assert mine.txid in node.getblock(block)["tx"] and other.txid in node.getblock(block)["tx"]
        fresh = create_wallet(node, "pruned", disable_private_keys=True, blank=True)
        raw = node.getrawtransaction(mine.txid, False, block)
        proof = node.gettxoutproof([other.txid], block)
        self.refused(-5, "Transaction given doesn't exist in proof", fresh.importprunedfunds, raw, proof)

    def test_raw_transactions(self):
        wallet = self.wallet
        self.refused(-22, "TX decode failed. Make sure the tx has at least one input.",
                     wallet.signrawtransactionwithwallet, "00")
        raw = wallet.createrawtransaction([], [{self.wallet.getnewaddress(): 1}])
        self.refused(-8, "Cannot specify both change address and address type options", wallet.fundrawtransaction,
                     raw, {"change_address": wallet.getrawchangeaddress(), "change_type": "bech32"})

    def test_sendall(self):
        node = self.node
        sweeper = create_wallet(node, "sweeper")
        coin = self.funder.pay_to(sweeper.getnewaddress("", "bech32"), COIN)
        self.funder.confirm()
        target = self.wallet.getnewaddress()
        spent_tx = sweeper.sendtoaddress(target, 0.1)
        spent = {"txid": coin.txid, "vout": coin.vout}
        self.refused(-8, "Input not available. UTXO (%s:%d) was already spent." % (coin.txid, coin.vout),
                     sweeper.sendall, [target], None, "unset", None, {"inputs": [spent]})
        unknown = {"txid": "ab" * 32, "vout": 0}
        self.refused(-8, "Input not found. UTXO (%s:0) is not part of wallet." % ("ab" * 32),
                     sweeper.sendall, [target], None, "unset", None, {"inputs": [unknown]})
        self.funder.confirm()
        assert spent_tx in node.getblock(node.getbestblockhash())["tx"]

        self.refused(-4, "Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)",
                     sweeper.sendall, [target], None, "unset", 1_000_000)
        self.refused(-8, "Specified output amount to %s is below dust threshold." % target,
                     sweeper.sendall, [{target: 0.00000001}, self.wallet.getnewaddress()], None, "unset", 1)
        balance = qnt(sweeper.getbalance())
        self.refused(-6, "Assigned more value to outputs than available funds.",
                     sweeper.sendall, [{target: Decimal(balance + 1) / COIN}, self.wallet.getnewaddress()],
                     None, "unset", 1)
        self.refused(-6, "Insufficient funds for fees after creating specified outputs.",
                     sweeper.sendall, [{target: Decimal(balance) / COIN}, self.wallet.getnewaddress()],
                     None, "unset", 1)
        # The remainder left for the bare address is dust.
        self.refused(-6, "Dynamically assigned remainder results in dust output.",
                     sweeper.sendall, [{target: Decimal(balance - 400) / COIN}, self.wallet.getnewaddress()],
                     None, "unset", 1)
        self.refused(-8, "Fee rate (0.100 qnt/vB) is lower than the minimum fee rate setting (1.000 qnt/vB)",
                     sweeper.sendall, [target], None, "unset", 0.1)
        assert_equal(qnt(sweeper.getbalance()), balance)

        # lock_unspents: a sweep kept out of the wallet locks the coins it spends.
        result = sweeper.sendall([target], None, "unset", 1, {"add_to_wallet": False, "lock_unspents": True})
        spends = sorted((hash_hex(i.prevout.hash), i.prevout.n) for i in decode_transaction(result["hex"]).vin)
        assert_equal(sorted((u["txid"], u["vout"]) for u in sweeper.listlockunspent()), spends)
        assert sweeper.lockunspent(True)

        # 1,550 witness inputs weigh more than a standard transaction may.
        many = create_wallet(node, "many")
        many_address = many.getnewaddress("", "bech32")
        self.funder.pay([(many_address, 10_000)] * 1_550, fee=100_000)
        self.funder.confirm()
        self.refused(-4, "Transaction too large.", many.sendall, [target], None, "unset", 1)

        # One coin worth more than its own input's fee but less than the whole transaction's, at 100 qnt/vB.
        small = create_wallet(node, "small")
        self.funder.pay_to(small.getnewaddress("", "bech32"), 8_000)
        # A coin the wallet watches through addr(): nothing says how to sign for it.
        watch = node.get_wallet_rpc("watch")
        watched = self.funder.pay_to(watch.getaddressinfo(watch.listdescriptors()["descriptors"][0]["desc"]
                                                          .split("(")[1].split(")")[0])["address"], COIN)
        self.funder.confirm()
        self.refused(-6, "Total value of UTXO pool too low to pay for transaction, try using lower feerate.",
                     small.sendall, [target], None, "unset", 100, {"send_max": True})
        self.refused(-4, "Unable to determine the size of the transaction, the wallet contains unsolvable descriptors",
                     watch.sendall, [target], None, "unset", 1,
                     {"inputs": [{"txid": watched.txid, "vout": watched.vout}]})

    def test_bumpfee_without_keys(self):
        watch = self.node.get_wallet_rpc("watch")
        self.refused(-4, "bumpfee is not available with wallets that have private keys disabled. Use psbtbumpfee "
                     "instead.", watch.bumpfee, "cd" * 32)


    def test_bumpfee_unsignable(self):
        node = self.node
        a = hd_wallet.ExtKey.from_seed(bytes(range(80, 112)))
        b = hd_wallet.ExtKey.from_seed(bytes(range(112, 144)))

        def descriptor(first, second):
            body = "wsh(multi(2,%s/0/*,%s/0/*))" % (first, second)
            return body + "#" + descriptor_checksum.checksum(body)

        def address(index):
            # OP_2 <A/0/index> <B/0/index> OP_2 OP_CHECKMULTISIG, paid to by its SHA-256.
            script = (b"\x52" + b"\x21" + a.path([0, index]).pub() + b"\x21" + b.path([0, index]).pub() +
                      b"\x52\xae")
            return key_io.address("regtest", "wsh", hashlib.sha256(script).digest(), 0)

        holders = []
        for name, desc in [("multi_a", descriptor(a.xprv("regtest"), b.xpub("regtest"))),
                           ("multi_b", descriptor(a.xpub("regtest"), b.xprv("regtest")))]:
            wallet = create_wallet(node, name, blank=True)
            result = wallet.importdescriptors([{"desc": desc, "timestamp": "now", "range": [0, 5]}])
            assert_equal([r["success"] for r in result], [True])
            holders.append(wallet)
        mine, cosigner = holders
        funded = self.funder.pay_to(address(0), 2 * COIN)
        self.funder.confirm()
        assert_equal([(u["txid"], u["vout"]) for u in mine.listunspent()], [(funded.txid, funded.vout)])

        created = mine.walletcreatefundedpsbt([], [{self.wallet.getnewaddress(): 0.5}], 0,
                                              {"changeAddress": address(1), "fee_rate": 2, "replaceable": True})
        half = mine.walletprocesspsbt(created["psbt"])
        assert_equal(half["complete"], False)
        both = cosigner.walletprocesspsbt(half["psbt"])
        assert_equal(both["complete"], True)
        txid = node.sendrawtransaction(both["hex"])
        assert_equal(mine.gettransaction(txid)["bip125-replaceable"], "yes")
        before = mine.getbalances()

        self.refused(-4, "Can't sign transaction.", mine.bumpfee, txid)
        assert txid in node.getrawmempool()
        assert_equal(mine.gettransaction(txid)["walletconflicts"], [])
        assert_equal(mine.getbalances(), before)
        assert_equal(len(mine.listtransactions()), 2)

    def test_listunspent_scripts(self):
        """Outputs behind scripts: the redeem and witness scripts that listunspent shows are Python's."""
        node = self.node
        legacy = create_wallet(node, "scripts", descriptors=False)
        pubkey = bytes.fromhex(legacy.getaddressinfo(legacy.getnewaddress())["pubkey"])
        witness_script = bytes([0x51, len(pubkey)]) + pubkey + bytes([0x51, 0xae])  # 1 <key> 1 CHECKMULTISIG
        wsh = bytes([0x00, 0x20]) + hashlib.sha256(witness_script).digest()
        nested_key = legacy.getnewaddress("", "p2sh-segwit")
        nested_pubkey = bytes.fromhex(legacy.getaddressinfo(nested_key)["pubkey"])
        cases = {
            nested_key: {"redeemScript": (bytes([0x00, 0x14]) + hd_wallet.hash160(nested_pubkey)).hex()},
            legacy.addmultisigaddress(1, [pubkey.hex()], "", "p2sh-segwit")["address"]:
                {"redeemScript": wsh.hex(), "witnessScript": witness_script.hex()},
            legacy.addmultisigaddress(1, [pubkey.hex()], "", "bech32")["address"]:
                {"witnessScript": witness_script.hex()},
        }
        for address in cases:
            self.funder.pay_to(address, COIN)
        self.funder.confirm()
        for address, scripts in cases.items():
            [entry] = legacy.listunspent(1, 9999999, [address])
            assert_equal({k: entry[k] for k in ("redeemScript", "witnessScript") if k in entry}, scripts)
            assert_equal(entry["scriptPubKey"], script_of_address(address).hex())


    def test_without_fallback_fee(self):
        """A node without -fallbackfee and without estimates: sendall needs an explicit rate."""
        self.restart_node(0, WALLET_NODE_ARGS)
        node = self.nodes[0]
        node.loadwallet("sweeper")
        sweeper = node.get_wallet_rpc("sweeper")
        self.refused(-4, "Fee estimation failed. Fallbackfee is disabled. Wait a few blocks or enable -fallbackfee.",
                     sweeper.sendall, [sweeper.getnewaddress()])

if __name__ == "__main__":
    WalletRefusalsTest().main()
