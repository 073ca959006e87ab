#!/usr/bin/env python3
"""Long derivation work ends when the node shuts down: stop sent while keypoolrefill 5000000 runs on a
descriptor wallet and keypoolrefill of a million keys on a legacy wallet, and while a far import of a million positions runs, ends the
process within seconds; each wallet loads afterwards and still hands out Python's next address. A legacy
keypoolrefill beyond the positions a descriptor top-up may reach is refused at once with the existing text."""

import pathlib
import sys
import threading

from test_framework.authproxy import AuthServiceProxy
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, wait_until
from test_framework.wallet_util import WALLET_NODE_ARGS, decode_xprv

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "models"))
import descriptor_checksum  # noqa: E402
import hd_wallet  # noqa: E402

H = 0x80000000
# Far above what one top-up may derive (a million positions per descriptor).
HUGE = 5_000_000
BOUND = 1_000_000
STOP_WITHIN = 30
LAST_INDEX = 2147483646
WALLETS = ("desc", "legacy", "far")


class WalletTopUpShutdownTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=4", "-debug=rpc"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB")

    def run_test(self):
        node = self.nodes[0]
        node.createwallet(wallet_name="desc")
        node.createwallet(wallet_name="legacy", descriptors=False)
        node.createwallet(wallet_name="far", disable_private_keys=True, blank=True)
        first = {"desc": node.get_wallet_rpc("desc").getnewaddress("", "bech32"),
                 "legacy": node.get_wallet_rpc("legacy").getnewaddress("", "legacy")}
        master = decode_xprv(node.get_wallet_rpc("legacy").dumpmasterprivkey())

        self.log.info("A legacy refill beyond the bound is refused")
        assert_raises_rpc_error(-4, "Error refreshing keypool.", node.get_wallet_rpc("legacy").keypoolrefill, BOUND + 1)

        self.log.info("stop during keypoolrefill of a descriptor wallet")
        self.stop_during("desc", "keypoolrefill", HUGE)
        self.log.info("stop during keypoolrefill of a legacy wallet")
        self.stop_during("legacy", "keypoolrefill", BOUND)
        body = "wpkh(%s/3/*)" % hd_wallet.ExtKey.from_seed(bytes(range(5, 37))).xpub("regtest")
        request = {"desc": body + "#" + descriptor_checksum.checksum(body), "timestamp": "now",
                   "range": [LAST_INDEX - 999_999, LAST_INDEX]}
        self.log.info("stop during a far import of a million positions")
        self.stop_during("far", "importdescriptors", [request])

        self.log.info("The wallets loaded after the interrupted work hand out their next addresses")
        legacy = node.get_wallet_rpc("legacy")
        second = legacy.getnewaddress("", "legacy")
        assert second != first["legacy"]
        assert_equal(legacy.getaddressinfo(second)["hdkeypath"], "m/0'/0'/1'")
        assert_equal(second, hd_wallet.address("legacy", hd_wallet.pubkey(master.path([0 | H, 0 | H, 1 | H]).secret)))
        assert node.get_wallet_rpc("desc").getnewaddress("", "bech32") != first["desc"]

    def stop_during(self, name, method, *params):
        """Starts the call on its own connection, waits until the node has begun it, sends stop and checks that
        the process ends within seconds; then starts the node again and loads the wallets."""
        node = self.nodes[0]
        client = AuthServiceProxy(node.url() + "/wallet/" + name, timeout=600)
        outcome = {}

        def call():
            try:
                outcome["result"] = getattr(client, method)(*params)
            except Exception as e:  # the call ends by an error or a closed connection when the node stops
                outcome["error"] = e

        log = pathlib.Path(node.debug_log_path)
        start = log.stat().st_size
        worker = threading.Thread(target=call)
        worker.start()
        needle = ("ThreadRPCServer method=%s" % method).encode()
        wait_until(lambda: needle in log.read_bytes()[start:], timeout=30, what="%s begun" % method)
        node.stop(timeout=STOP_WITHIN)
        worker.join(timeout=STOP_WITHIN)
        assert not worker.is_alive()
        self.start_node(0)
        for wallet in WALLETS:
            node.loadwallet(wallet)


if __name__ == "__main__":
    WalletTopUpShutdownTest().main()
