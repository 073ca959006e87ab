"""A peer-to-peer client on plain sockets: the version-1 framing (message start, 12-byte type, size,
checksum), the version handshake, automatic pong, callbacks per message type and waits.

    peer = P2PInterface()
    peer.peer_connect("127.0.0.1", p2p_port(0))
    peer.wait_for_verack()
    peer.sync_with_ping()

One reader thread per connection decodes messages and calls on_<type>(message) under p2p_lock; tests
read the recorded state under the same lock (wait_until takes it). A framing fault from the other side
(wrong message start, oversize announcement, wrong checksum, invalid type, undecodable payload) is
recorded in framing_error and ends the connection, because the node never sends such bytes.
"""

import random
import socket
import struct
import threading
import time
import traceback

from .messages import (MAX_PAYLOAD, MESSAGE_TYPES, NODE_BLAKE2B, NODE_NETWORK, NODE_WITNESS, PROTOCOL_VERSION,
                       DeserializationError, dsha256, from_bytes, msg_generic, msg_getheaders, msg_ping, msg_pong,
                       msg_sendaddrv2, msg_verack, msg_version, msg_wtxidrelay)
from . import util

REGTEST_MESSAGE_START = bytes.fromhex("fabfb5da")
HEADER_SIZE = 24

p2p_lock = threading.RLock()


def frame(msgtype, payload, magic=REGTEST_MESSAGE_START):
    """The bytes of one version-1 message."""
    if len(msgtype) > 12:
        raise ValueError("message type longer than 12 characters: %r" % msgtype)
    return (magic + msgtype + bytes(12 - len(msgtype)) + struct.pack("<I", len(payload))
            + dsha256(payload)[:4] + payload)


def valid_message_type(raw):
    """Printable characters, then only zero bytes."""
    text, _, rest = raw.partition(b"\x00")
    return all(0x20 <= c <= 0x7e for c in text) and not any(rest)


class FramingError(Exception):
    pass


class FrameReader:
    """Cuts a byte stream into (type, payload) messages, checking each header as it completes."""

    def __init__(self, magic=REGTEST_MESSAGE_START):
        self.magic = magic
        self.buf = b""

    def feed(self, data):
        self.buf += data
        out = []
        while len(self.buf) >= HEADER_SIZE:
            header = self.buf[:HEADER_SIZE]
            if header[:4] != self.magic:
                raise FramingError("wrong message start %s" % header[:4].hex())
            size = struct.unpack("<I", header[16:20])[0]
            if size > MAX_PAYLOAD:
                raise FramingError("payload size %d too large" % size)
            if len(self.buf) < HEADER_SIZE + size:
                break
            payload = self.buf[HEADER_SIZE:HEADER_SIZE + size]
            self.buf = self.buf[HEADER_SIZE + size:]
            if dsha256(payload)[:4] != header[20:24]:
                raise FramingError("wrong checksum for %r" % header[4:16])
            if not valid_message_type(header[4:16]):
                raise FramingError("invalid message type %r" % header[4:16])
            out.append((header[4:16].rstrip(b"\x00"), payload))
        return out


def decode_message(msgtype, payload):
    cls = MESSAGE_TYPES.get(msgtype)
    if cls is None:
        return msg_generic(msgtype, payload)
    return from_bytes(cls, payload)


class P2PConnection:
    def __init__(self, magic=REGTEST_MESSAGE_START):
        self.magic = magic
        self.sock = None
        self.reader = None
        self.framing_error = None
        self.callback_error = None
        self.closed = threading.Event()
        self._send_lock = threading.Lock()

    @property
    def is_connected(self):
        return self.sock is not None and not self.closed.is_set()

    def peer_connect(self, host, port, timeout=30):
        sock = socket.create_connection((host, port), timeout=timeout * util.TIMEOUT_FACTOR)
        self._attach(sock)
        self.on_open()

    def peer_accept(self, listener, timeout=30):
        """Waits for the node to connect to a listening socket (outbound connections of the node)."""
        listener.settimeout(timeout * util.TIMEOUT_FACTOR)
        sock, _ = listener.accept()
        self._attach(sock)
        self.on_accepted()

    def _attach(self, sock):
        sock.settimeout(None)
        self.sock = sock
        self.reader = threading.Thread(target=self._read_loop, daemon=True)
        self.reader.start()

    def _read_loop(self):
        frames = FrameReader(self.magic)
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    break
                for msgtype, payload in frames.feed(data):
                    with p2p_lock:
                        self.on_frame(msgtype, HEADER_SIZE + len(payload))
                    try:
                        message = decode_message(msgtype, payload)
                    except DeserializationError as e:
                        raise FramingError("undecodable %r payload: %s" % (msgtype, e))
                    with p2p_lock:
                        self.on_message(message)
        except FramingError as e:
            with p2p_lock:
                self.framing_error = str(e)
        except OSError:
            pass
        except Exception:
            # A fault in a callback of the test: reported by the next wait instead of a silent time-out.
            with p2p_lock:
                self.callback_error = traceback.format_exc()
        finally:
            self._close_socket()
            self.closed.set()
            with p2p_lock:
                self.on_close()

    def send_raw(self, data):
        with self._send_lock:
            self.sock.sendall(data)

    def send_message(self, message):
        self.send_raw(frame(message.msgtype, message.serialize(), self.magic))

    def _close_socket(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def peer_disconnect(self):
        if self.sock is not None:
            self._close_socket()
        self.closed.wait(5)

    # Callbacks; run on the reader thread with p2p_lock held.
    def on_open(self):
        pass

    def on_accepted(self):
        pass

    def on_close(self):
        pass

    def on_message(self, message):
        pass

    def on_frame(self, msgtype, size):
        """Every frame received, before it is decoded: its type (bytes) and its size on the wire."""
        pass


class P2PInterface(P2PConnection):
    """A peer that completes the handshake, answers pings and records what it receives."""

    def __init__(self, services=NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B, wtxidrelay=True, magic=REGTEST_MESSAGE_START,
                 start_height=-1, relay=True, addrv2=True):
        super().__init__(magic)
        self.services = services
        self.wtxidrelay = wtxidrelay
        self.addrv2 = addrv2
        self.start_height = start_height
        self.relay = relay
        self.last_message = {}
        self.message_count = {}
        self.received = []
        self.version_received = None
        self.verack_received = False
        self.nonce = random.getrandbits(64) or 1
        self._ping_nonce = 0
        self.version_sent = False

    def version_message(self):
        return msg_version(services=self.services, nTime=int(time.time()), nonce=self.nonce,
                           start_height=self.start_height, relay=self.relay)

    def on_open(self):
        # We opened the connection: we speak first.
        self.send_version()

    def send_version(self):
        self.version_sent = True
        self.send_message(self.version_message())

    def on_message(self, message):
        name = message.msgtype.decode("ascii", "replace")
        self.last_message[name] = message
        self.message_count[name] = self.message_count.get(name, 0) + 1
        self.received.append(message)
        handler = getattr(self, "on_" + name, None)
        if handler is not None:
            handler(message)

    def on_version(self, message):
        self.version_received = message
        if not self.version_sent:
            # The node opened the connection: answer its version with ours.
            self.send_version()
        if message.version >= PROTOCOL_VERSION:
            if self.wtxidrelay:
                self.send_message(msg_wtxidrelay())
            if self.addrv2:
                self.send_message(msg_sendaddrv2())
        self.send_message(msg_verack())

    def on_verack(self, message):
        self.verack_received = True

    def on_ping(self, message):
        self.send_message(msg_pong(message.nonce))

    # Waits (all under p2p_lock).
    def wait_until(self, predicate, timeout=60, what="P2P condition"):
        def check():
            if self.framing_error:
                raise AssertionError("framing fault from the node: %s" % self.framing_error)
            if self.callback_error:
                raise AssertionError("P2P callback failed:\n%s" % self.callback_error)
            return predicate()
        util.wait_until(check, timeout=timeout, what=what, lock=p2p_lock)

    def wait_for_verack(self, timeout=60):
        self.wait_until(lambda: self.verack_received, timeout, "verack")

    def wait_for(self, msgtype, predicate=lambda m: True, timeout=60):
        """Waits for a message of the type (text) that satisfies predicate; returns it."""
        found = []

        def test():
            for m in self.received:
                if m.msgtype == msgtype.encode() and predicate(m):
                    found.append(m)
                    return True
            return False
        self.wait_until(test, timeout, "message %s" % msgtype)
        return found[0]

    def wait_for_disconnect(self, timeout=60):
        util.wait_until(self.closed.is_set, timeout=timeout, what="disconnection")

    def sync_with_ping(self, timeout=60):
        """Sends a ping and waits for its pong: every message the node sent before has then arrived."""
        with p2p_lock:
            self._ping_nonce = (self._ping_nonce + 1) & 0xffffffffffffffff or 1
            nonce = self._ping_nonce
        self.send_message(msg_ping(nonce))
        self.wait_for("pong", lambda m: m.nonce == nonce, timeout)

    def send_and_ping(self, message, timeout=60):
        self.send_message(message)
        self.sync_with_ping(timeout)

    def send_getheaders(self, locator, hashstop=bytes(32)):
        self.send_message(msg_getheaders(locator, hashstop))


class P2PListener:
    """A listening socket on a framework port, for the node's outbound connections."""

    def __init__(self):
        self.port = util.allocate_port()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", self.port))
        self.sock.listen(4)

    def accept(self, peer, timeout=30):
        peer.peer_accept(self.sock, timeout)
        return peer

    def close(self):
        self.sock.close()


class P2PNeverReads(P2PConnection):
    """Connects, sends its version and then never reads: the node's send queue to it only grows."""

    def __init__(self, services=NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B, magic=REGTEST_MESSAGE_START):
        super().__init__(magic)
        self.services = services

    def _attach(self, sock):
        sock.settimeout(None)
        # A small receive buffer fills quickly, so the node meets the full window soon.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.sock = sock

    def on_open(self):
        self.send_message(msg_version(services=self.services, nTime=int(time.time()), nonce=random.getrandbits(64)))

    def peer_disconnect(self):
        if self.sock is not None:
            self._close_socket()
        self.closed.set()


class P2PConnectOnly:
    """A TCP connection that sends nothing at all (for the node's inactivity checks)."""

    def __init__(self):
        self.sock = None

    def peer_connect(self, host, port, timeout=30):
        self.sock = socket.create_connection((host, port), timeout=timeout * util.TIMEOUT_FACTOR)

    def is_closed_by_peer(self, timeout=60):
        """Waits until the node closes the connection; False when it stays open."""
        self.sock.settimeout(timeout * util.TIMEOUT_FACTOR)
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    return True
        except socket.timeout:
            return False
        except OSError:
            return True

    def peer_disconnect(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None


def connect_p2p(node, **kwargs):
    """A Python peer (P2PInterface with these arguments) connected to the node, handshake done and the
    node's first answers received."""
    peer = P2PInterface(**kwargs)
    peer.peer_connect("127.0.0.1", util.p2p_port(node.index))
    peer.wait_for_verack()
    peer.sync_with_ping()
    return peer


def offered_services(node):
    """The services the node announces in its version message to a new peer."""
    peer = P2PInterface()
    peer.peer_connect("127.0.0.1", util.p2p_port(node.index))
    peer.wait_for_verack(timeout=30)
    with p2p_lock:
        services = peer.version_received.services
    peer.peer_disconnect()
    return services


def set_node_times(nodes, mocktime):
    """Sets the mock time of every running node."""
    for node in nodes:
        if node.running:
            node.setmocktime(mocktime)
