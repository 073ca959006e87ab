#!/usr/bin/env python3
"""A wallet node killed while it syncs: node 1 mines 500 blocks, every fifth paying its coinbase to the
wallet's first address and one holding a payment to it. Node 0 syncs them with the wallet loaded and is
killed (SIGKILL) partway; restarted, its wallet rescans from the locator it stored and catches up. Node 2,
with a copy of the same wallet file, syncs undisturbed. After the stops, the two files (read here with
sqlite3) hold the same transactions in the same stored states, and both locators name the tip.

Then the kills fall inside block connection: node 1 mines blocks of 120 transactions that each pay a
descriptor wallet (SQLite, node 3) and a legacy wallet (Berkeley DB, node 4, when the build has it).
Each wallet node syncs and is killed at seeded heights, three times; after every kill a copy of its
wallet, read with the wallet tool, stands at a block boundary: it holds every payment of the blocks up
to its stored best block, in those blocks, and none of a later block, and the restart rescans from no
later than that block. Restarted for good, each wallet's balance is the Python sum of the payments
and its file holds them all with the tip as best block."""

import io
import pathlib
import random
import re
import shutil
import subprocess
import time

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.messages import CTransaction, hash_hex
from test_framework.spending import CoinSource, outputs_of, spend, to_coins
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, connect_nodes, sync_blocks, wait_until
from test_framework.wallet_file import best_block, read_text, receiving_address, tx_records

FEE = 20_000
AMOUNT = 1_000_000
ROUNDS = 100  # of five blocks each
PAYING_BLOCKS = 10
PAYMENTS_PER_BLOCK = 120
KILLS = 3
DUMP_WARNINGS = {"The dumpfile may contain private keys. To ensure the safety of your Vessaro, do not share the dumpfile.",
                 "dump: WARNING: BDB-backed wallets have a wallet id that is not currently dumped."}


class WalletCrashTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 5
        self.setup_clean_chain = False

    def add_options(self, parser):
        parser.add_argument("--seed", type=int, default=None, help="seed of the kill heights")

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")

    def setup_network(self):
        self.add_nodes(self.num_nodes)

    def run_test(self):
        self.crash_during_sync()
        self.crash_during_block_connection()

    def crash_during_sync(self):
        crashing, miner, twin = self.nodes[:3]
        tool = pathlib.Path(self.options.build_dir) / "src" / "vessaro-wallet"
        proc = subprocess.run([str(tool), "-regtest", "-datadir=%s" % crashing.datadir, "-wallet=w1", "create"],
                              capture_output=True, text=True, timeout=120)
        assert_equal((proc.returncode, proc.stderr), (0, ""))
        shutil.copytree(crashing.chain_dir / "w1", twin.chain_dir / "w1")
        address, script_hex = receiving_address(crashing.chain_dir / "w1" / "wallet.dat")
        # The wallet was born on the machine's clock: the new blocks must not look older than it.
        clock = "-mocktime=%d" % (int(time.time()) + 3600)

        miner.start([clock])
        miner.wait_for_rpc_connection()
        start_height = miner.getblockcount()
        coins = CoinSource(miner)
        expected = set()
        for i in range(ROUNDS):
            if i == ROUNDS // 2:
                payment = spend([coins.coinbase()], FEE, extra_outputs=[(AMOUNT, bytes.fromhex(script_hex))])
                miner.sendrawtransaction(payment.serialize().hex())
                expected.add(payment.txid_hex)
            miner.generatetoaddress(4, ANYONE_CAN_SPEND_ADDRESS)
            paid = miner.generatetoaddress(1, address)[0]
            expected.add(miner.getblock(paid)["tx"][0])
        tip = miner.getbestblockhash()
        assert_equal(miner.getblockcount(), start_height + 5 * ROUNDS)

        crashing.start([clock, "-wallet=w1"])
        crashing.wait_for_rpc_connection()
        connect_nodes(crashing, miner)
        wait_until(lambda: crashing.getblockcount() >= start_height + 100, interval=0.01, what="a partial sync")
        crashing.kill()
        self.log.info("killed at about height %d of %d", start_height + 100, start_height + 5 * ROUNDS)

        twin.start([clock, "-wallet=w1"])
        twin.wait_for_rpc_connection()
        connect_nodes(twin, miner)
        crashing.start([clock, "-wallet=w1"])
        crashing.wait_for_rpc_connection()
        connect_nodes(crashing, miner)
        sync_blocks([crashing, miner, twin], timeout=120)
        for node in (crashing, twin):
            node.syncwithvalidationinterfacequeue()
        for node in (crashing, twin, miner):
            node.stop()

        files = [n.chain_dir / "w1" / "wallet.dat" for n in (crashing, twin)]
        crashed, undisturbed = (tx_records(f) for f in files)
        assert_equal(sorted(undisturbed), sorted(expected))
        assert_equal(sorted(crashed), sorted(expected))
        for txid in expected:
            # The time received is each node's own clock reading; what the chain decides must agree.
            tx_a, hash_a, index_a, _ = crashed[txid]
            tx_b, hash_b, index_b, _ = undisturbed[txid]
            assert_equal((tx_a.serialize().hex(), hash_a, index_a), (tx_b.serialize().hex(), hash_b, index_b))
            assert index_a >= 0, txid
        assert_equal([best_block(f) for f in files], [tip, tip])

    def crash_during_block_connection(self):
        miner = self.nodes[1]
        seed = self.options.seed if self.options.seed is not None else random.randrange(1 << 32)
        self.log.info("kill heights seeded with --seed=%d", seed)
        rng = random.Random(seed)
        formats = [("sqlite", True)] + ([("bdb", False)] if self.built_components()["BDB"] else [])
        clock = "-mocktime=%d" % (int(time.time()) + 7200)
        wallets = []
        for (fmt, descriptors), node in zip(formats, self.nodes[3:]):
            node.start([clock])
            node.wait_for_rpc_connection()
            node.createwallet(wallet_name="w_" + fmt, descriptors=descriptors)
            client = node.get_wallet_rpc("w_" + fmt)
            scripts = [bytes.fromhex(client.getaddressinfo(client.getnewaddress())["scriptPubKey"]) for _ in range(8)]
            node.stop()
            wallets.append((fmt, node, scripts))

        miner.start([clock])
        miner.wait_for_rpc_connection()
        coins = CoinSource(miner)
        coins.next_height = 2  # the first part spent the coinbase of height 1
        needed = PAYING_BLOCKS * PAYMENTS_PER_BLOCK
        pieces = []
        for _ in range(needed // 400):
            fan_out = spend([coins.coinbase()], 200_000, outputs=400)
            miner.sendrawtransaction(fan_out.serialize().hex())
            pieces.extend(outputs_of(fan_out))
        miner.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)
        first_height = miner.getblockcount() + 1
        paid = {fmt: 0 for fmt, _, _ in wallets}
        block_of = {}
        payments_of = {}
        for b in range(PAYING_BLOCKS):
            txids = []
            for t in range(PAYMENTS_PER_BLOCK):
                coin = pieces.pop()
                outputs = []
                for fmt, _, scripts in wallets:
                    amount = 1_000_000 + 1000 * b + t
                    outputs.append((amount, scripts[(b + t) % len(scripts)]))
                    paid[fmt] += amount
                tx = spend([coin], FEE, extra_outputs=outputs)
                miner.sendrawtransaction(tx.serialize().hex())
                txids.append(tx.txid_hex)
            block_hash = miner.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)[0]
            assert_equal(len(miner.getblock(block_hash)["tx"]), PAYMENTS_PER_BLOCK + 1)
            for txid in txids:
                block_of[txid] = block_hash
            payments_of[block_hash] = txids
        last_height = miner.getblockcount()
        height_of = {miner.getblockhash(h): h for h in range(first_height, last_height + 1)}

        for fmt, node, scripts in wallets:
            name = "w_" + fmt
            self.last_stored_height = first_height - 1
            self.highest_stored = first_height - 1
            for kill in range(KILLS):
                log_start = node.debug_log_path.stat().st_size
                node.start([clock, "-wallet=" + name])
                node.wait_for_rpc_connection()
                self.check_rescan_start(node, log_start, name)
                target = rng.randint(max(first_height, min(node.getblockcount() + 1, last_height)), last_height)
                connect_nodes(node, miner)
                wait_until(lambda: node.getblockcount() >= target, interval=0.005, what="blocks up to %d" % target)
                node.kill()
                records, best = self.stored_records(node, name, "kill%d" % kill)
                stored_height = miner.getblockheader(best)["height"]
                self.log.info("%s: killed after height %d, the wallet stands at %d", fmt, target, stored_height)
                # Per block, its payments are in the file all together or not at all; every block up to
                # the best block is there, and none above the highest best block any life stored (a
                # restart on a chain state older than the wallet may store a lower one again).
                self.highest_stored = max(self.highest_stored, stored_height)
                for block_hash, txids in payments_of.items():
                    held = [txid for txid in txids if txid in records]
                    height = height_of[block_hash]
                    assert len(held) in (0, len(txids)), "%d of %d payments of block %d" % (len(held), len(txids), height)
                    if height <= stored_height:
                        assert held, "the payments of block %d are missing" % height
                    if height > self.highest_stored:
                        assert not held, "block %d is stored above the best block %d" % (height, self.highest_stored)
                    for txid in held:
                        assert_equal(records[txid], block_hash)
                self.last_stored_height = stored_height

            log_start = node.debug_log_path.stat().st_size
            node.start([clock, "-wallet=" + name])
            node.wait_for_rpc_connection()
            self.check_rescan_start(node, log_start, name)
            connect_nodes(node, miner)
            sync_blocks([node, miner], timeout=120)
            node.syncwithvalidationinterfacequeue()
            balances = node.get_wallet_rpc(name).getbalances()["mine"]
            assert_equal((balances["trusted"], balances["untrusted_pending"], balances["immature"]),
                         (to_coins(paid[fmt]), 0, 0))
            node.stop()
            records, best = self.stored_records(node, name, "final")
            assert_equal(best, miner.getblockhash(last_height))
            assert {t: records[t] for t in records if t in block_of} == block_of, "payments missing at the end"

    def check_rescan_start(self, node, log_start, name):
        """The start's rescan (when there is one) begins no later than the block after the stored best
        block: nothing the kill left unrecorded is skipped."""
        with open(node.debug_log_path, "rb") as f:
            f.seek(log_start)
            text = f.read().decode(errors="replace")
        for start in re.findall(r"\[%s\] Rescanning last \d+ blocks \(from block (\d+)\)" % name, text):
            assert int(start) <= self.last_stored_height + 1, (start, self.last_stored_height)

    def stored_records(self, node, name, label):
        """{txid: stored block hash} of the "tx" records and the best block of a copy of the wallet, read
        through the wallet tool's dump (the copy's opening rolls back or recovers what the kill left)."""
        scratch = pathlib.Path(self.options.tmpdir) / ("copy_%s_%s" % (name, label))
        wallets = scratch / "regtest" / "wallets"
        shutil.copytree(node.chain_dir / "wallets" / name if (node.chain_dir / "wallets").is_dir()
                        else node.chain_dir / name, wallets / name)
        dump = scratch / "dump.txt"
        tool = pathlib.Path(self.options.build_dir) / "src" / "vessaro-wallet"
        proc = subprocess.run([str(tool), "-regtest", "-datadir=%s" % scratch, "-wallet=" + name, "-dumpfile=%s" % dump,
                               "dump"], capture_output=True, text=True, timeout=120)
        assert_equal(proc.returncode, 0)
        assert set(proc.stderr.splitlines()) <= DUMP_WARNINGS, proc.stderr
        records = {}
        best = None
        for line in dump.read_text().splitlines()[2:-1]:
            key_hex, value_hex = line.split(",")
            key, value = bytes.fromhex(key_hex), bytes.fromhex(value_hex)
            record, pos = read_text(key, 0)
            if record == "tx":
                # The value is the transaction, then the stored block hash.
                f = io.BytesIO(value)
                CTransaction.deserialize(f)
                records[hash_hex(key[pos:pos + 32])] = hash_hex(f.read(32))
            elif record == "bestblock_nomerkle" and pos == len(key) and value[4] > 0:
                best = hash_hex(value[5:37])
        shutil.rmtree(scratch)
        return records, best


if __name__ == "__main__":
    WalletCrashTest().main()
