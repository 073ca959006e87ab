#!/usr/bin/env python3
"""Real nodes connecting to each other on loopback. A node started with -connect and one started with
-addnode reach their target by themselves and both ends list the connection with its type and transport:
the encrypted transport by default with one session id on both ends, the plaintext one when one side runs
with -v2transport=0, whichever side opens the connection (an encrypted attempt towards a plaintext-only
node is retried in plaintext). disconnectnode drops a connection and the -connect node opens it again by
itself; setnetworkactive false drops every peer and refuses new ones until the network is switched on again."""

from test_framework.p2p import P2PConnectOnly
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, p2p_port, wait_until


def address_of(node):
    return "127.0.0.1:%d" % p2p_port(node.index)


def handshaken(node):
    return [p for p in node.getpeerinfo() if p.get("version", 0) != 0]


def outbound_to(node, target):
    return [p for p in handshaken(node) if p["addr"] == address_of(target)]


def inbound_count(node):
    return sum(1 for p in handshaken(node) if p["inbound"])


class TransportsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 3

    def setup_network(self):
        # Node 1 and node 2 learn their target from the command line, so node 0 must listen first.
        self.add_nodes(self.num_nodes)
        self.start_node(0)
        self.start_node(1, ["-connect=" + address_of(self.nodes[0])])
        self.start_node(2, ["-v2transport=0", "-addnode=" + address_of(self.nodes[0])])

    def run_test(self):
        for check in (self.check_connect_v2, self.check_addnode_v1, self.check_v1_retry, self.check_disconnectnode,
                      self.check_network_switch):
            self.log.info(check.__name__)
            check()

    def check_connect_v2(self):
        node0, node1, _ = self.nodes
        wait_until(lambda: len(outbound_to(node1, node0)) == 1, what="-connect peer up")
        [out] = outbound_to(node1, node0)
        assert_equal(out["connection_type"], "manual")
        assert_equal(out["inbound"], False)
        assert_equal(out["transport_protocol_type"], "v2")
        assert_equal(len(out["session_id"]), 64)

        def inbound_from_node1():
            return [p for p in handshaken(node0) if p["inbound"] and p["session_id"] == out["session_id"]]
        wait_until(lambda: len(inbound_from_node1()) == 1, what="node 0 lists the v2 session")
        [inb] = inbound_from_node1()
        assert_equal(inb["connection_type"], "inbound")
        assert_equal(inb["transport_protocol_type"], "v2")
        assert "P2P_V2" in out["servicesnames"] and "P2P_V2" in inb["servicesnames"]
        # With -connect the node makes no automatic connection of its own.
        assert_equal([p["connection_type"] for p in node1.getpeerinfo()], ["manual"])

    def check_addnode_v1(self):
        node0, _, node2 = self.nodes
        wait_until(lambda: len(outbound_to(node2, node0)) == 1, what="-addnode peer up")
        [out] = outbound_to(node2, node0)
        assert_equal(out["connection_type"], "manual")
        assert_equal(out["transport_protocol_type"], "v1")
        assert_equal(out["session_id"], "")
        assert "P2P_V2" not in node2.getnetworkinfo()["localservicesnames"]
        [added] = node2.getaddednodeinfo()
        assert_equal(added["addednode"], address_of(node0))
        assert_equal(added["connected"], True)
        # Node 0 recognised the plaintext transport on its encrypted-capable listener.
        wait_until(lambda: inbound_count(node0) == 2, what="two inbound peers on node 0")
        transports = sorted(p["transport_protocol_type"] for p in handshaken(node0) if p["inbound"])
        assert_equal(transports, ["v1", "v2"])

    def check_v1_retry(self):
        """Node 0 tries the encrypted transport first; node 2 only speaks plaintext and closes, and node 0
        retries the same address in plaintext."""
        node0, _, node2 = self.nodes
        with node0.assert_debug_log(["trying v2 connection " + address_of(node2),
                                     "retrying with v1 transport protocol for peer="], timeout=30):
            node0.addnode(address_of(node2), "onetry")
            wait_until(lambda: len(outbound_to(node0, node2)) == 1, what="node 0 -> node 2 in plaintext")
        [out] = outbound_to(node0, node2)
        assert_equal(out["connection_type"], "manual")
        assert_equal(out["transport_protocol_type"], "v1")
        assert_equal(out["session_id"], "")
        # Node 2 now has its outbound connection to node 0 and node 0's retried one.
        wait_until(lambda: len([p for p in handshaken(node2) if p["inbound"]]) == 1, what="inbound on node 2")
        [inb] = [p for p in handshaken(node2) if p["inbound"]]
        assert_equal(inb["transport_protocol_type"], "v1")
        node0.disconnectnode(address_of(node2))
        wait_until(lambda: outbound_to(node0, node2) == [], what="onetry peer gone")

    def check_disconnectnode(self):
        """Node 0 drops the connection node 1 keeps with -connect; node 1 opens it again, on a new session."""
        node0, node1, _ = self.nodes
        [out] = outbound_to(node1, node0)
        [inb] = [p for p in handshaken(node0) if p["session_id"] == out["session_id"]]
        node0.disconnectnode(nodeid=inb["id"])
        wait_until(lambda: not any(p["id"] == inb["id"] for p in node0.getpeerinfo()), what="peer dropped")
        wait_until(lambda: any(p["id"] != out["id"] for p in outbound_to(node1, node0)), what="-connect peer back")
        [again] = outbound_to(node1, node0)
        assert_equal(again["transport_protocol_type"], "v2")
        assert again["session_id"] != out["session_id"]
        wait_until(lambda: any(p["session_id"] == again["session_id"] for p in handshaken(node0)),
                   what="node 0 lists the new session")

    def check_network_switch(self):
        node0, node1, node2 = self.nodes
        assert_equal(node0.setnetworkactive(False), False)
        wait_until(lambda: node0.getpeerinfo() == [], what="every peer dropped")
        wait_until(lambda: outbound_to(node1, node0) == [] and outbound_to(node2, node0) == [],
                   what="the other ends see the drop")
        assert_equal(node0.getnetworkinfo()["connections"], 0)
        # A connection arriving meanwhile is closed at once.
        probe = P2PConnectOnly()
        probe.peer_connect("127.0.0.1", p2p_port(0))
        assert probe.is_closed_by_peer(timeout=10), "an inactive network refuses connections"
        probe.peer_disconnect()
        assert_equal(node0.getpeerinfo(), [])

        assert_equal(node0.setnetworkactive(True), True)
        # The -connect node comes back by itself (the -addnode one only after its minute-long pause).
        wait_until(lambda: len(outbound_to(node1, node0)) == 1, what="-connect peer back after the network came on")
        assert_equal(outbound_to(node1, node0)[0]["transport_protocol_type"], "v2")
        wait_until(lambda: inbound_count(node0) >= 1, what="node 0 sees it again")


if __name__ == "__main__":
    TransportsTest().main()
