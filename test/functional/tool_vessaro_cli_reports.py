#!/usr/bin/env python3
"""vessaro-cli's reports against a running vessarod: -getinfo shows the chain and the connection counts
the node reports, -netinfo lists a connected Python peer, -addrinfo counts the addresses of the address
manager per network, and -generate fails as a node without a loaded wallet must."""

import json

from test_framework.cache import CACHE_HEIGHT
from test_framework.p2p import P2PInterface
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, p2p_port


class CliReportsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False

    def cli(self, *args):
        return self.nodes[0].run_cli(*args)

    def run_test(self):
        node = self.nodes[0]
        peer = P2PInterface()
        peer.peer_connect("127.0.0.1", p2p_port(node.index))
        peer.wait_for_verack()
        peer.sync_with_ping()

        status, out, err = self.cli("-getinfo")
        assert_equal((status, err), (0, ""))
        lines = out.splitlines()
        assert_equal(lines[0], "Chain: regtest")
        assert_equal(lines[1], "Blocks: %d" % CACHE_HEIGHT)
        assert "Network: in 1, out 0, total 1" in lines
        assert "Version: %d" % node.getnetworkinfo()["version"] in lines

        status, out, err = self.cli("-netinfo", "4")
        assert_equal((status, err), (0, ""))
        assert "/vessaro-functional:0.2/" in out, out
        [peer_line] = [line for line in out.splitlines() if line.startswith(" in ")]
        assert_equal(peer_line.split()[1:3], ["npr", "nwB"])
        assert peer_line.endswith("127.0.0.1:%d 70016/vessaro-functional:0.2/" % peer.sock.getsockname()[1]), peer_line
        # Columns of the reachable networks (IPv4 and IPv6: no proxy, onion listener or SAM bridge is set
        # up), then not publicly routable and the total.
        [header] = [line.split() for line in out.splitlines() if line.strip().startswith("ipv4")]
        assert_equal(header[:4], ["ipv4", "ipv6", "npr", "total"])
        [counts] = [line.split() for line in out.splitlines() if line.startswith("in ")]
        assert_equal(counts, ["in", "0", "0", "1", "1"])
        assert "Local addresses: n/a" in out

        for address, port in (("1.2.3.4", 8333), ("2.3.4.5", 8333), ("2001:4860::8888", 8333)):
            node.addpeeraddress(address, port)
        status, out, err = self.cli("-addrinfo")
        assert_equal((status, err), (0, ""))
        assert_equal(json.loads(out), {"addresses_known": {"ipv4": 2, "ipv6": 1, "onion": 0, "i2p": 0, "cjdns": 0,
                                                           "total": 3}})

        # Without a wallet there is no address to mine to: a build without wallets has no getnewaddress, and
        # a wallet build has none loaded. The exit status is the error code modulo 256.
        if self.built_components()["WALLET"]:
            code, message = 18, ("No wallet is loaded. Load a wallet using loadwallet or create a new one with "
                                 "createwallet. (Note: A default wallet is no longer automatically created)")
        else:
            code, message = 32601, "Method not found"
        assert_equal(self.cli("-generate"), (code % 256, "", "error code: -%d\nerror message:\n%s\n" % (code, message)))
        peer.peer_disconnect()


if __name__ == "__main__":
    CliReportsTest().main()
