#!/usr/bin/env python3
"""vessaro-cli -netinfo against a node with connections of every kind: an inbound node and an inbound Python
peer, a manual connection to another node (addnode), an outbound full-relay and a block-relay-only Python peer
(addconnection). At every level 0-4, with and without "outonly", the counts table equals the counts derived
here from getpeerinfo, and the peer listing holds exactly the peers the level and "outonly" select, each
with its direction, type and id."""

import pathlib
import subprocess

from test_framework.p2p import P2PInterface, P2PListener
from test_framework.test_framework import SkipTest, VessaroTestFramework
from test_framework.util import assert_equal, connect_nodes, p2p_port, wait_until

TYPE_LABELS = {"outbound-full-relay": "full", "block-relay-only": "block", "manual": "manual", "inbound": ""}


class CliNetinfoTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 3
        self.setup_clean_chain = False
        # The Python peers speak the plaintext transport only.
        self.extra_args = [["-v2transport=0"], ["-v2transport=0"], ["-v2transport=0"]]

    def cli(self, *args):
        node = self.nodes[0]
        command = [str(pathlib.Path(self.options.build_dir) / "src" / "vessaro-cli"), "-datadir=%s" % node.datadir]
        proc = subprocess.run(command + list(args), capture_output=True, text=True, timeout=60)
        assert_equal((proc.returncode, proc.stderr), (0, ""))
        return proc.stdout

    def run_test(self):
        if not (pathlib.Path(self.options.build_dir) / "src" / "vessaro-cli").is_file():
            raise SkipTest("vessaro-cli is not built")
        node = self.nodes[0]
        connect_nodes(self.nodes[1], node)
        connect_nodes(node, self.nodes[2])
        inbound = P2PInterface()
        inbound.peer_connect("127.0.0.1", p2p_port(0))
        inbound.wait_for_verack()
        self.listeners, self.outbound = [], []
        for conn_type in ("outbound-full-relay", "block-relay-only"):
            listener = P2PListener()
            node.addconnection("127.0.0.1:%d" % listener.port, conn_type, False)
            peer = listener.accept(P2PInterface())
            peer.wait_for_verack()
            self.listeners.append(listener)
            self.outbound.append(peer)
        # The snapshot checked below is the one that met the wait: five peers, each past its version message.
        snapshot = []

        def five_peers():
            snapshot[:] = node.getpeerinfo()
            return len(snapshot) == 5 and all(p.get("version", 0) for p in snapshot)
        wait_until(five_peers, what="five peers")

        peers = list(snapshot)
        assert_equal(sorted(p["connection_type"] for p in peers),
                     ["block-relay-only", "inbound", "inbound", "manual", "outbound-full-relay"])
        for level in range(5):
            for outonly in ((), ("outonly",)) if level else ((),):
                out = self.cli("-netinfo", str(level), *outonly)
                self.check_counts(out, peers, level)
                self.check_listing(out, peers, level, bool(outonly))

        for peer in [inbound] + self.outbound:
            peer.peer_disconnect()
        for listener in self.listeners:
            listener.close()

    def check_counts(self, out, peers, level):
        lines = out.splitlines()
        [header_at] = [i for i, line in enumerate(lines) if line.startswith("     ") and line.split()[-2:] in
                       (["total", "block"], ["block", "manual"])]
        header = lines[header_at].split()
        rows = {}
        for line in lines[header_at + 1:header_at + 4]:
            words = line.split()
            rows[words[0]] = [int(w) for w in words[1:]]
        networks = header[:header.index("total")]
        expected = {}
        for row, select in (("in", lambda p: p["inbound"]), ("out", lambda p: not p["inbound"]),
                            ("total", lambda p: True)):
            chosen = [p for p in peers if select(p)]
            short = {"not_publicly_routable": "npr"}
            counts = [len([p for p in chosen if short.get(p["network"], p["network"]) == n]) for n in networks]
            counts.append(len(chosen))
            if row == "out":
                counts.append(len([p for p in peers if p["connection_type"] == "block-relay-only"]))
                counts.append(len([p for p in peers if p["connection_type"] == "manual"]))
            expected[row] = counts
        assert_equal(header[-3:], ["total", "block", "manual"])
        assert_equal(rows, expected)
        assert "npr" in networks
        if level == 0:
            assert "Local services: " in out

    def check_listing(self, out, peers, level, outonly):
        lines = out.splitlines()
        # The peer lines come before the counts table, whose rows also begin with "in" and "out".
        [counts_at] = [i for i, line in enumerate(lines) if line.startswith("     ") and "total   block" in line]
        listing = [line for line in lines[:counts_at] if line.startswith(("out ", " in "))]
        if level == 0:
            assert_equal(listing, [])
            return
        # The ids are right-aligned under the "id" heading.
        [heading] = [line for line in lines[:counts_at] if line.startswith("<->")]
        id_end = heading.index(" id ") + 3
        expected = sorted((p["inbound"], TYPE_LABELS[p["connection_type"]], p["id"]) for p in peers
                          if not (outonly and p["inbound"]))
        got = []
        for line in listing:
            words = line.split()
            is_in = words[0] == "in"
            got.append((is_in, "" if is_in else words[1], int(line[:id_end].split()[-1])))
        assert_equal(sorted(got), expected)
        # Levels 2 and 4 add each peer's address.
        if level in (2, 4):
            by_id = {p["id"]: p for p in peers}
            for line, (_, _, peer_id) in zip(listing, got):
                assert by_id[peer_id]["addr"] in line, line


if __name__ == "__main__":
    CliNetinfoTest().main()
