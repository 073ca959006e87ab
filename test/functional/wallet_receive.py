#!/usr/bin/env python3
"""A wallet made by vessaro-wallet, loaded by a real vessarod on the cached regtest chain, receives a
payment from a mature coinbase to its first receiving address. The address is derived here from the
wallet file alone (test_framework/wallet_file.py). The node runs
-walletnotify (the txid with "unconfirmed" and -1 while the payment waits in the pool, then the block
hash and height) and the two wallet ZMQ notifiers, whose "-mempool" and "-block" topics share one
sequence counter per notifier; after the stop the payment's "tx" record holds the confirming block and
the payment's position in it. Restarts with -persistmempool=0 then show a second, unconfirmed payment
put back into the pool by the wallet, and not with -walletbroadcast=0 nor with -blocksonly, which turns
broadcasting off."""

import pathlib
import subprocess

import zmq

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.cache import TIME_AFTER_TIP
from test_framework.spending import CoinSource, spend
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import allocate_port, assert_equal, wait_until
from test_framework.wallet_file import receiving_address, tx_records
from test_framework.zmq_subscriber import Subscriber

DAY = 86400
FEE = 20_000
AMOUNT = 1_000_000


class WalletReceiveTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE", "ZMQ")

    def setup_network(self):
        self.add_nodes(self.num_nodes)

    def run_test(self):
        node = self.nodes[0]
        tool = pathlib.Path(self.options.build_dir) / "src" / "vessaro-wallet"
        proc = subprocess.run([str(tool), "-regtest", "-datadir=%s" % node.datadir, "-wallet=w1", "create"],
                              capture_output=True, text=True, timeout=120)
        assert_equal((proc.returncode, proc.stderr), (0, ""))
        address, script_hex = receiving_address(node.chain_dir / "w1" / "wallet.dat")

        notify_file = pathlib.Path(self.options.tmpdir) / "notify.txt"
        address_zmq = "tcp://127.0.0.1:%d" % allocate_port()
        context = zmq.Context()
        sub = Subscriber(context, address_zmq)
        try:
            node.start(["-mocktime=%d" % (TIME_AFTER_TIP + 10 * DAY), "-wallet=w1",
                        "-walletnotify=echo %%s %%b %%h >> %s" % notify_file,
                        "-zmqpubhashwallettx=%s" % address_zmq, "-zmqpubrawwallettx=%s" % address_zmq])
            node.wait_for_rpc_connection()
            sub.wait_handshake()
            assert_equal(node.validateaddress(address)["scriptPubKey"], script_hex)

            coin = CoinSource(node).coinbase()
            payment = spend([coin], FEE, extra_outputs=[(AMOUNT, bytes.fromhex(script_hex))])
            node.sendrawtransaction(payment.serialize().hex())
            txid = payment.txid_hex
            wait_until(lambda: notify_file.is_file() and len(notify_file.read_text().splitlines()) >= 1,
                       what="the first -walletnotify line")
            assert_equal(notify_file.read_text().splitlines(), ["%s unconfirmed -1" % txid])
            assert_equal(sorted(sub.receive(2)), sorted([("hashwallettx-mempool", bytes.fromhex(txid)),
                                                         ("rawwallettx-mempool", payment.serialize())]))

            block_hash = node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)[0]
            height = node.getblockcount()
            wait_until(lambda: len(notify_file.read_text().splitlines()) >= 2, what="the second -walletnotify line")
            assert_equal(notify_file.read_text().splitlines(),
                         ["%s unconfirmed -1" % txid, "%s %s %d" % (txid, block_hash, height)])
            # The -block topics continue their notifier's count: 1, not 0.
            assert_equal(sorted(sub.receive(2)), sorted([("hashwallettx-block", bytes.fromhex(txid)),
                                                         ("rawwallettx-block", payment.serialize())]))
            assert_equal(sub.counters, {"hashwallettx": 2, "rawwallettx": 2})
            node.stop()
        finally:
            sub.close()
            context.term()
        # Confirmed: the block's hash and the payment's index in it (after the coinbase).
        stored = tx_records(node.chain_dir / "w1" / "wallet.dat")
        assert_equal(sorted(stored), [txid])
        assert_equal(stored[txid][1:3], (block_hash, 1))
        self.resubmission(node, script_hex)

    def resubmission(self, node, script_hex):
        """An unconfirmed payment the wallet holds goes back into a pool that was not saved, unless the
        wallet does not broadcast."""
        base = ["-mocktime=%d" % (TIME_AFTER_TIP + 10 * DAY), "-wallet=w1", "-persistmempool=0"]
        node.start(base)
        node.wait_for_rpc_connection()
        coins = CoinSource(node)
        coins.next_height = 2  # the first coinbase paid the earlier payment
        payment = spend([coins.coinbase()], FEE, extra_outputs=[(AMOUNT, bytes.fromhex(script_hex))])
        node.sendrawtransaction(payment.serialize().hex())
        node.stop()
        node.start(base + ["-walletbroadcast=0"])
        node.wait_for_rpc_connection()
        self.settle(node)
        assert_equal(node.getrawmempool(), [])
        node.stop()
        with node.assert_debug_log(["ParameterInteraction: parameter interaction: -blocksonly=1 -> setting -walletbroadcast=0"]):
            node.start(base + ["-blocksonly"])
            node.wait_for_rpc_connection()
        self.settle(node)
        assert_equal(node.getrawmempool(), [])
        node.stop()
        node.start(base)
        node.wait_for_rpc_connection()
        self.settle(node)
        assert_equal(node.getrawmempool(), [payment.txid_hex])
        node.stop()

    @staticmethod
    def settle(node):
        """Until the node has read its pool file a loaded wallet holds its transactions back; a
        scheduler task offers them once it has. Moving the scheduler on runs that task before the
        call returns (the scheduler runs its due tasks in order, the notification queue's among them)."""
        wait_until(lambda: node.getmempoolinfo()["loaded"], what="pool file read")
        node.mockscheduler(1)


if __name__ == "__main__":
    WalletReceiveTest().main()
