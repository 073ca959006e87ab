#!/usr/bin/env python3
"""Failed sweeps beside the wallet's pool and block notifications. Three clients sweep a key that was
never paid, over and over: each sweep reserves a receiving address of the wallet and, failing with
"No value to sweep", gives it back. Beside them one client pays one to four of the wallet's addresses
with sendmany from a second wallet, and one mines a block every 0.2-2 s, so the wallet records pool
transactions and blocks while addresses come back. For a bounded time every call must return; then
the node answers, the wallet still hands out addresses and sees the payments, and it stops normally."""

import random
import threading
import time

from test_framework.authproxy import AuthServiceProxy, JSONRPCException
from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.messages import COIN
from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet

key_io = load("key_io")

# How long the clients run, and how long one call may take before it counts as hung.
RUN_SECONDS = 20
CALL_TIMEOUT = 30
PAYER_COINS = 40


class Client(threading.Thread):
    """One client on a connection of its own, calling `step` until the run ends. Answers it was told to
    expect are counted; anything else (an unexpected error, a call that times out) ends it."""

    def __init__(self, name, proxy, step, deadline, stop):
        super().__init__(name=name, daemon=True)
        self.proxy, self.step, self.deadline, self.stop = proxy, step, deadline, stop
        self.calls = 0
        self.failure = None

    def run(self):
        try:
            while not self.stop.is_set() and time.monotonic() < self.deadline:
                self.step(self.proxy)
                self.calls += 1
        except Exception as e:  # reported by the main thread
            self.failure = "%s: %r" % (self.name, e)
            self.stop.set()


class SweepBesideNotificationsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS + ["-fallbackfee=0.0002"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")

    def wallet_proxy(self, name):
        return AuthServiceProxy(self.nodes[0].url() + "/wallet/" + name, timeout=CALL_TIMEOUT)

    def run_test(self):
        node = self.nodes[0]
        # A descriptor wallet (SQLite) and, where the build has Berkeley DB, a legacy one.
        names = ["w"] + (["legacy"] if self.built_components()["BDB"] else [])
        wallets = {"w": create_wallet(node, "w")}
        if "legacy" in names:
            wallets["legacy"] = create_wallet(node, "legacy", descriptors=False)
        payer = create_wallet(node, "payer")
        funder = Funder(node)
        funder.pay([(payer.getnewaddress(), COIN) for _ in range(PAYER_COINS)])
        funder.confirm()
        targets = [(name, wallet.getnewaddress()) for name, wallet in wallets.items() for _ in range(8)]

        rng = random.Random(0x5eeb)
        never_paid = key_io.wif("regtest", rng.randbytes(32), True)

        def sweep(proxy):
            try:
                proxy.sweepprivkeys({"privkeys": [never_paid]})
            except JSONRPCException as e:
                if (e.code, e.message) != (-6, "No value to sweep"):
                    raise
            else:
                raise AssertionError("a key never paid was swept")

        pay_rng = random.Random(1)
        paid = []

        def pay(proxy):
            chosen = pay_rng.sample(targets, pay_rng.randint(1, 4))
            txid = proxy.sendmany("", {address: "0.001" for _, address in chosen})
            paid.append((txid, {name for name, _ in chosen}))
            time.sleep(pay_rng.uniform(0.05, 0.3))

        mine_rng = random.Random(2)

        def mine(proxy):
            time.sleep(mine_rng.uniform(0.2, 2.0))
            proxy.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)

        start_height = node.getblockcount()
        stop = threading.Event()
        deadline = time.monotonic() + RUN_SECONDS
        url = node.url()
        clients = [Client("%s sweep%d" % (name, i), self.wallet_proxy(name), sweep, deadline, stop)
                   for name in names for i in range(3)]
        clients.append(Client("payer", self.wallet_proxy("payer"), pay, deadline, stop))
        clients.append(Client("miner", AuthServiceProxy(url, timeout=CALL_TIMEOUT), mine, deadline, stop))
        for client in clients:
            client.start()
        for client in clients:
            client.join(RUN_SECONDS + CALL_TIMEOUT + 10)

        hung = [client.name for client in clients if client.is_alive()]
        assert not hung, "clients still waiting: %s" % hung
        failures = [client.failure for client in clients if client.failure]
        assert not failures, failures
        assert all(client.calls > 0 for client in clients), [(c.name, c.calls) for c in clients]
        self.log.info("calls: %s", ", ".join("%s %d" % (c.name, c.calls) for c in clients))

        # The node still answers and its queue drains: a new block reaches the wallet, every payment
        # is known to it, and addresses still come out of its pool.
        assert node.getblockcount() > start_height
        funder.confirm()
        node.syncwithvalidationinterfacequeue()
        for name, wallet in wallets.items():
            known = {entry["txid"] for entry in wallet.listtransactions("*", 100000)}
            assert {txid for txid, payees in paid if name in payees} <= known, name
            assert wallet.getnewaddress() not in {address for _, address in targets}
        # The stop ends the node normally (the framework checks its exit and its log).
        self.stop_node(0)


if __name__ == "__main__":
    SweepBesideNotificationsTest().main()
