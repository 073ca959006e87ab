#!/usr/bin/env python3
"""The peer manager against scripted peers: the version handshake and its refusals, a message start of
another network (at the first byte and after the handshake), headers announced by a peer that stand as a
headers-only tip, a peer sending an invalid header, a peer that announces blocks and withholds them (dropped under mock time), and a
header chain below -minimumchainwork that is never stored, and the receiver fields of our own version message to
peers reached through a proxy (a routable IPv4 peer and an onion peer)."""

import copy
import socket
import struct
import threading

from test_framework.blocktools import REGTEST_GENESIS_HASH, REGTEST_GENESIS_TIME, create_block, genesis_hash, solve
from test_framework.messages import (
    NODE_BLAKE2B,
    NODE_NETWORK,
    NODE_WITNESS,
    hash_hex,
    msg_headers,
    msg_ping,
    msg_version,
)
from test_framework.loopback_server import LoopbackServer
from test_framework.p2p import REGTEST_MESSAGE_START, FrameReader, FramingError, P2PInterface, decode_message, frame
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, p2p_port, wait_until


ONION = "aebagbafaydqqcikbmga2dqpcaireeyuculbogazdinryhi6d4qcmeqd.onion"


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise OSError("closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


class CapturingSocks5(LoopbackServer):
    """A SOCKS5 proxy (RFC 1928, with RFC 1929 user names) that ends every connection itself: it records
    the destination the node asked for and the "version" message the node then sends."""

    def __init__(self):
        self.lock = threading.Lock()
        self.seen = []
        super().__init__(threaded=True)

    def handle(self, conn):
        try:
            conn.settimeout(60)
            destination = self.negotiate(conn)
            frames = FrameReader()
            while True:
                data = conn.recv(4096)
                if not data:
                    return
                for msgtype, payload in frames.feed(data):
                    if msgtype == b"version":
                        with self.lock:
                            self.seen.append((destination, decode_message(msgtype, payload)))
                        return
        except (OSError, FramingError):
            return
        finally:
            conn.close()

    @staticmethod
    def negotiate(conn):
        _, count = read_exact(conn, 2)
        methods = read_exact(conn, count)
        if 2 in methods:
            conn.sendall(b"\x05\x02")
            _, user_length = read_exact(conn, 2)
            read_exact(conn, user_length)
            read_exact(conn, read_exact(conn, 1)[0])
            conn.sendall(b"\x01\x00")
        else:
            conn.sendall(b"\x05\x00")
        _, command, _, kind = read_exact(conn, 4)
        assert_equal(command, 1)
        if kind == 3:
            host = read_exact(conn, read_exact(conn, 1)[0]).decode()
        elif kind == 1:
            host = socket.inet_ntoa(read_exact(conn, 4))
        else:
            host = socket.inet_ntop(socket.AF_INET6, read_exact(conn, 16))
        port = struct.unpack(">H", read_exact(conn, 2))[0]
        conn.sendall(b"\x05\x00\x00\x01" + bytes(6))
        return host, port

    def versions_to(self, destination):
        with self.lock:
            return [version for dest, version in self.seen if dest == destination]


class OldVersionPeer(P2PInterface):
    def version_message(self):
        return msg_version(services=self.services, nonce=self.nonce, version=31799)


def make_chain(n, start_time):
    """n solved blocks on the regtest genesis block."""
    blocks = []
    prev = genesis_hash()
    for height in range(1, n + 1):
        block = solve(create_block(prev, height, start_time + height))
        blocks.append(block)
        prev = block.hash()
    return blocks


class HandshakeTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [["-debug=net"]]

    def run_test(self):
        self.skip_if_no_node_binary()
        self.node = self.nodes[0]
        self.check_handshake()
        self.check_old_version()
        self.check_wrong_message_start()
        self.check_headers_only_tip()
        self.check_invalid_header()
        self.check_withholding_peer()
        self.check_minimum_chain_work()
        self.check_receiver_fields()

    def connect(self, peer=None):
        peer = peer or P2PInterface()
        peer.peer_connect("127.0.0.1", p2p_port(self.node.index))
        return peer

    def debug_log(self):
        return (self.node.datadir / "regtest" / "debug.log").read_text()

    def check_handshake(self):
        peer = self.connect()
        peer.wait_for_verack()
        version = peer.version_received
        assert_equal(version.version, 70016)
        assert version.services & NODE_BLAKE2B
        assert version.services & NODE_WITNESS
        assert_equal(version.start_height, 0)
        for msgtype in ("wtxidrelay", "sendaddrv2", "verack", "sendcmpct", "ping", "getheaders"):
            peer.wait_for(msgtype)
        peer.sync_with_ping()
        peer.peer_disconnect()

    def check_old_version(self):
        peer = self.connect(OldVersionPeer())
        peer.wait_for_disconnect()
        assert "peer using obsolete version 31799" in self.debug_log()

    def check_wrong_message_start(self):
        other = bytes([REGTEST_MESSAGE_START[0] ^ 0xff]) + REGTEST_MESSAGE_START[1:]
        # A plaintext peer of another network is recognised by its first bytes and dropped.
        peer = self.connect(P2PInterface(magic=other))
        peer.wait_for_disconnect()
        assert "V2 transport error: V1 peer with wrong MessageStart %s" % other.hex() in self.debug_log()
        # After a sound handshake, one frame with another message start ends the connection.
        peer = self.connect()
        peer.wait_for_verack()
        peer.sync_with_ping()
        peer.send_raw(frame(b"ping", msg_ping(nonce=7).serialize(), other))
        peer.wait_for_disconnect()
        assert "Header error: Wrong MessageStart %s received" % other.hex() in self.debug_log()
        # The node goes on serving other peers.
        peer = self.connect()
        peer.wait_for_verack()
        peer.sync_with_ping()
        peer.peer_disconnect()

    def check_headers_only_tip(self):
        blocks = make_chain(4, REGTEST_GENESIS_TIME + 5000)
        peer = self.connect()
        peer.wait_for_verack()
        peer.send_and_ping(msg_headers(blocks))
        tips = {t["hash"]: t for t in self.node.getchaintips()}
        tip = tips[blocks[-1].hash_hex]
        assert_equal((tip["height"], tip["branchlen"], tip["status"]), (4, 4, "headers-only"))
        assert_equal(tips[REGTEST_GENESIS_HASH]["status"], "active")
        assert_equal(self.node.getblockcount(), 0)
        peer.peer_disconnect()

    def check_invalid_header(self):
        peer = self.connect()
        peer.wait_for_verack()
        header = copy.copy(make_chain(1, REGTEST_GENESIS_TIME)[0])
        # A nonce whose hash misses the target.
        while int.from_bytes(header.hash(), "little") <= header.target():
            header.nNonce += 1
        peer.send_message(msg_headers([header]))
        peer.wait_for_disconnect()
        log = self.debug_log()
        assert "Misbehaving: peer=" in log and "header with invalid proof of work" in log
        # A local peer is disconnected but not discouraged.
        assert "disconnecting but not discouraging local peer" in log
        assert_raises_rpc_error(-5, None, self.node.getblockheader, header.hash_hex)

    def check_withholding_peer(self):
        now = REGTEST_GENESIS_TIME + 100
        self.node.setmocktime(now)
        blocks = make_chain(3, REGTEST_GENESIS_TIME)
        peer = self.connect()
        peer.wait_for_verack()
        peer.send_and_ping(msg_headers(blocks))
        peer.wait_for("getdata")
        # The first block is never delivered: after one block spacing the peer is dropped.
        self.node.setmocktime(now + 601)
        peer.wait_for_disconnect()
        assert "Timeout downloading block %s" % blocks[0].hash_hex in self.debug_log()
        self.node.setmocktime(0)

    def check_minimum_chain_work(self):
        self.restart_node(0, ["-debug=net", "-minimumchainwork=0x%x" % (1 << 40)])
        self.node = self.nodes[0]
        blocks = make_chain(20, REGTEST_GENESIS_TIME + 1000)
        peer = self.connect()
        peer.wait_for_verack()
        peer.send_and_ping(msg_headers(blocks))
        assert_raises_rpc_error(-5, None, self.node.getblockheader, hash_hex(blocks[-1].hash()))
        assert "Ignoring low-work chain (height=20)" in self.debug_log()
        assert peer.is_connected


    def check_receiver_fields(self):
        """Our "version" to an outbound peer reached through a proxy names the services recorded with its
        address; the address and port only when it is publicly routable."""
        proxy = CapturingSocks5()
        recorded = NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B
        for network, host, receiver in (("ipv4", "1.2.3.4", ("1.2.3.4", 8333)), ("onion", ONION, ("00" * 16, 0))):
            self.log.info("receiver fields for an outbound %s peer", network)
            self.restart_node(0, ["-onlynet=%s" % network, "-proxy=127.0.0.1:%d" % proxy.port])
            assert_equal(self.node.addpeeraddress(host, 8333, False, recorded), {"success": True})
            wait_until(lambda: proxy.versions_to((host, 8333)), what="version sent to %s" % host)
            version = proxy.versions_to((host, 8333))[0]
            assert_equal(version.receiver_services, 0x10000009)
            assert_equal(version.receiver, receiver)
        proxy.close()
        self.restart_node(0)


if __name__ == "__main__":
    HandshakeTest().main()
