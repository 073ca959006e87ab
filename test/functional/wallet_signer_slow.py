#!/usr/bin/env python3
"""An external signer that keeps its user waiting holds up nothing but its own call: while the device
of an external-signer wallet sits on a "signtx" request (a wrapper around data/fake_signer.py that
blocks on a FIFO the test controls), blocks are mined and reach that same wallet, fee estimation
answers and another wallet unloads; once the device answers, the payment completes and reaches the
pool. Without the wallet's lock released around the device, each of these waits as long as the
device does."""

import os
import pathlib
import sys
import threading

from test_framework.messages import COIN
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, wait_until
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet

# Passes every command to the fake signer; a signing request first waits until the test writes to
# the gate, with the "waiting" file present meanwhile.
WRAPPER = '''import pathlib, subprocess, sys
here = pathlib.Path(__file__).parent
args = sys.argv[1:]
data = sys.stdin.read() if "--stdin" in args else ""
words = data.split() if "--stdin" in args else args
if words[:1] == ["signtx"]:
    (here / "waiting").write_text("")
    with open(here / "gate") as gate:
        gate.read()
    (here / "waiting").unlink()
done = subprocess.run([sys.executable, %r] + args, input=data, text=True, capture_output=True)
sys.stdout.write(done.stdout)
sys.stderr.write(done.stderr)
sys.exit(done.returncode)
'''

# Seconds the calls made while the device waits may take: far below the signer's own time limit.
CONCURRENT_LIMIT = 60


class WalletSignerSlowTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")

    def setup_network(self):
        self.add_nodes(1)
        node = self.nodes[0]
        here = pathlib.Path(node.datadir)
        fake = pathlib.Path(__file__).resolve().parent / "data" / "fake_signer.py"
        wrapper = here / "slow_signer.py"
        wrapper.write_text(WRAPPER % str(fake))
        self.gate = here / "gate"
        self.waiting = here / "waiting"
        os.mkfifo(self.gate)
        self.start_node(0, WALLET_NODE_ARGS + ["-fallbackfee=0.0002", "-signer=%s %s" % (sys.executable, wrapper)])

    def open_gate(self):
        """Lets a waiting signing request go on; nothing happens when none waits."""
        try:
            fd = os.open(self.gate, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            return
        os.write(fd, b"go\n")
        os.close(fd)

    def run_test(self):
        node = self.nodes[0]
        funder = Funder(node)
        signer = create_wallet(node, "hww", disable_private_keys=True, external_signer=True)
        funder.pay_to(signer.getnewaddress("", "bech32"), COIN)
        funder.confirm()
        payee = create_wallet(node, "payee")
        destination = payee.getnewaddress()
        height = node.getblockcount()

        sent = {}

        def spend():
            client = node.get_wallet_rpc("hww")
            sent["result"] = client.send([{destination: 0.1}], None, "unset", 2, {"change_type": "bech32"})

        spender = threading.Thread(target=spend)
        spender.start()
        try:
            wait_until(self.waiting.exists, what="the device to receive the signing request")
            answers = {}

            def meanwhile():
                client = node.get_rpc_proxy()
                answers["mined"] = client.generatetoaddress(2, destination)
                answers["estimate"] = client.estimatesmartfee(2)
                answers["unloaded"] = client.unloadwallet("payee")
                answers["hww_height"] = node.get_wallet_rpc("hww").getwalletinfo()["lastprocessedblock"]["height"]

            others = threading.Thread(target=meanwhile)
            others.start()
            others.join(CONCURRENT_LIMIT)
            assert not others.is_alive(), "calls waited for the external signer"
            # The device is still waiting: everything above ran beside it.
            assert self.waiting.exists()
            assert "result" not in sent
            assert_equal(len(answers["mined"]), 2)
            assert_equal(answers["hww_height"], height + 2)
            assert_equal(answers["unloaded"], {})
            assert "feerate" in answers["estimate"] or "errors" in answers["estimate"]
        finally:
            self.open_gate()
            spender.join()
        result = sent["result"]
        assert_equal(result["complete"], True)
        assert result["txid"] in node.getrawmempool()
        assert not self.waiting.exists()


if __name__ == "__main__":
    WalletSignerSlowTest().main()
