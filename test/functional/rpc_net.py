#!/usr/bin/env python3
"""The peer, traffic, ban and address commands on a running node with Python peers: getpeerinfo reports a
Python peer as it introduced itself, its per-message byte counts equal the bytes Python counted on the
wire and getnettotals their sums; a ping shows up as "pingtime"; getnetworkinfo describes the node;
setban disconnects the peer and refuses it until the ban runs out under mock time, a ban of the largest
duration stays in force; disconnectnode by id, address and subnet; addresses added to the address
manager are reported consistently by getnodeaddresses, getaddrmaninfo and getrawaddrman; two nodes on the
encrypted transport show the same session id."""

from test_framework.messages import NODE_BLAKE2B, NODE_NETWORK, NODE_WITNESS, PROTOCOL_VERSION
from test_framework.p2p import HEADER_SIZE, P2PConnectOnly, P2PInterface, frame, p2p_lock
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import (assert_equal, assert_raises_rpc_error, connect_nodes, disconnect_nodes, p2p_port,
                                 wait_until)

MOCK_TIME = 1900000000
MAX_INT64 = 9223372036854775807


class CountingPeer(P2PInterface):
    """Counts the bytes of every message on the wire, per message type, in both directions."""

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.sent_per_type = {}
        self.recv_per_type = {}

    def send_message(self, message):
        name = message.msgtype.decode("ascii")
        with p2p_lock:
            self.sent_per_type[name] = self.sent_per_type.get(name, 0) + HEADER_SIZE + len(message.serialize())
        super().send_message(message)

    def on_frame(self, msgtype, size):
        name = msgtype.decode("ascii")
        self.recv_per_type[name] = self.recv_per_type.get(name, 0) + size


def connect_peer(node, peer=None):
    peer = peer or P2PInterface()
    peer.peer_connect("127.0.0.1", p2p_port(node.index))
    peer.wait_for_verack()
    peer.sync_with_ping()
    return peer


def refused(node):
    """Whether the node closes a fresh connection at once."""
    probe = P2PConnectOnly()
    probe.peer_connect("127.0.0.1", p2p_port(node.index))
    closed = probe.is_closed_by_peer(timeout=10)
    probe.peer_disconnect()
    return closed


class NetRpcTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        # The address checks add addresses of one network group; with a random table key two of them can
        # land on one slot of the new table and the second is refused. A fixed key places them the same
        # way every run.
        self.extra_args = [["-test=addrman"], []]

    def run_test(self):
        node = self.nodes[0]
        self.check_peer_info(node)
        self.check_network_info(node)
        self.check_bans(node)
        self.check_disconnect(node)
        self.check_addresses(node)
        self.check_v2_session()

    def check_peer_info(self, node):
        assert_equal(node.getpeerinfo(), [])
        assert_equal(node.getconnectioncount(), 0)
        peer = connect_peer(node, CountingPeer())
        assert_equal(node.getconnectioncount(), 1)
        [info] = node.getpeerinfo()
        assert_equal(info["subver"], "/vessaro-functional:0.2/")
        assert_equal(info["version"], PROTOCOL_VERSION)
        assert_equal(int(info["services"], 16), NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B)
        assert_equal(len(info["services"]), 16)
        assert_equal(info["servicesnames"], ["NETWORK", "WITNESS", "BLAKE2B?"])
        assert_equal(info["inbound"], True)
        assert_equal(info["connection_type"], "inbound")
        assert_equal(info["transport_protocol_type"], "v1")
        assert_equal(info["session_id"], "")
        assert_equal(info["network"], "not_publicly_routable")
        assert_equal(info["misbehavior_score"], 0)
        assert "pingtime" not in info or info["pingtime"] > 0

        # The node counts every message under its type, header included: exactly what Python counted.
        def counts_agree():
            [info] = node.getpeerinfo()
            totals = node.getnettotals()
            with p2p_lock:
                sent, recv = dict(peer.sent_per_type), dict(peer.recv_per_type)
            return (info["bytesrecv_per_msg"] == sent and info["bytessent_per_msg"] == recv
                    and info["bytesrecv"] == sum(sent.values()) and info["bytessent"] == sum(recv.values())
                    and totals["totalbytesrecv"] == sum(sent.values()) and totals["totalbytessent"] == sum(recv.values()))
        peer.sync_with_ping()
        wait_until(counts_agree, what="byte counts of the node and of Python agree")
        # Bytes of a type the node does not know are counted under "*other*".
        unknown = frame(b"nosuchtype", b"\x01\x02\x03")
        peer.send_raw(unknown)
        peer.sync_with_ping()
        wait_until(lambda: node.getpeerinfo()[0]["bytesrecv_per_msg"].get("*other*") == len(unknown),
                   what="unknown message counted")

        # A ping from the node is answered by the Python peer; its round trip shows up afterwards.
        assert_equal(node.ping(), None)
        wait_until(lambda: "pingtime" in node.getpeerinfo()[0], what="pingtime")
        info = node.getpeerinfo()[0]
        assert info["pingtime"] > 0 and info["minping"] <= info["pingtime"]
        peer.peer_disconnect()
        wait_until(lambda: node.getconnectioncount() == 0, what="peer gone")

    def check_network_info(self, node):
        info = node.getnetworkinfo()
        assert_equal(info["protocolversion"], PROTOCOL_VERSION)
        assert_equal(len(info["localservices"]), 16)
        assert_equal([n["name"] for n in info["networks"]], ["ipv4", "ipv6", "onion", "i2p", "cjdns"])
        for network in info["networks"]:
            assert_equal(network["proxy"], "")
            assert_equal(network["proxy_randomize_credentials"], False)
            assert_equal(network["limited"], not network["reachable"])
        assert_equal(info["networkactive"], True)
        assert_equal(info["connections"], info["connections_in"] + info["connections_out"])
        assert_equal(info["localaddresses"], [])
        assert_equal(info["warnings"], [])
        assert_equal(info["timeoffset"], 0)
        assert_equal(node.setnetworkactive(False), False)
        assert_equal(node.getnetworkinfo()["networkactive"], False)
        assert_equal(node.setnetworkactive(True), True)

    def check_bans(self, node):
        peer = connect_peer(node)
        node.setban("127.0.0.1", "add")
        peer.wait_for_disconnect()
        assert refused(node), "a banned address is refused"
        [ban] = node.listbanned()
        assert_equal(ban["address"], "127.0.0.1/32")
        assert_equal(ban["ban_duration"], 86400)
        node.clearbanned()
        assert_equal(node.listbanned(), [])
        connect_peer(node).peer_disconnect()

        # A ban runs out under mock time.
        node.setmocktime(MOCK_TIME)
        node.setban("127.0.0.0/8", "add", 100)
        assert refused(node)
        node.setmocktime(MOCK_TIME + 101)
        assert_equal(node.listbanned(), [])
        connect_peer(node).peer_disconnect()

        # The largest duration saturates instead of wrapping into the past.
        node.setban("127.0.0.1", "add", MAX_INT64)
        node.setmocktime(MOCK_TIME + 10 * 365 * 86400)
        [ban] = node.listbanned()
        assert ban["banned_until"] > MOCK_TIME + 10 * 365 * 86400
        assert ban["time_remaining"] > 0
        assert refused(node)
        node.clearbanned()
        node.setmocktime(0)
        assert_raises_rpc_error(-30, "Error: Invalid IP/Subnet", node.setban, "127.0.0.1/99", "add")

    def check_disconnect(self, node):
        peers = [connect_peer(node) for _ in range(3)]
        infos = sorted(node.getpeerinfo(), key=lambda p: p["id"])
        assert_equal(len(infos), 3)
        node.disconnectnode(nodeid=infos[0]["id"])
        wait_until(lambda: len(node.getpeerinfo()) == 2, what="disconnect by id")
        node.disconnectnode(infos[1]["addr"])
        wait_until(lambda: len(node.getpeerinfo()) == 1, what="disconnect by address")
        assert_raises_rpc_error(-29, "Node not found in connected nodes", node.disconnectnode, "10.1.2.3")
        assert_raises_rpc_error(-8, "Invalid subnet", node.disconnectnode, "1.2.3.4/abc")
        assert_raises_rpc_error(-32602, "Only one of address and nodeid should be provided.", node.disconnectnode,
                                "x", infos[2]["id"])
        node.disconnectnode("127.0.0.0/8")
        wait_until(lambda: node.getpeerinfo() == [], what="disconnect by subnet")
        for peer in peers:
            peer.wait_for_disconnect()

    def check_addresses(self, node):
        added = [("1.2.3.4", 8333, False), ("2.3.4.5", 8444, True), ("2001:4860::8888", 8333, False),
                 ("2002:102:304::1", 8333, False), ("pg6mmjiyjmcrsslvykfwnntlaru7p5svn6y2ymmju6nubxndf4pscryd.onion", 8333, False)]
        for address, port, tried in added:
            assert_equal(node.addpeeraddress(address, port, tried), {"success": True})
        info = node.getaddrmaninfo()
        assert_equal(info["ipv4"], {"new": 1, "tried": 1, "total": 2})
        assert_equal(info["ipv6"], {"new": 2, "tried": 0, "total": 2})
        assert_equal(info["onion"], {"new": 1, "tried": 0, "total": 1})
        assert_equal(info["all_networks"], {"new": 4, "tried": 1, "total": 5})

        raw = node.getrawaddrman()
        assert_equal(len(raw["new"]), info["all_networks"]["new"])
        assert_equal(len(raw["tried"]), info["all_networks"]["tried"])
        listed = {(e["address"], e["port"]) for table in ("new", "tried") for e in raw[table].values()}
        assert_equal(listed, {(a, p) for a, p, _ in added})
        for key, entry in raw["tried"].items():
            assert_equal(entry["address"], "2.3.4.5")
            bucket, position = map(int, key.split("/"))
            assert bucket < 256 and position < 64

        everything = node.getnodeaddresses(0)
        assert_equal({(e["address"], e["port"]) for e in everything}, listed)
        by_network = {e["address"]: e["network"] for e in everything}
        assert_equal(by_network["2002:102:304::1"], "ipv4")
        assert_equal(by_network["2001:4860::8888"], "ipv6")
        assert_equal({e["address"] for e in node.getnodeaddresses(0, "IPV4")}, {"1.2.3.4", "2.3.4.5", "2002:102:304::1"})
        assert_equal(len(node.getnodeaddresses(0, "onion")), 1)
        assert_equal(len(node.getnodeaddresses()), 1)
        with node.assert_debug_log(["Net name 'tor' is deprecated"]):
            assert_equal(len(node.getnodeaddresses(0, "tor")), 1)
        assert_raises_rpc_error(-8, "Network not recognized: internal", node.getnodeaddresses, 0, "internal")
        assert_raises_rpc_error(-8, "Address count out of range", node.getnodeaddresses, -1)

    def check_v2_session(self):
        """Two nodes on the encrypted transport report the same session id on both ends."""
        a, b = self.nodes
        connect_nodes(a, b)
        [outbound] = a.getpeerinfo()
        [inbound] = b.getpeerinfo()
        assert_equal((outbound["connection_type"], inbound["connection_type"]), ("manual", "inbound"))
        assert_equal((outbound["transport_protocol_type"], inbound["transport_protocol_type"]), ("v2", "v2"))
        assert_equal(len(outbound["session_id"]), 64)
        assert_equal(outbound["session_id"], inbound["session_id"])
        assert "P2P_V2" in outbound["servicesnames"]
        disconnect_nodes(a, b)


if __name__ == "__main__":
    NetRpcTest().main()
