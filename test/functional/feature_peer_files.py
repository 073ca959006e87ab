#!/usr/bin/env python3
"""The node's peer files across restarts: addresses in both tables of the address manager and bans come
back after a restart; a ban runs out under mock time afterwards; a damaged peers.dat stops start-up with
its error, a peers.dat of a future format is kept as peers.dat.bak and replaced; a banlist.json that cannot
be used is moved aside, content intact, and the node starts without bans."""

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal

ADDED = [("1.2.3.4", 8333, False), ("2.3.4.5", 8444, True), ("2001:4860::8888", 8333, False),
         ("pg6mmjiyjmcrsslvykfwnntlaru7p5svn6y2ymmju6nubxndf4pscryd.onion", 8333, True)]
# Offset of the compatibility byte: 4 message-start bytes, then the format byte.
COMPAT_OFFSET = 5


def address_tables(node):
    raw = node.getrawaddrman()
    return {table: sorted((e["address"], e["port"]) for e in raw[table].values()) for table in ("new", "tried")}


class PeerFilesTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def run_test(self):
        for check in (self.check_addresses, self.check_bans, self.check_corrupt_peers, self.check_future_peers,
                      self.check_bad_banlist):
            self.log.info(check.__name__)
            check()

    def peers_path(self):
        return self.nodes[0].chain_dir / "peers.dat"

    def check_addresses(self):
        node = self.nodes[0]
        for address, port, tried in ADDED:
            assert_equal(node.addpeeraddress(address, port, tried), {"success": True})
        before = address_tables(node)
        assert_equal(len(before["new"]), 2)
        assert_equal(len(before["tried"]), 2)
        info = node.getaddrmaninfo()
        self.restart_node(0)
        assert_equal(address_tables(node), before)
        assert_equal(node.getaddrmaninfo(), info)

    def check_bans(self):
        node = self.nodes[0]
        node.setban("10.1.2.3", "add", 1000)
        node.setban("192.168.0.0/16", "add", 5000)
        before = sorted(node.listbanned(), key=lambda b: b["address"])
        assert_equal([b["address"] for b in before], ["10.1.2.3/32", "192.168.0.0/16"])
        self.restart_node(0)
        after = sorted(node.listbanned(), key=lambda b: b["address"])
        assert_equal([(b["address"], b["ban_created"], b["banned_until"]) for b in after],
                     [(b["address"], b["ban_created"], b["banned_until"]) for b in before])
        short, long = after
        # At its last second the ban still holds; one second later it is gone, the longer one stays.
        node.setmocktime(short["banned_until"] - 1)
        assert_equal(len(node.listbanned()), 2)
        node.setmocktime(short["banned_until"] + 1)
        assert_equal([b["address"] for b in node.listbanned()], ["192.168.0.0/16"])
        # The sweep is saved: after a restart the expired ban stays gone.
        self.restart_node(0, ["-mocktime=%d" % (short["banned_until"] + 1)])
        assert_equal([b["address"] for b in node.listbanned()], ["192.168.0.0/16"])
        node.clearbanned()
        self.restart_node(0)
        assert_equal(node.listbanned(), [])

    def check_corrupt_peers(self):
        node = self.nodes[0]
        self.stop_node(0)
        path = self.peers_path()
        original = path.read_bytes()
        damaged = bytearray(original)
        damaged[len(damaged) // 2] ^= 0x01
        path.write_bytes(bytes(damaged))
        stderr = node.assert_start_raises_init_error()
        assert stderr.startswith("Error: Invalid or corrupt peers.dat ("), stderr
        assert "As a workaround, you can move the file (\"%s\") out of the way" % path in stderr, stderr
        # The damaged file is left for the user to look at.
        assert_equal(path.read_bytes(), bytes(damaged))
        path.write_bytes(original)
        self.start_node(0)
        assert_equal(len(address_tables(node)["tried"]), 2)

    def check_future_peers(self):
        node = self.nodes[0]
        self.stop_node(0)
        path = self.peers_path()
        future = bytearray(path.read_bytes())
        future[COMPAT_OFFSET] = 32 + 100
        path.write_bytes(bytes(future))
        with node.assert_debug_log(["Creating new peers.dat because the file version was not compatible"]):
            self.start_node(0)
        assert_equal((path.parent / "peers.dat.bak").read_bytes(), bytes(future))
        assert_equal(address_tables(node), {"new": [], "tried": []})

    def check_bad_banlist(self):
        node = self.nodes[0]
        node.setban("10.9.9.9", "add", 1000)
        self.stop_node(0)
        path = node.chain_dir / "banlist.json"
        bad = b'{"banned_nets": [{"version": 1, "ban_created": "x"}]}'
        path.write_bytes(bad)
        with node.assert_debug_log(["Unusable ban list moved aside to"]):
            self.start_node(0)
        assert_equal(node.listbanned(), [])
        aside = [p for p in path.parent.iterdir() if p.name.startswith("banlist.json.") and p.name.endswith(".bad")]
        assert_equal(len(aside), 1)
        assert_equal(aside[0].read_bytes(), bad)


if __name__ == "__main__":
    PeerFilesTest().main()
