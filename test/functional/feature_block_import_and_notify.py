#!/usr/bin/env python3
"""Block-driven behaviour of the daemon: -blocknotify runs its command with every "%s" replaced by the
new tip's hash once the node is out of the initial download; -stopatheight ends the node with status 0
when the chain reaches that height; -loadblock imports a block file another node wrote (the XOR
obfuscation of its block files undone here), -stopafterblockimport stops right after the import, and
a restart keeps the imported chain."""

import pathlib
import shutil

from test_framework.test_framework import VessaroTestFramework
from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS, REGTEST_BITS
from test_framework.messages import bits_to_target
from test_framework.util import assert_equal, wait_until


def plain_block_file(blocks_dir):
    """The first block file with the directory's XOR key undone: the key repeats from offset 0."""
    key = (blocks_dir / "xor.dat").read_bytes()
    data = (blocks_dir / "blk00000.dat").read_bytes()
    if not any(key):
        return data
    return bytes(b ^ key[i % len(key)] for i, b in enumerate(data))


class BlockImportAndNotifyTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 2

    def setup_network(self):
        self.add_nodes(self.num_nodes)

    def run_test(self):
        self.check_block_notify()
        self.check_stop_at_height()
        self.check_load_block()

    def check_block_notify(self):
        node = self.nodes[0]
        out = node.datadir / "blocknotify.txt"
        # Every regtest block adds the same work; below the work of four blocks (genesis and three
        # more) the node counts itself in the initial download.
        block_work = (1 << 256) // (bits_to_target(REGTEST_BITS) + 1)
        node.start(["-blocknotify=echo %%s %%s >> %s" % out, "-minimumchainwork=%x" % (4 * block_work)])
        node.wait_for_rpc_connection()
        hashes = node.generatetoaddress(5, ANYONE_CAN_SPEND_ADDRESS)
        expected = ["%s %s" % (h, h) for h in hashes[3:]]

        def notified():
            lines = out.read_text().splitlines() if out.exists() else []
            return all(line in lines for line in expected)
        wait_until(notified, what="block notifications")
        node.stop()
        lines = out.read_text().splitlines()
        for line in lines:
            first, second = line.split(" ")
            assert_equal(first, second)
            assert first in hashes[2:], "blocks of the initial download are not announced"


    def check_stop_at_height(self):
        node = self.nodes[1]
        node.start(["-stopatheight=5"])
        node.wait_for_rpc_connection()
        try:
            node.generatetoaddress(10, ANYONE_CAN_SPEND_ADDRESS)
        except Exception:
            pass  # the node may go away in the middle of the call
        node.wait_until_stopped(expected_status=0)
        node.start([])
        node.wait_for_rpc_connection()
        assert_equal(node.getblockcount(), 5)
        node.stop()

    def check_load_block(self):
        source, fresh = self.nodes[0], self.nodes[1]
        source.start([])
        source.wait_for_rpc_connection()
        source.generatetoaddress(7, ANYONE_CAN_SPEND_ADDRESS)
        best, height = source.getbestblockhash(), source.getblockcount()
        source.stop()
        bootstrap = pathlib.Path(self.options.tmpdir) / "bootstrap.dat"
        bootstrap.write_bytes(plain_block_file(source.chain_dir / "blocks"))

        # The importing node starts from an empty chain.
        for name in ("blocks", "chainstate"):
            shutil.rmtree(fresh.chain_dir / name, ignore_errors=True)
        fresh.start(["-loadblock=%s" % bootstrap, "-stopafterblockimport"])
        fresh.wait_until_stopped(expected_status=0)
        assert "Stopping after block import" in fresh.debug_log_path.read_text()
        fresh.start([])
        fresh.wait_for_rpc_connection()
        assert_equal(fresh.getblockcount(), height)
        assert_equal(fresh.getbestblockhash(), best)
        fresh.stop()


if __name__ == "__main__":
    BlockImportAndNotifyTest().main()
