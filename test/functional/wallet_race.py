#!/usr/bin/env python3
"""Wallet commands racing each other on a real vessarod, for a bounded time: clients issue random wallet
commands (replaceable sends, sendmany, bumpfee, PSBT funding and signing, labels, coin locks, addr()
imports, keypool refills, rescans of the last blocks, abandonment, listings and balances, backups, the
passphrase and lock of an encrypted wallet, message signing, loading and unloading a fourth wallet) on
three wallets, beside a client paying them and a miner that now and then invalidates its tip and mines
two blocks on top. Afterwards the node is up, no call waited longer than the bound, and, once the pool
is mined and the notifications are drained, an unload and load changes none of a wallet's figures, and its
getbalance "*" 1 is what a model of its records gives: confirmed payments to it less the net debit of its
spends at any depth, which is the sum of its confirmed spendable coins (locks lifted: they change no
balance) once nothing is left unconfirmed.

Each client draws from a random generator of its own seed, so the command mix is the same in every run;
the interleaving is the machine's, which is what the race is for. --duration, --clients and --seed make a
longer or wider run than the default one; the report names the longest block call, since a block that
waits behind wallet commands is what such a run looks for."""

import random
import threading
import time
from decimal import Decimal

from test_framework.authproxy import AuthServiceProxy, JSONRPCException
from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.models import key_io
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet

RACE_SECONDS = 30
CLIENTS = 5
# No call may take longer than this (seconds); a client gives up on a call after twice as long.
CALL_BOUND = 30
SEED = 78
# The miner's calls that connect or disconnect blocks; the report gives their longest.
BLOCK_CALLS = ("generatetoaddress", "generateblock", "invalidateblock")
PASSPHRASE = "race passphrase"
WALLETS = ("wa", "wb", "wc")
SPARE = "wd"
LEGACY = "wb"
# The funding each racing wallet starts with: (count, quintars).
FUNDING = (24, 4_000_000)


class Race:
    """What the racing threads share: the stop flag, the calls that took too long, unexpected failures."""

    def __init__(self, node, log):
        self.node = node
        self.log = log
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.slow = []
        self.failures = []
        self.errors = {}
        self.calls = 0
        self.longest = {}

    def client(self, path=""):
        return AuthServiceProxy(self.node.url() + path, timeout=2 * CALL_BOUND)

    def call(self, rpc, method, *args, **kwargs):
        """The call's result, or None when the node refused it with an RPC error (counted by message)."""
        return self.timed(method, lambda: getattr(rpc, method)(*args, **kwargs))

    def timed(self, method, run):
        """`run`'s result, timed as a call of `method`; None when the node refused it."""
        start = time.monotonic()
        try:
            return run()
        except JSONRPCException as e:
            message = e.error.get("message", "")
            with self.lock:
                key = (method, e.error.get("code"), message[:60])
                self.errors[key] = self.errors.get(key, 0) + 1
                if "Internal bug" in message or "internal bug" in message:
                    self.failures.append("%s: %s" % (method, message))
            return None
        except Exception as e:  # a lost connection or a timed-out call
            with self.lock:
                self.failures.append("%s: %r" % (method, e))
            self.stop.set()
            return None
        finally:
            took = time.monotonic() - start
            with self.lock:
                self.calls += 1
                self.longest[method] = max(self.longest.get(method, 0), took)
                if took > CALL_BOUND:
                    self.slow.append((method, took))


def amount(rng):
    return Decimal(rng.randrange(100_000, 3_000_000)) / Decimal(100_000_000)


def unconfirmed(race, rpc, category=None):
    listed = race.call(rpc, "listtransactions", "*", 200) or []
    return [t["txid"] for t in listed if t["confirmations"] == 0 and (category is None or t["category"] == category)]


def wallet_client(race, seed, index, addresses, foreign, backup_dir):
    rng = random.Random(seed * 100 + index)
    rpcs = {name: race.client("/wallet/" + name) for name in WALLETS}
    node_rpc = race.client()
    locked = {name: [] for name in WALLETS}
    while not race.stop.is_set():
        name = rng.choice(WALLETS)
        rpc = rpcs[name]
        others = [a for w in WALLETS if w != name for a in addresses[w]]
        action = rng.randrange(20)
        if action == 0:
            race.call(rpc, "sendtoaddress", rng.choice(others), amount(rng), "", "", False, True)
        elif action == 1:
            race.call(rpc, "sendmany", "", {a: amount(rng) for a in rng.sample(others, rng.randint(1, 3))})
        elif action == 2:
            pending = unconfirmed(race, rpc, "send")
            if pending:
                race.call(rpc, "bumpfee", rng.choice(pending))
        elif action == 3:
            funded = race.call(rpc, "walletcreatefundedpsbt", [], [{rng.choice(others): amount(rng)}])
            if funded:
                race.call(rpc, "walletprocesspsbt", funded["psbt"])
        elif action == 4:
            race.call(rpc, "setlabel", rng.choice(addresses[name]), "label %d" % rng.randrange(5))
        elif action == 5:
            if locked[name] and rng.randrange(2):
                race.call(rpc, "lockunspent", True, [locked[name].pop()])
            else:
                coins = race.call(rpc, "listunspent") or []
                if coins:
                    coin = rng.choice(coins)
                    outpoint = {"txid": coin["txid"], "vout": coin["vout"]}
                    if race.call(rpc, "lockunspent", False, [outpoint]):
                        locked[name].append(outpoint)
        elif action == 6:
            info = race.call(node_rpc, "getdescriptorinfo", "addr(%s)" % rng.choice(foreign))
            if info:
                race.call(rpc, "importdescriptors", [{"desc": info["descriptor"], "timestamp": "now"}])
        elif action == 7:
            race.call(rpc, "keypoolrefill", rng.randrange(50, 150))
        elif action == 8:
            height = race.call(node_rpc, "getblockcount")
            if height is not None:
                race.call(rpc, "rescanblockchain", max(0, height - rng.randint(1, 20)))
        elif action == 9:
            pending = unconfirmed(race, rpc)
            if pending:
                race.call(rpc, "abandontransaction", rng.choice(pending))
        elif action == 10:
            race.call(rpc, "backupwallet", str(backup_dir / ("%s-%d.dat" % (name, index))))
        elif action == 11:
            if rng.randrange(3):
                race.call(rpcs["wc"], "walletpassphrase", PASSPHRASE, rng.randint(1, 4))
            else:
                race.call(rpcs["wc"], "walletlock")
        elif action == 12:
            address = race.call(rpc, "getnewaddress", "", "legacy")
            if address:
                race.call(rpc, "signmessage", address, "race %d" % rng.randrange(1000))
        elif action == 13:
            if rng.randrange(2):
                race.call(node_rpc, "loadwallet", SPARE)
            else:
                race.call(node_rpc, "unloadwallet", SPARE)
        elif action == 14:
            pending = unconfirmed(race, rpc)
            if pending:
                race.call(rpc, "gettransaction", rng.choice(pending))
        else:
            method, args = rng.choice([("getbalance", ()), ("getbalance", ("*", 1)), ("getbalances", ()),
                                       ("listunspent", ()), ("listtransactions", ("*", 50)),
                                       ("getwalletinfo", ()), ("listsinceblock", ())])
            race.call(rpc, method, *args)
        time.sleep(rng.random() * 0.02)


def payer(race, seed, funder_lock, funder, addresses, foreign):
    rng = random.Random(seed * 100 + 90)
    targets = [a for w in WALLETS for a in addresses[w]] + foreign
    while not race.stop.is_set():
        payments = [(a, rng.randrange(200_000, 2_000_000)) for a in rng.sample(targets, rng.randint(1, 3))]
        with funder_lock:
            # A refusal (the payment's change reorganised away, a chain too long) is counted; the next goes.
            race.timed("sendrawtransaction", lambda: funder.pay(payments))
        time.sleep(0.05 + rng.random() * 0.3)


def miner(race, seed, funder_lock, funder):
    rng = random.Random(seed * 100 + 91)
    rpc = race.client()
    while not race.stop.is_set():
        time.sleep(0.2 + rng.random() * 0.8)
        with funder_lock:
            if rng.randrange(5) == 0:
                tip = race.call(rpc, "getbestblockhash")
                if tip:
                    race.call(rpc, "invalidateblock", tip)
                    race.call(rpc, "generatetoaddress", 2, ANYONE_CAN_SPEND_ADDRESS)
            else:
                race.timed("generatetoaddress", funder.confirm)


def describe_changes(before, after):
    """The parts of two figure tuples that differ, each as (name, before, after)."""
    names = ("getbalance * 1", "getbalance * 0", "getbalance", "getbalances", "getwalletinfo balance",
             "listtransactions", "listunspent", "gettransaction")
    changes = []
    for name, a, b in zip(names, before, after):
        if a == b:
            continue
        if isinstance(a, list):
            changes.append((name, sorted(set(a) - set(b)), sorted(set(b) - set(a))))
        elif isinstance(a, dict) and name == "gettransaction":
            changes.append((name, {k: (a.get(k), b.get(k)) for k in sorted(set(a) | set(b)) if a.get(k) != b.get(k)}))
        else:
            changes.append((name, a, b))
    return changes


class WalletRaceTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS + ["-rpcthreads=12", "-rpcworkqueue=64", "-fallbackfee=0.0002"]]

    def add_options(self, parser):
        parser.add_argument("--duration", type=float, default=RACE_SECONDS, help="seconds the race runs")
        parser.add_argument("--clients", type=int, default=CLIENTS, help="wallet clients racing")
        parser.add_argument("--seed", type=int, default=SEED, help="seed of the clients' command mix")

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")

    def run_test(self):
        node = self.nodes[0]
        # One racing wallet is a legacy Berkeley DB wallet where the build has that back end, so that both
        # databases' transactions and locks race (a descriptor-only command there is refused, and counted).
        legacy = self.built_components().get("BDB", False)
        wallets = {name: create_wallet(node, name, descriptors=not (legacy and name == LEGACY))
                   for name in WALLETS}
        wallets["wc"].encryptwallet(PASSPHRASE)
        create_wallet(node, SPARE)
        node.unloadwallet(SPARE)
        funder = Funder(node)
        addresses = {name: [w.getnewaddress() for _ in range(6)] for name, w in wallets.items()}
        # Addresses of nobody's wallet, watched once a client imports them.
        foreign = [key_io.address("regtest", "v", bytes([i] * 20), 0) for i in range(1, 5)]
        count, value = FUNDING
        for name in WALLETS:
            funder.pay([(addresses[name][i % 6], value) for i in range(count)])
        funder.confirm()

        backup_dir = node.datadir / "race-backups"
        backup_dir.mkdir()
        race = Race(node, self.log)
        funder_lock = threading.Lock()
        seed, clients = self.options.seed, self.options.clients
        self.log.info("racing %d clients for %.0f s, seed %d", clients, self.options.duration, seed)
        threads = [threading.Thread(target=wallet_client, args=(race, seed, i, addresses, foreign, backup_dir))
                   for i in range(clients)]
        threads.append(threading.Thread(target=payer, args=(race, seed, funder_lock, funder, addresses, foreign)))
        threads.append(threading.Thread(target=miner, args=(race, seed, funder_lock, funder)))
        started = time.monotonic()
        for t in threads:
            t.start()
        race.stop.wait(self.options.duration)
        race.stop.set()
        for t in threads:
            t.join(4 * CALL_BOUND)
        assert not any(t.is_alive() for t in threads), "a racing call never returned"
        for (method, code, message), times in sorted(race.errors.items()):
            self.log.info("refused %d times: %s %s %s", times, method, code, message)
        self.log.info("%d calls raced in %.0f s; the longest: %s", race.calls, time.monotonic() - started,
                      ", ".join("%s %.1f s" % (m, t) for m, t in sorted(race.longest.items(), key=lambda i: -i[1])[:6]))
        self.log.info("longest block calls: %s", ", ".join("%s %.3f s" % (m, race.longest[m]) for m in BLOCK_CALLS
                                                           if m in race.longest))
        assert_equal(race.failures, [])
        assert_equal(race.slow, [])

        # The node is up; everything pending confirms and the wallets hear of it. A reorganisation drops
        # from the pool the spends whose lock time its lower tip no longer allows; a loading wallet
        # would submit them again, so they are submitted here first, as the wallets' own resubmission
        # (which the mock clock never brings due) would.
        assert node.getblockcount() > 0
        for _ in range(10):
            for w in wallets.values():
                for t in w.listtransactions("*", 100_000):
                    if t["confirmations"] == 0 and not t.get("abandoned"):
                        try:
                            node.sendrawtransaction(w.gettransaction(t["txid"])["hex"])
                        except JSONRPCException:
                            pass  # conflicted, or already in the pool
            if not node.getrawmempool():
                break
            funder.confirm()
        node.syncwithvalidationinterfacequeue()
        assert_equal(node.getrawmempool(), [])
        for name, w in wallets.items():
            # Locks keep coins out of the listing, never out of a balance.
            w.lockunspent(True)
            live = self.figures(w)
            node.unloadwallet(name)
            node.loadwallet(name)
            node.syncwithvalidationinterfacequeue()
            reloaded = self.figures(w)
            assert reloaded == live, "%s changed on a reload: %s" % (name, describe_changes(live, reloaded))
            model, unconfirmed_count = self.min_depth_balance(node, w)
            assert_equal(w.getbalance("*", 1), model)
            if unconfirmed_count == 0:
                assert_equal(model, sum(c["amount"] for c in w.listunspent(1) if c["spendable"]))
            self.log.info("%s: getbalance \"*\" 1 %s as modelled, %d transactions left unconfirmed", name, model,
                          unconfirmed_count)

    @staticmethod
    def figures(w):
        """Every figure the wallet reports of its transactions and coins."""
        listed = sorted((t["txid"], t["category"], t.get("vout", -1), t["amount"], t.get("fee"), t["confirmations"],
                         t.get("abandoned")) for t in w.listtransactions("*", 100_000))
        coins = sorted((c["txid"], c["vout"], c["amount"], c["spendable"], c["safe"]) for c in w.listunspent(0))
        details = {}
        for txid in sorted({t[0] for t in listed}):
            tx = w.gettransaction(txid)
            details[txid] = (tx["amount"], tx.get("fee"), tx["confirmations"],
                             sorted((d["category"], d["amount"], d["vout"]) for d in tx["details"]))
        return (w.getbalance("*", 1), w.getbalance("*", 0), w.getbalance(), w.getbalances()["mine"],
                w.getwalletinfo()["balance"], listed, coins, details)

    @staticmethod
    def min_depth_balance(node, w):
        """getbalance "*" 1 as the wallet's records give it: what confirmed transactions paid the wallet
        (outside the change of its own spends) less what every counted spend of the wallet took, at any
        depth: its debit less its change. Conflicted transactions do not count, nor unconfirmed ones that
        share an input with another of the wallet's transactions unless the pool holds them. Also the
        number of transactions left unconfirmed, without which the figure is the confirmed coins' sum."""
        pool = set(node.getrawmempool())
        txs = {}
        for txid in {t["txid"] for t in w.listtransactions("*", 100_000)}:
            tx = w.gettransaction(txid, False, True)
            txs[txid] = (tx["confirmations"], tx["decoded"])
        spenders = {}
        for txid, (_, decoded) in txs.items():
            for txin in decoded["vin"]:
                spenders.setdefault((txin["txid"], txin["vout"]), []).append(txid)
        info = {}

        def facts(out):
            address = out["scriptPubKey"].get("address")
            if address is None:
                return False, False
            if address not in info:
                got = w.getaddressinfo(address)
                info[address] = (got["ismine"], got["ischange"])
            return info[address]

        height = node.getblockcount()
        balance, unconfirmed_count = Decimal(0), 0
        for txid, (depth, decoded) in txs.items():
            if depth < 0:
                continue
            if depth == 0:
                unconfirmed_count += 1
                shared = [op for op in ((i["txid"], i["vout"]) for i in decoded["vin"]) if len(spenders[op]) > 1]
                if shared and txid not in pool:
                    continue
                assert decoded["locktime"] <= height
            debit = Decimal(0)
            for txin in decoded["vin"]:
                parent = txs.get(txin["txid"])
                if parent is not None:
                    out = parent[1]["vout"][txin["vout"]]
                    if facts(out)[0]:
                        debit += out["value"]
            remaining = debit
            for out in decoded["vout"]:
                mine, change = facts(out)
                if debit > 0 and change:
                    remaining -= out["value"]
                elif mine and depth >= 1:
                    balance += out["value"]
            balance -= remaining
        return balance, unconfirmed_count


if __name__ == "__main__":
    WalletRaceTest().main()
