#!/usr/bin/env python3
"""Address relay with Python peers and between two real nodes, time driven by mock time: a fresh
address from one peer is forwarded to a peer that takes addresses and stored by a second node; getaddr
is answered once; 1,000 addresses are taken and 1,001 are misbehaviour; the token bucket lets a new peer
one address, then ten more after 100 seconds; an address that needs addrv2 never goes to a legacy peer.
Automatic outbound connections are off, so no address given here is ever contacted."""

from test_framework.messages import CAddress, NET_TORV3, msg_addr, msg_addrv2, msg_getaddr
from test_framework.p2p import connect_p2p, p2p_lock, set_node_times
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import p2p_port, wait_until

START_TIME = 1_750_000_000


class AddrRelayTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.setup_clean_chain = True

    def setup_network(self):
        self.add_nodes(self.num_nodes)

    def run_test(self):
        self.skip_if_no_node_binary()
        self.mocktime = START_TIME
        common = ["-mocktime=%d" % self.mocktime, "-connect=0"]
        self.start_node(0, common)
        self.start_node(1, common + ["-addnode=127.0.0.1:%d" % p2p_port(0)])
        self.node = self.nodes[0]
        wait_until(lambda: "New manual" in self.nodes[1].debug_log_path.read_text(errors="replace"),
                   what="node 1 connected to node 0")

        self.check_forwarding_and_storing()
        self.check_getaddr_answered_once()
        self.check_message_size_limit()
        self.check_token_bucket()
        self.check_addrv2_only_to_addrv2_peers()

    def bump(self, seconds):
        self.mocktime += seconds
        set_node_times(self.nodes, self.mocktime)

    def connect_peer(self, **kwargs):
        return connect_p2p(self.node, **kwargs)

    def received_addrs(self, peer):
        with p2p_lock:
            return [a for m in peer.received if m.msgtype in (b"addr", b"addrv2") for a in m.addrs]

    def wait_for_addr(self, peer, wanted, what):
        """Moves time on in steps until the peer was sent an address with this key."""
        def step():
            if any(a.key() == wanted.key() for a in self.received_addrs(peer)):
                return True
            self.bump(15)
            peer.sync_with_ping()
            return False
        wait_until(step, timeout=120, interval=0.1, what=what)

    def log_has(self, node, text):
        return text in node.debug_log_path.read_text(errors="replace")

    def check_forwarding_and_storing(self):
        self.log.info("A fresh address is forwarded to a peer that takes addresses and stored by the next node")
        source = self.connect_peer()
        listener = self.connect_peer()
        # An inbound peer takes part in address relay once it sent getaddr (or addresses).
        listener.send_and_ping(msg_getaddr())
        before = self.nodes[1].getaddrmaninfo()["all_networks"]["total"]
        addr = CAddress.ipv4("23.45.67.89", time=self.mocktime)
        source.send_and_ping(msg_addr([addr]))
        self.wait_for_addr(listener, addr, "the address forwarded to the listening peer")
        # Node 0 forwards it to node 1 as well (node 1 asked for addresses at its handshake), which stores it.
        wait_until(lambda: self.stepped(lambda: self.nodes[1].getaddrmaninfo()["all_networks"]["total"] > before),
                   timeout=120, interval=0.1, what="node 1 stored the address")
        # The sender is never told its own address back.
        assert not any(a.key() == addr.key() for a in self.received_addrs(source))
        source.peer_disconnect()
        self.listener = listener

    def stepped(self, predicate):
        if predicate():
            return True
        self.bump(15)
        return False

    def check_getaddr_answered_once(self):
        self.log.info("A second getaddr on a connection is ignored")
        self.listener.send_and_ping(msg_getaddr())
        wait_until(lambda: self.log_has(self.node, 'Ignoring repeated "getaddr". peer='), what="repeated getaddr logged")
        self.listener.peer_disconnect()

    def addresses(self, count, first=1):
        return [CAddress.ipv4("44.%d.%d.%d" % ((i >> 16) & 255, (i >> 8) & 255, i & 255), time=self.mocktime - 3600)
                for i in range(first, first + count)]

    def check_message_size_limit(self):
        self.log.info("1,000 addresses are taken; 1,001 are misbehaviour")
        peer = self.connect_peer()
        peer.send_and_ping(msg_addr(self.addresses(1000)))
        wait_until(lambda: self.log_has(self.node, "Received addr: 1000 addresses"), what="1,000 addresses read")
        peer.send_message(msg_addr(self.addresses(1001, first=5000)))
        peer.wait_for_disconnect()
        assert self.log_has(self.node, "addr message size = 1001")

    def check_token_bucket(self):
        self.log.info("A new peer has one token, then a tenth of a token per second")
        peer = self.connect_peer()
        peer.send_and_ping(msg_addr(self.addresses(10, first=20000)))
        wait_until(lambda: self.log_has(self.node, "Received addr: 10 addresses (1 processed, 9 rate-limited)"),
                   what="nine addresses rate-limited")
        self.bump(100)
        peer.send_and_ping(msg_addr(self.addresses(10, first=30000)))
        wait_until(lambda: self.log_has(self.node, "Received addr: 10 addresses (10 processed, 0 rate-limited)"),
                   what="ten tokens after 100 seconds")
        peer.peer_disconnect()

    def check_addrv2_only_to_addrv2_peers(self):
        self.log.info("An address only addrv2 can carry goes to addrv2 peers only")
        legacy = self.connect_peer(addrv2=False)
        modern = self.connect_peer()
        for p in (legacy, modern):
            p.send_and_ping(msg_getaddr())
        source = self.connect_peer()
        onion = CAddress(time=self.mocktime, net=NET_TORV3, addr=bytes(range(32)), port=9050)
        ipv4 = CAddress.ipv4("23.45.67.90", time=self.mocktime)
        source.send_and_ping(msg_addrv2([onion, ipv4]))
        # With two addresses in the message both may be forwarded to up to two of the three peers (node 1
        # and the two here); the IPv4 one reaches both Python peers once node 1 is left out often enough,
        # so only the absence of the onion address at the legacy peer is asserted, after time has passed.
        for _ in range(12):
            self.bump(15)
            legacy.sync_with_ping()
            modern.sync_with_ping()
        assert not any(a.net == NET_TORV3 for a in self.received_addrs(legacy))
        for p in (legacy, modern, source):
            p.peer_disconnect()


if __name__ == "__main__":
    AddrRelayTest().main()
