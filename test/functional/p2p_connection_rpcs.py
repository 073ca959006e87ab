#!/usr/bin/env python3
"""Connections opened over RPC towards Python listeners: addnode "onetry" and addconnection of each type
reach the listener with a handshake of the right kind (no transaction relay asked for block-relay-only
connections), the per-type capacity is enforced, an attempt of the inbound type is refused before
anything is tried; getaddednodeinfo reports added nodes with their state; sendmsgtopeer delivers exactly
the given type and payload, framed with a valid header and checksum."""

from test_framework.messages import msg_ping
from test_framework.p2p import P2PInterface, P2PListener
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, p2p_port, wait_until


def accept(listener, handshake=True):
    """The Python side of a connection the node opened; the node speaks first."""
    peer = listener.accept(P2PInterface())
    if handshake:
        peer.wait_for_verack()
    else:
        peer.wait_until(lambda: peer.version_received is not None, what="version")
    return peer


class ConnectionRpcTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        # The Python peers speak the plaintext transport only.
        self.extra_args = [["-v2transport=0"]]

    def run_test(self):
        node = self.nodes[0]
        self.check_onetry(node)
        self.check_addconnection(node)
        self.check_added_nodes(node)
        self.check_sendmsgtopeer(node)

    def peer_at(self, node, address):
        return [p for p in node.getpeerinfo() if p["addr"] == address]

    def check_onetry(self, node):
        listener = P2PListener()
        address = "127.0.0.1:%d" % listener.port
        inbound = "connection_type inbound is not supported for the \"onetry\" command"
        assert_raises_rpc_error(-8, inbound, node.addnode, address, "onetry", False, "inbound")
        assert_raises_rpc_error(-8, inbound, node.addnode, address, "onetry", "inbound")
        assert_raises_rpc_error(-8, "Unknown connection type bogus", node.addnode, address, "onetry", False, "bogus")
        assert_equal(self.peer_at(node, address), [])

        assert_equal(node.addnode(address, "onetry"), None)
        peer = accept(listener)
        assert_equal(peer.version_received.relay, True)
        wait_until(lambda: len(self.peer_at(node, address)) == 1, what="manual peer listed")
        [info] = self.peer_at(node, address)
        assert_equal(info["connection_type"], "manual")
        assert_equal(info["inbound"], False)
        # A single attempt is not an added node.
        assert_equal(node.getaddednodeinfo(), [])
        # A second attempt to a connected name changes nothing.
        node.addnode(address, "onetry")
        assert_equal(len(self.peer_at(node, address)), 1)
        node.disconnectnode(address)
        peer.wait_for_disconnect()

        # The older form with the type in third place.
        node.addnode(address, "onetry", "block-relay-only")
        peer = accept(listener)
        assert_equal(peer.version_received.relay, False)
        wait_until(lambda: [p["connection_type"] for p in self.peer_at(node, address)] == ["block-relay-only"],
                   what="block-relay-only peer listed")
        node.disconnectnode(address)
        peer.wait_for_disconnect()
        listener.close()

    def check_addconnection(self, node):
        for conn_type, relay in (("outbound-full-relay", True), ("block-relay-only", False), ("addr-fetch", True),
                                 ("feeler", False)):
            listener = P2PListener()
            address = "127.0.0.1:%d" % listener.port
            assert_equal(node.addconnection(address, conn_type, False), {"address": address, "connection_type": conn_type})
            peer = accept(listener, handshake=conn_type != "feeler")
            assert_equal(peer.version_received.relay, relay)
            if conn_type == "feeler":
                # A feeler only tests the address: the node leaves once it has the peer's version.
                peer.wait_for_disconnect()
            else:
                wait_until(lambda: [p["connection_type"] for p in self.peer_at(node, address)] == [conn_type],
                           what="%s peer listed" % conn_type)
                node.disconnectnode(address)
                peer.wait_for_disconnect()
            listener.close()
        wait_until(lambda: node.getpeerinfo() == [], what="no peers left")

        # Two block-relay-only connections fill that type.
        listeners, peers = [], []
        for _ in range(2):
            listener = P2PListener()
            node.addconnection("127.0.0.1:%d" % listener.port, "block-relay-only", False)
            peers.append(accept(listener))
            listeners.append(listener)
        wait_until(lambda: len(node.getpeerinfo()) == 2, what="two block-relay-only peers")
        assert_raises_rpc_error(-34, "Error: Already at capacity for specified connection type.", node.addconnection,
                                "127.0.0.1:1", "block-relay-only", False)
        assert_raises_rpc_error(-8, "Error: Adding v2transport connections requires -v2transport init flag to be set.",
                                node.addconnection, "127.0.0.1:1", "feeler", True)
        assert_raises_rpc_error(-8, "addconnection", node.addconnection, "127.0.0.1:1", "manual", False)
        for peer, listener in zip(peers, listeners):
            peer.peer_disconnect()
            listener.close()
        wait_until(lambda: node.getpeerinfo() == [], what="no peers left")

    def check_added_nodes(self, node):
        listener = P2PListener()
        address = "127.0.0.1:%d" % listener.port
        unreachable = "127.0.0.1:%d" % p2p_port(self.num_nodes + 5)
        node.addnode(unreachable, "add")
        assert_raises_rpc_error(-23, "Error: Node already added", node.addnode, unreachable, "add")
        assert_equal(node.getaddednodeinfo(unreachable), [{"addednode": unreachable, "connected": False, "addresses": []}])
        node.addnode(address, "add")
        peer = accept(listener)
        wait_until(lambda: node.getaddednodeinfo(address)[0]["connected"], what="added node connected")
        assert_equal(node.getaddednodeinfo(address),
                     [{"addednode": address, "connected": True, "addresses": [{"address": address, "connected": "outbound"}]}])
        assert_equal([n["addednode"] for n in node.getaddednodeinfo()], [unreachable, address])
        node.addnode(unreachable, "remove")
        assert_raises_rpc_error(-24, "Error: Node has not been added.", node.getaddednodeinfo, unreachable)
        assert_raises_rpc_error(-24, "Error: Node could not be removed. It has not been added previously.", node.addnode,
                                unreachable, "remove")
        # Removing an added node leaves its connection alone.
        node.addnode(address, "remove")
        assert_equal(len(self.peer_at(node, address)), 1)
        node.disconnectnode(address)
        peer.wait_for_disconnect()
        listener.close()

    def check_sendmsgtopeer(self, node):
        peer = P2PInterface()
        peer.peer_connect("127.0.0.1", p2p_port(node.index))
        peer.wait_for_verack()
        peer.sync_with_ping()
        [info] = node.getpeerinfo()
        assert_equal(node.sendmsgtopeer(info["id"], "abcdefghijkl", "00ff10"), {})
        message = peer.wait_for("abcdefghijkl")
        assert_equal(message.payload, bytes.fromhex("00ff10"))
        # A known type arrives decoded as that message.
        assert_equal(node.sendmsgtopeer(info["id"], "pong", "0102030405060708"), {})
        pong = peer.wait_for("pong", lambda m: m.nonce == 0x0807060504030201)
        assert_equal(pong.serialize(), msg_ping(0x0807060504030201).serialize())
        assert_raises_rpc_error(-8, "Error: msg_type too long, max length is 12", node.sendmsgtopeer, info["id"],
                                "abcdefghijklm", "")
        assert_raises_rpc_error(-8, "Error parsing input for msg", node.sendmsgtopeer, info["id"], "ping", "fff")
        assert_raises_rpc_error(-1, "Error: Could not send message to peer", node.sendmsgtopeer, info["id"] + 100, "ping", "")
        peer.peer_disconnect()


if __name__ == "__main__":
    ConnectionRpcTest().main()
