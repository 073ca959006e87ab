#!/usr/bin/env python3
"""The node's treatment of inbound Python peers: the inactivity checks after -peertimeout under mock time
(a silent connection, a handshake left half done, a healthy peer kept); the inbound limit, full without an
eviction candidate, with "forceinbound" and with enough peers for the eviction choice; a peer that asks for
far more data than it reads leaves the node's memory bounded; -capturemessages writes every message in
both directions, checked by an independent reader, and a capture directory that cannot be made does not
stop the traffic."""

import os
import socket
import threading
import time

from test_framework.message_capture import capture_dir_name, read_peer_capture
from test_framework.messages import MSG_BLOCK, CInv, msg_getdata, msg_verack, msg_version
from test_framework.p2p import P2PConnectOnly, P2PInterface, P2PNeverReads
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import allocate_port, assert_equal, p2p_port, wait_until

# A slot count whose arithmetic leaves exactly one inbound slot (8 full-relay, 2 block-relay, 1 feeler).
ONE_INBOUND_SLOT = 12
# Twenty-one inbound slots: one more than the peers the eviction choice protects by count.
EVICTION_CONNECTIONS = 32
EVICTION_INBOUND = EVICTION_CONNECTIONS - 11


def connect_peer(node, peer=None, source=None):
    """A handshaken Python peer; source=(address, port) picks the local end of the connection."""
    peer = peer or P2PInterface()
    if source is None:
        peer.peer_connect("127.0.0.1", p2p_port(node.index))
    else:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(source)
        sock.connect(("127.0.0.1", p2p_port(node.index)))
        peer._attach(sock)
        peer.on_open()
    peer.wait_for_verack()
    peer.sync_with_ping()
    return peer


class VersionOnly(P2PNeverReads):
    """Sends its version and nothing more, reading nothing: the handshake never completes."""


class GreedyPeer(P2PNeverReads):
    """Completes the handshake from its side, then asks for the same block over and over without reading."""

    def on_open(self):
        super().on_open()
        self.send_message(msg_verack())

    def flood(self, block_hash, messages, per_message):
        request = msg_getdata([CInv(MSG_BLOCK, block_hash)] * per_message)

        def run():
            try:
                for _ in range(messages):
                    self.send_message(request)
            except OSError:
                # The node stopped reading (its receive side is paused) and the test closed the socket.
                pass
        thread = threading.Thread(target=run, daemon=True)
        thread.start()
        return thread


def resident_kib(node):
    with open("/proc/%d/status" % node.process.pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS line")


class InboundPolicyTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def run_test(self):
        for check in (self.check_timeouts, self.check_full, self.check_forceinbound, self.check_eviction,
                      self.check_never_reads, self.check_capture):
            self.log.info(check.__name__)
            check()

    def check_timeouts(self):
        node = self.nodes[0]
        self.restart_node(0, ["-peertimeout=3"])
        now = int(time.time())
        node.setmocktime(now)
        silent = P2PConnectOnly()
        silent.peer_connect("127.0.0.1", p2p_port(0))
        half = VersionOnly()
        half.peer_connect("127.0.0.1", p2p_port(0))
        healthy = connect_peer(node)
        wait_until(lambda: len(node.getpeerinfo()) == 3, what="three peers")
        # Within the grace period nobody is checked.
        node.setmocktime(now + 2)
        healthy.sync_with_ping()
        assert_equal(len(node.getpeerinfo()), 3)
        with node.assert_debug_log(["socket no message in first 3 seconds, never received from peer, never sent to peer",
                                    "version handshake timeout"], timeout=30):
            node.setmocktime(now + 5)
            wait_until(lambda: len(node.getpeerinfo()) == 1, what="the two idle peers dropped")
        assert silent.is_closed_by_peer(timeout=30)
        healthy.sync_with_ping()
        assert_equal(node.getpeerinfo()[0]["subver"], "/vessaro-functional:0.2/")
        for peer in (silent, half, healthy):
            peer.peer_disconnect()
        node.setmocktime(0)

    def refused_when_full(self, node):
        probe = P2PConnectOnly()
        probe.peer_connect("127.0.0.1", p2p_port(0))
        closed = probe.is_closed_by_peer(timeout=10)
        probe.peer_disconnect()
        return closed

    def check_full(self):
        node = self.nodes[0]
        self.restart_node(0, ["-maxconnections=%d" % ONE_INBOUND_SLOT])
        first = connect_peer(node)
        with node.assert_debug_log(["failed to find an eviction candidate - connection dropped (full)"]):
            assert self.refused_when_full(node), "a connection beyond the inbound slot is closed"
        first.sync_with_ping()
        assert_equal(len(node.getpeerinfo()), 1)
        first.peer_disconnect()
        wait_until(lambda: node.getpeerinfo() == [], what="slot free")
        # With the slot free again the next peer gets it.
        connect_peer(node).peer_disconnect()

    def check_forceinbound(self):
        """The only inbound peer is protected; one from an address holding "forceinbound" (which implies
        noban) takes its slot anyway."""
        node = self.nodes[0]
        self.restart_node(0, ["-maxconnections=%d" % ONE_INBOUND_SLOT, "-whitelist=forceinbound@127.0.0.2"])
        first = connect_peer(node)
        [before] = node.getpeerinfo()
        assert_equal(before["forced_inbound"], False)
        with node.assert_debug_log(["selected inbound connection for eviction"]):
            second = connect_peer(node, source=("127.0.0.2", 0))
        first.wait_for_disconnect()
        [after] = node.getpeerinfo()
        assert after["id"] != before["id"]
        assert_equal(after["addr"].split(":")[0], "127.0.0.2")
        assert_equal(after["forced_inbound"], True)
        assert "noban" in after["permissions"] and "download" in after["permissions"]
        # A peer holding noban is no eviction candidate: a third connection finds the slot taken.
        with node.assert_debug_log(["failed to find an eviction candidate - connection dropped (full)"]):
            assert self.refused_when_full(node)
        second.peer_disconnect()

    def check_eviction(self):
        node = self.nodes[0]
        self.restart_node(0, ["-maxconnections=%d" % EVICTION_CONNECTIONS])
        peers = [connect_peer(node) for _ in range(EVICTION_INBOUND)]
        assert_equal(len(node.getpeerinfo()), EVICTION_INBOUND)
        with node.assert_debug_log(["selected inbound connection for eviction"]):
            newcomer = connect_peer(node)
        # Exactly one of the earlier peers made room; the newcomer stays.
        wait_until(lambda: sum(1 for p in peers if p.closed.is_set()) == 1, what="one peer evicted")
        newcomer.sync_with_ping()
        assert_equal(len(node.getpeerinfo()), EVICTION_INBOUND)
        for peer in peers + [newcomer]:
            peer.peer_disconnect()
        wait_until(lambda: node.getpeerinfo() == [], what="peers gone")

    def check_never_reads(self):
        """Without limits the answers asked for here would need 400 MB; the node keeps at most its send
        buffer per peer and stops reading the peer while that is full."""
        node = self.nodes[0]
        self.restart_node(0, ["-maxsendbuffer=100", "-maxreceivebuffer=100"])
        genesis = bytes.fromhex(node.getblockhash(0))[::-1]
        block_size = len(node.getblock(node.getblockhash(0), 0)) // 2
        before = resident_kib(node)
        greedy = GreedyPeer()
        greedy.peer_connect("127.0.0.1", p2p_port(0))
        messages, per_message = 30, 50000
        assert messages * per_message * block_size > 400 * 1000 * 1000
        sender = greedy.flood(genesis, messages, per_message)
        wait_until(lambda: any(p["bytesrecv_per_msg"].get("getdata", 0) > 0 for p in node.getpeerinfo()),
                   what="getdata arriving")
        # The node reads until its queues are full and then stops: its count of bytes read settles far
        # below what the peer has to send.
        seen = []

        def settled():
            [info] = node.getpeerinfo()
            seen.append(info["bytesrecv"])
            return len(seen) > 40 and seen[-1] == seen[-41]
        wait_until(settled, interval=0.1, what="the node stops reading the greedy peer")
        assert seen[-1] < messages * per_message * 36 // 2
        grown = resident_kib(node) - before
        [info] = node.getpeerinfo()
        self.log.info("read %d bytes, wrote %d bytes, grew by %d KiB", info["bytesrecv"], info["bytessent"], grown)
        assert grown < 100 * 1024, "the node grew by %d KiB serving a peer that never reads" % grown
        # The node still serves others.
        other = connect_peer(node)
        other.sync_with_ping()
        other.peer_disconnect()
        greedy.peer_disconnect()
        sender.join(10)
        wait_until(lambda: node.getpeerinfo() == [], what="greedy peer gone")

    def check_capture(self):
        node = self.nodes[0]
        self.restart_node(0, ["-capturemessages"])
        net_dir = str(node.chain_dir)
        peer = P2PInterface()
        peer.peer_connect("127.0.0.1", p2p_port(0))
        peer.wait_for_verack()
        peer.sync_with_ping()
        local_port = peer.sock.getsockname()[1]
        peer.peer_disconnect()
        wait_until(lambda: node.getpeerinfo() == [], what="peer gone")

        sent, received = read_peer_capture(net_dir, "127.0.0.1", local_port)
        received_types = [t for _, t, _ in received]
        sent_types = [t for _, t, _ in sent]
        assert_equal(received_types[0], "version")
        assert "verack" in received_types and "ping" in received_types
        assert_equal(sent_types[0], "version")
        assert "verack" in sent_types and "pong" in sent_types
        # The answer carries the nonce the peer sent, and the times never run backwards.
        [ping_payload] = [p for _, t, p in received if t == "ping"]
        [pong_payload] = [p for _, t, p in sent if t == "pong"]
        assert_equal(ping_payload, pong_payload)
        for records in (sent, received):
            times = [t for t, _, _ in records]
            assert_equal(times, sorted(times))
            assert abs(times[0] / 1e6 - time.time()) < 3600

        # A file where the peer's directory would go: capture fails, traffic goes on.
        port = allocate_port()
        blocker = os.path.join(net_dir, "message_capture", capture_dir_name("127.0.0.1", port))
        with open(blocker, "w") as f:
            f.write("not a directory")
        with node.assert_debug_log(["Message capture to"]):
            blocked = connect_peer(node, source=("127.0.0.1", port))
        assert_equal(len(node.getpeerinfo()), 1)
        blocked.peer_disconnect()
        assert os.path.isfile(blocker)


if __name__ == "__main__":
    InboundPolicyTest().main()
