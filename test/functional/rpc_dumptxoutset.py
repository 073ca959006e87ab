#!/usr/bin/env python3
"""UTXO snapshot dumps read back by Python: the 51-byte header, the coin groups with their VARINT codes,
compressed amounts and scripts compared with the unspent-output set that Python derives from the blocks
it decodes; the serialized digest of the set; text dumps with chosen columns, separators and without the
header line; a dump into a named pipe; a rollback to an earlier height that leaves the tip where it was;
the refusals of both dumptxoutset and loadtxoutset; and the failures of a load that leave the node whole or
stop it."""

import http.client
import io
import os
import shutil
import threading

from test_framework.authproxy import JSONRPCException
from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework import cache, p2p
from test_framework.messages import NODE_NETWORK, NODE_NETWORK_LIMITED, CBlock, deser_compact_size, from_bytes, hash_hex
from test_framework.models import load
from test_framework.snapshot import copy_headers
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, p2p_port, wait_until

compressor = load("compressor")
utxo_digest = load("utxo_digest")

REGTEST_MAGIC = bytes([0xfa, 0xbf, 0xb5, 0xda])
# The regtest snapshot entries of the chain parameters: height -> (block hash, serialized digest of the
# coin set) of the cached chain, which check_load computes again from the blocks it decodes.
PINNED = {
    110: ("0fb37249c8991a438f860cce8e45d04db20eba8e9bd99bdcfa95828b63dd0f96",
          "b6f73225bb6c7f971d991e5a7cdbe3d9292f530cb0949017bd7e58b9dfba8b5e"),
    200: ("12f6d85695ffdb2d3f29e63cdb79a8919b0bc61ae71fd140f7a8835f49a07669",
          "8486ddab62830e371523597b47dc154878e62c3d40807e2e27f346f383ab357e"),
    299: ("428811449e0ee77a4d913c023712bd210f0b5f3e418d63bd52450ddad034a132",
          "30048896d31126ef77299bc27d868534b7bb2b0bf3d67e9b304e3a2b179dc1d3"),
}
# "rollback" without a height goes to the highest entry.
ROLLBACK_HEIGHT = max(PINNED)
PINNED_HASH, PINNED_UTXO_HASH = PINNED[ROLLBACK_HEIGHT]


def read_varint(f):
    n = 0
    while True:
        b = f.read(1)[0]
        n = (n << 7) | (b & 0x7F)
        if b & 0x80:
            n += 1
        else:
            return n


def decompress_script(f):
    kind = read_varint(f)
    if kind == 0:
        return bytes([0x76, 0xA9, 20]) + f.read(20) + bytes([0x88, 0xAC])
    if kind == 1:
        return bytes([0xA9, 20]) + f.read(20) + bytes([0x87])
    if kind in (2, 3):
        return bytes([33, kind]) + f.read(32) + bytes([0xAC])
    if kind in (4, 5):
        x = f.read(32)
        y = compressor.curve_y(int.from_bytes(x, "big"), kind - 4)
        return bytes([65, 4]) + x + y.to_bytes(32, "big") + bytes([0xAC])
    return f.read(kind - 6)


def parse_snapshot(data):
    f = io.BytesIO(data)
    assert_equal(f.read(5), b"utxo\xff")
    assert_equal(f.read(2), bytes([2, 0]))
    assert_equal(f.read(4), REGTEST_MAGIC)
    base = f.read(32)
    count = int.from_bytes(f.read(8), "little")
    coins = []
    groups = []
    while f.tell() < len(data):
        txid = f.read(32)
        size = deser_compact_size(f)
        assert size >= 1
        groups.append(txid)
        for _ in range(size):
            n = deser_compact_size(f)
            code = read_varint(f)
            value = compressor.decode_amount(read_varint(f))
            script = decompress_script(f)
            coins.append((txid, n, code >> 1, bool(code & 1), value, script))
    assert_equal(len(coins), count)
    assert_equal(len(groups), len(set(groups)))
    return base, coins


class DumpTxOutSetTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.setup_clean_chain = False

    def run_test(self):
        node = self.nodes[0]
        self.datadir = node.chain_dir
        tip_height = node.getblockcount()
        tip = node.getbestblockhash()
        coins = cache.coins_at(node, tip_height)

        result = node.dumptxoutset("latest.dat", "latest")
        path = self.datadir / "latest.dat"
        assert_equal(result["path"], str(path))
        assert_equal(result["base_hash"], tip)
        assert_equal(result["base_height"], tip_height)
        assert_equal(result["coins_written"], len(coins))
        assert_equal(result["nchaintx"], tip_height + 1)
        assert_equal(result["txoutset_hash"], utxo_digest.digest(coins))
        assert not (self.datadir / "latest.dat.incomplete").exists()
        base, read = parse_snapshot(path.read_bytes())
        assert_equal(hash_hex(base), tip)
        assert_equal(read, coins)

        self.check_text_dumps(node, coins, tip)
        self.check_concurrent_dumps(node, coins, tip)
        self.check_rollback(node, tip, tip_height)
        self.check_pipe(node, coins)
        self.check_refusals(node, tip_height)
        self.check_load_refusals(node)
        self.check_load(node, self.nodes[1])

    def check_text_dumps(self, node, coins, tip):
        rows = [(hash_hex(c[0]), str(c[1]), str(c[4]), "1" if c[3] else "0", str(c[2]), c[5].hex()) for c in coins]
        node.dumptxoutset("all.txt", [])
        lines = (self.datadir / "all.txt").read_text().splitlines()
        assert_equal(lines[0], "#(blockhash %s ) txid,vout,value,coinbase,height,scriptPubKey" % tip)
        assert_equal(lines[1:], [",".join(r) for r in rows])
        node.dumptxoutset("two.txt", ["vout", "txid"], False, ":")
        assert_equal((self.datadir / "two.txt").read_text().splitlines(), ["%s:%s" % (r[1], r[0]) for r in rows])
        result = node.dumptxoutset(path="named.txt", format=["height"], show_header=False, separator=";")
        assert_equal(result["coins_written"], len(rows))
        assert_equal((self.datadir / "named.txt").read_text().splitlines(), [r[4] for r in rows])
        assert_raises_rpc_error(-8, "unable to find item 'Vout'", node.dumptxoutset, "bad.txt", ["Vout"])
        assert not (self.datadir / "bad.txt").exists()

    def check_concurrent_dumps(self, node, coins, tip):
        # Clients dumping at once, three to one path and one rolling the chain back: one dump of the
        # path succeeds with the whole set, the others find the file there, and the rollback moves
        # no other dump's chain.
        answers = []

        def dump(**kwargs):
            client = node.get_rpc_proxy()
            try:
                answers.append(("ok", kwargs["path"], client.dumptxoutset(**kwargs)))
            except JSONRPCException as e:
                answers.append(("refused", kwargs["path"], (e.code, e.message)))
            client.close()
        calls = [dict(path="raced.dat", type="latest")] * 3 + [dict(path="raced-rollback.dat", rollback=ROLLBACK_HEIGHT)]
        threads = [threading.Thread(target=dump, kwargs=c) for c in calls]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        raced = [a for a in answers if a[1] == "raced.dat"]
        assert_equal(sorted(a[0] for a in raced), ["ok", "refused", "refused"])
        path = self.datadir / "raced.dat"
        for outcome, _, value in raced:
            if outcome == "ok":
                assert_equal(value["base_hash"], tip)
            else:
                assert_equal(value, (-8, "%s already exists. If you are sure this is what you want, move it out of "
                                         "the way first" % path))
        base, read = parse_snapshot(path.read_bytes())
        assert_equal((hash_hex(base), read), (tip, coins))
        [(outcome, _, rolled)] = [a for a in answers if a[1] == "raced-rollback.dat"]
        assert_equal((outcome, rolled["base_height"]), ("ok", ROLLBACK_HEIGHT))
        assert_equal(node.getbestblockhash(), tip)

    def check_rollback(self, node, tip, tip_height):
        result = node.dumptxoutset(path="rollback.dat", rollback=ROLLBACK_HEIGHT)
        assert_equal(result["base_height"], ROLLBACK_HEIGHT)
        assert_equal(result["base_hash"], node.getblockhash(ROLLBACK_HEIGHT))
        assert_equal(result["nchaintx"], ROLLBACK_HEIGHT + 1)
        expected = cache.coins_at(node, ROLLBACK_HEIGHT)
        assert_equal(result["txoutset_hash"], utxo_digest.digest(expected))
        assert_equal(parse_snapshot((self.datadir / "rollback.dat").read_bytes())[1], expected)
        # The chain is back where it was, with nothing left marked invalid.
        assert_equal(node.getbestblockhash(), tip)
        assert_equal([t["status"] for t in node.getchaintips()], ["active"])
        # A rollback to the tip itself touches nothing.
        assert_equal(node.dumptxoutset(path="same.dat", rollback=tip)["base_hash"], tip)
        # A stale block is refused before the chain or the network is touched.
        node.invalidateblock(tip)
        node.setmocktime(node.getblockheader(tip)["time"] + 600)
        other = node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)[0]
        node.reconsiderblock(tip)
        node.preciousblock(other)
        assert_equal(node.getbestblockhash(), other)
        assert_raises_rpc_error(-8, "Block is not in main chain", node.dumptxoutset, path="stale.dat", rollback=tip)
        assert_equal(node.getbestblockhash(), other)
        node.preciousblock(tip)
        assert_equal(node.getbestblockhash(), tip)

    def fresh_headers_node(self, source, node, height):
        """Node 1 wiped and restarted, knowing the headers of the source up to `height` only."""
        self.stop_node(1)
        for name in ("blocks", "chainstate", "chainstate_snapshot"):
            shutil.rmtree(node.chain_dir / name, ignore_errors=True)
        self.start_node(1)
        assert_equal(node.getblockcount(), 0)
        copy_headers(source, node, height)

    def check_load(self, source, node):
        # Each pinned entry is what Python computes for its block: the header hash of the decoded block
        # and the digest of the coin set derived from the decoded blocks.
        for height, (block_hash, utxo_hash) in sorted(PINNED.items()):
            block = from_bytes(CBlock, bytes.fromhex(source.getblock(source.getblockhash(height), 0)))
            expected = cache.coins_at(source, height)
            assert_equal((block.hash_hex, utxo_digest.digest(expected)), (block_hash, utxo_hash))
            name = "pinned-%d.dat" % height
            result = source.dumptxoutset(path=name, rollback=height)
            assert_equal((result["base_height"], result["base_hash"], result["txoutset_hash"], result["nchaintx"]),
                         (height, block_hash, utxo_hash, height + 1))
            if height == ROLLBACK_HEIGHT:
                continue
            # The chain parameters know the lower entries too: a node with the headers loads them.
            self.fresh_headers_node(source, node, height + 10)
            loaded = node.loadtxoutset(str(self.datadir / name))
            assert_equal(loaded, {"coins_loaded": len(expected), "tip_hash": block_hash, "base_height": height,
                                  "path": str(self.datadir / name)})
            assert_equal(node.getchainstates()["chainstates"][-1]["snapshot_blockhash"], block_hash)

        # "rollback" alone goes to the highest entry.
        expected = cache.coins_at(source, ROLLBACK_HEIGHT)
        result = source.dumptxoutset("pinned.dat", "rollback")
        assert_equal((result["base_height"], result["base_hash"], result["txoutset_hash"]),
                     (ROLLBACK_HEIGHT, PINNED_HASH, PINNED_UTXO_HASH))
        snapshot = self.datadir / "pinned.dat"

        # A fresh node that knows the headers only.
        self.fresh_headers_node(source, node, ROLLBACK_HEIGHT + 10)
        self.check_load_without_a_database(node, snapshot)
        self.check_reopen_failure(node, snapshot)
        self.fresh_headers_node(source, node, ROLLBACK_HEIGHT + 10)
        loaded = node.loadtxoutset(str(snapshot))
        assert_equal(loaded, {"coins_loaded": len(expected), "tip_hash": PINNED_HASH, "base_height": ROLLBACK_HEIGHT,
                              "path": str(snapshot)})
        states = node.getchainstates()["chainstates"]
        assert_equal(len(states), 2)
        assert_equal((states[-1]["blocks"], states[-1]["snapshot_blockhash"], states[-1]["validated"]),
                     (ROLLBACK_HEIGHT, PINNED_HASH, False))
        assert_equal(node.getbestblockhash(), PINNED_HASH)
        assert_raises_rpc_error(-32603, "Can't activate a snapshot-based chainstate more than once", node.loadtxoutset,
                                str(snapshot))
        # A restart finds the snapshot chain state on disk and makes it active again.
        self.restart_node(1)
        states = node.getchainstates()["chainstates"]
        assert_equal(len(states), 2)
        assert_equal((states[-1]["blocks"], states[-1]["snapshot_blockhash"], states[-1]["validated"]),
                     (ROLLBACK_HEIGHT, PINNED_HASH, False))
        assert_equal(states[0]["blocks"], 0)
        assert_equal(node.getbestblockhash(), PINNED_HASH)
        assert_raises_rpc_error(-32603, "Can't activate a snapshot-based chainstate more than once", node.loadtxoutset,
                                str(snapshot))
        # Peers now hear of limited service instead of the full chain.
        assert_equal(p2p.offered_services(source) & (NODE_NETWORK | NODE_NETWORK_LIMITED), NODE_NETWORK | NODE_NETWORK_LIMITED)
        assert_equal(p2p.offered_services(node) & (NODE_NETWORK | NODE_NETWORK_LIMITED), NODE_NETWORK_LIMITED)
        # Background validation completes once the blocks arrive from the source.
        node.addnode("127.0.0.1:%d" % p2p_port(0), "onetry")
        tip = source.getbestblockhash()
        wait_until(lambda: node.getbestblockhash() == tip, what="snapshot node synced")
        wait_until(lambda: len(node.getchainstates()["chainstates"]) == 1, what="background validation done")
        assert_equal(node.getchainstates()["chainstates"][0]["validated"], True)
        # The next start moves the validated snapshot's coins into place of the background ones.
        self.restart_node(1)
        states = node.getchainstates()["chainstates"]
        assert_equal(len(states), 1)
        assert_equal((states[0]["bestblockhash"], states[0]["validated"]), (tip, True))
        assert "snapshot_blockhash" not in states[0]
        assert not (node.chain_dir / "chainstate_snapshot").exists()
        assert not (node.chain_dir / "chainstate_todelete").exists()
        assert_equal(node.gettxoutsetinfo()["hash_serialized_3"], source.gettxoutsetinfo()["hash_serialized_3"])
        assert_equal(p2p.offered_services(node) & (NODE_NETWORK | NODE_NETWORK_LIMITED), NODE_NETWORK | NODE_NETWORK_LIMITED)

    def check_load_without_a_database(self, node, snapshot):
        """A plain file where the snapshot's directory goes: the load fails, the active chain state
        gets its caches back and the file stays."""
        def caches():
            [state] = node.getchainstates()["chainstates"]
            return state["coins_db_cache_bytes"], state["coins_tip_cache_bytes"]
        before = caches()
        in_the_way = node.chain_dir / "chainstate_snapshot"
        in_the_way.write_bytes(b"not a directory")
        assert_raises_rpc_error(-1, "cannot create directories: Not a directory", node.loadtxoutset, str(snapshot))
        assert_equal(caches(), before)
        assert_equal(in_the_way.read_bytes(), b"not a directory")
        in_the_way.unlink()

    def check_reopen_failure(self, node, snapshot):
        """A plain file where the active chain state's database directory goes: the load's cache
        shrink cannot reopen the database, and the node stops with that error instead of reading a
        closed store."""
        chainstate = node.chain_dir / "chainstate"
        moved = node.chain_dir / "chainstate_moved"
        os.rename(chainstate, moved)
        chainstate.write_bytes(b"not a directory")
        try:
            node.loadtxoutset(str(snapshot))
        except (JSONRPCException, OSError, http.client.HTTPException):
            pass  # the load fails, or its answer is lost as the node stops
        else:
            raise AssertionError("the load went on over a closed coins database")
        fatal = "Error: A fatal internal error occurred, see debug.log for details: "
        previous = node.expected_stderr
        node.expected_stderr = [
            fatal + "Failed to reopen coin database: filesystem error: cannot create directories: Not a directory [%s]"
            % chainstate,
            fatal + "System error while flushing: The coins database is closed: its reopen failed",
        ]
        node.wait_until_stopped(expected_status=1)
        node.expected_stderr = previous
        assert "Error reading from database" not in node.debug_log_path.read_text(encoding="utf-8", errors="replace")
        chainstate.unlink()
        os.rename(moved, chainstate)

    def check_pipe(self, node, coins):
        fifo = self.datadir / "pipe.dat"
        os.mkfifo(fifo)
        received = []
        reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()))
        reader.start()
        result = node.dumptxoutset("pipe.dat", "latest")
        reader.join()
        assert_equal(result["path"], str(fifo))
        assert_equal(parse_snapshot(received[0])[1], coins)
        assert not (self.datadir / "pipe.dat.incomplete").exists()

    def check_refusals(self, node, tip_height):
        assert_raises_rpc_error(-8, 'Invalid snapshot type "" specified. Please specify "rollback" or "latest"',
                                node.dumptxoutset, "x.dat")
        assert_raises_rpc_error(-8, 'Invalid snapshot type "latest" specified with rollback option',
                                node.dumptxoutset, "x.dat", "latest", {"rollback": 5})
        assert_raises_rpc_error(-8, 'Invalid snapshot type "latest" specified with rollback option',
                                node.dumptxoutset, "x.dat", ["txid"], {"rollback": 5})
        assert_raises_rpc_error(-8, "Target block height %d after current tip %d" % (tip_height + 5, tip_height),
                                node.dumptxoutset, path="x.dat", rollback=tip_height + 5)
        assert_raises_rpc_error(-8, "%s already exists. If you are sure this is what you want, move it out of the way first"
                                % (self.datadir / "latest.dat"), node.dumptxoutset, "latest.dat", "latest")
        (self.datadir / "stale.dat.incomplete").write_bytes(b"left over")
        node.dumptxoutset("stale.dat", "latest")
        assert (self.datadir / "stale.dat").read_bytes().startswith(b"utxo\xff")

    def check_load_refusals(self, node):
        missing = self.datadir / "missing.dat"
        assert_raises_rpc_error(-8, "Couldn't open file %s for reading." % missing, node.loadtxoutset, "missing.dat")
        error = assert_raises_rpc_error(-22, None, node.loadtxoutset, "all.txt")
        assert_equal(error.message, "Unable to parse metadata: Invalid UTXO set snapshot magic bytes. Please check if this "
                                    "is indeed a snapshot file or if you are using an outdated snapshot format.")
        other_network = bytearray((self.datadir / "latest.dat").read_bytes())
        other_network[7:11] = b"ZVQ!"  # the main network's message start
        (self.datadir / "other.dat").write_bytes(bytes(other_network))
        error = assert_raises_rpc_error(-22, None, node.loadtxoutset, "other.dat")
        assert_equal(error.message, "Unable to parse metadata: The network of the snapshot (main) does not match the "
                                    "network of this node (regtest).")
        (self.datadir / "short.dat").write_bytes(b"utxo\xff\x02")
        assert_raises_rpc_error(-22, "Unable to parse metadata:", node.loadtxoutset, "short.dat")
        # The chain parameters carry no snapshot for the tip, so activation refuses it.
        assert_raises_rpc_error(-32603, "Unable to load UTXO snapshot:", node.loadtxoutset, "latest.dat")


if __name__ == "__main__":
    DumpTxOutSetTest().main()
