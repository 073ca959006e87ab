#!/usr/bin/env python3
"""Balances follow every change of what a wallet owns. A transaction already recorded may pay further
outputs to scripts the wallet only derives later; once a key-manager change makes them the wallet's,
getbalances "trusted", getbalance and getwalletinfo "balance" count them at once, as listunspent does and
as a reload of the wallet would:

- one payment of 1.0 to the wallet's index 0 and 2.0 to its index 1500: keypoolrefill 1600 makes it 3.0;
- the wallet's own send of 0.66 to its index 1300, confirmed: keypoolrefill 1600 adds the 0.66 to the
  change;
- a watch-only descriptor over [0,5] paid 1.0 at index 0 and 0.4 at index 1500: importdescriptors widening
  the range to [0,2000] with timestamp "now" makes it 1.4, also three blocks later.

Keys and addresses come from Python's BIP 32 model, the expected sums from Python's own payments (and, for
the send, from the outputs of the transaction the wallet made)."""

import pathlib
import sys

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, decode_transaction, to_coins, with_checksum

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "models"))
import hd_wallet  # noqa: E402
from hd_wallet import HARDENED  # noqa: E402

COIN = 100_000_000


class BalanceOwnershipTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        # The default key pool: 1000 positions ahead of the next index.
        self.extra_args = [WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET")

    def run_test(self):
        self.node = self.nodes[0]
        self.funder = Funder(self.node)
        self.refill_past_a_paid_index()
        self.own_send_to_a_far_index()
        self.widened_watch_only_range()

    def seeded_wallet(self, name, seed):
        """A descriptor wallet whose active bech32 descriptors derive from Python's master key of `seed`;
        the receiving chain's key, for Python's addresses."""
        master = hd_wallet.ExtKey.from_seed(seed)
        self.node.createwallet(wallet_name=name, blank=True)
        wallet = self.node.get_wallet_rpc(name)
        requests = [{"desc": with_checksum("wpkh(%s/84h/1h/0h/%d/*)" % (master.xprv("regtest"), internal)),
                     "active": True, "internal": bool(internal), "range": [0, 999], "timestamp": "now"}
                    for internal in (0, 1)]
        assert_equal(wallet.importdescriptors(requests), [{"success": True}] * 2)
        return wallet, master.path([84 | HARDENED, 1 | HARDENED, 0 | HARDENED, 0])

    def expect_balance(self, wallet, quintars, step):
        self.log.info("%s: %s", step, to_coins(quintars))
        coins = to_coins(quintars)
        assert_equal(wallet.getbalances()["mine"]["trusted"], coins)
        assert_equal(wallet.getbalance(), coins)
        assert_equal(wallet.getwalletinfo()["balance"], coins)
        assert_equal(sum(u["amount"] for u in wallet.listunspent()), coins)

    def reloaded(self, name):
        self.node.unloadwallet(name)
        self.node.loadwallet(name)
        return self.node.get_wallet_rpc(name)

    def refill_past_a_paid_index(self):
        wallet, chain = self.seeded_wallet("refill", bytes(range(1, 33)))
        near = hd_wallet.address("bech32", chain.derive(0).pub())
        far = hd_wallet.address("bech32", chain.derive(1500).pub())
        assert_equal(wallet.getnewaddress(address_type="bech32"), near)
        assert_equal(wallet.getaddressinfo(far)["ismine"], False)
        self.funder.pay([(near, 1 * COIN), (far, 2 * COIN)])
        self.funder.confirm()
        self.expect_balance(wallet, 1 * COIN, "index 1500 not derived yet")

        wallet.keypoolrefill(1600)
        assert_equal(wallet.getaddressinfo(far)["ismine"], True)
        self.expect_balance(wallet, 3 * COIN, "refilled past index 1500")
        wallet.rescanblockchain()
        self.expect_balance(wallet, 3 * COIN, "rescanned")
        self.expect_balance(self.reloaded("refill"), 3 * COIN, "reloaded")

    def own_send_to_a_far_index(self):
        wallet, chain = self.seeded_wallet("send", bytes(range(33, 65)))
        near = hd_wallet.address("bech32", chain.derive(0).pub())
        far = hd_wallet.address("bech32", chain.derive(1300).pub())
        assert_equal(wallet.getnewaddress(address_type="bech32"), near)
        self.funder.pay([(near, 2 * COIN)])
        self.funder.confirm()
        txid = wallet.sendtoaddress(address=far, amount=to_coins(66_000_000), fee_rate=2)
        self.funder.confirm()
        send = decode_transaction(wallet.gettransaction(txid)["hex"])
        [paid] = [out.nValue for out in send.vout if out.nValue == 66_000_000]
        change = sum(out.nValue for out in send.vout) - paid
        self.expect_balance(wallet, change, "the payment to index 1300 not the wallet's yet")

        wallet.keypoolrefill(1600)
        self.expect_balance(wallet, change + paid, "refilled past index 1300")
        self.expect_balance(self.reloaded("send"), change + paid, "reloaded")

    def widened_watch_only_range(self):
        master = hd_wallet.ExtKey.from_seed(bytes(range(65, 97)))
        chain = master.derive(0)
        desc = with_checksum("wpkh(%s/0/*)" % master.xpub("regtest"))
        self.node.createwallet(wallet_name="watch", disable_private_keys=True, blank=True)
        wallet = self.node.get_wallet_rpc("watch")
        assert_equal(wallet.importdescriptors([{"desc": desc, "timestamp": "now", "range": [0, 5]}]),
                     [{"success": True}])
        self.funder.pay([(hd_wallet.address("bech32", chain.derive(0).pub()), 1 * COIN),
                         (hd_wallet.address("bech32", chain.derive(1500).pub()), 40_000_000)])
        self.funder.confirm()
        self.expect_balance(wallet, 1 * COIN, "range [0,5]")

        assert_equal(wallet.importdescriptors([{"desc": desc, "timestamp": "now", "range": [0, 2000]}]),
                     [{"success": True}])
        self.expect_balance(wallet, 140_000_000, "range widened to [0,2000]")
        self.funder.confirm(3)
        self.expect_balance(wallet, 140_000_000, "three blocks later")
        self.expect_balance(self.reloaded("watch"), 140_000_000, "reloaded")


if __name__ == "__main__":
    BalanceOwnershipTest().main()
