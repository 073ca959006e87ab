#!/usr/bin/env python3
"""Two nodes reach each other through a fake SAM 3.1 bridge on loopback (-i2psam): each makes a persistent
session with a key the bridge generates, advertises the .b32.i2p name of its destination (checked here with
SHA-256 and base32), and one connects to the other by that name and syncs a block. The key file is private
to its owner and the address stays the same after a restart. The address is withdrawn while the bridge is down and
a new key file's address replaces the old one. Start-up refuses an unusable -i2psam and
-onlynet=i2p without it; without a bridge I2P is unreachable."""

import base64
import hashlib
import os
import socket
import stat
import threading

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.loopback_server import LoopbackServer
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, sync_blocks, wait_until


def i2p_b64encode(data):
    return base64.b64encode(data).decode().replace("+", "-").replace("/", "~")


def i2p_b64decode(text):
    return base64.b64decode(text.replace("-", "+").replace("~", "/"))


def destination_of(private_blob):
    """The public destination at the front of a private key blob: 384 key bytes and a certificate whose
    two-byte big-endian length sits at bytes 385 and 386."""
    cert_len = int.from_bytes(private_blob[385:387], "big")
    return private_blob[:387 + cert_len]


def b32_name(destination):
    return base64.b32encode(hashlib.sha256(destination).digest()).decode().lower().rstrip("=") + ".b32.i2p"


def parse_request(line):
    words = line.split(" ")
    fields = {}
    for word in words[2:]:
        key, _, value = word.partition("=")
        fields[key] = value
    return " ".join(words[:2]), fields


class FakeSamBridge(LoopbackServer):
    """Sessions by id, destinations by name, and accepting sockets waiting per destination; a STREAM
    CONNECT is joined to a waiting STREAM ACCEPT and the two sockets are copied into each other."""

    def __init__(self):
        self.cond = threading.Condition()
        self.sessions = {}
        self.names = {}
        self.accepting = {}
        self.generated = 0
        self.down = False
        self.open = set()
        super().__init__(threaded=True, backlog=16)

    def handle(self, conn):
        with self.cond:
            if self.down:
                conn.close()
                return
            self.open.add(conn)
        self._control(conn)

    def set_down(self, down):
        """A stopped bridge: every session and stream it holds ends, and new connections are closed at once."""
        with self.cond:
            self.down = down
            if not down:
                return
            closing, self.open = self.open, set()
            self.sessions.clear()
            self.accepting.clear()
        for conn in closing:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _session_of(self, conn, fields):
        """The destination of the session a stream command names; None after answering INVALID_ID."""
        with self.cond:
            destination = self.sessions.get(fields["ID"])
        if destination is None:
            conn.sendall(b"STREAM STATUS RESULT=INVALID_ID\n")
        return destination

    def _control(self, conn):
        reader = conn.makefile("rb")
        try:
            while True:
                raw = reader.readline()
                if not raw:
                    break
                command, fields = parse_request(raw.decode().rstrip("\n"))
                if command == "HELLO VERSION":
                    conn.sendall(b"HELLO REPLY RESULT=OK VERSION=3.1\n")
                elif command == "DEST GENERATE":
                    cert = b"\x05\x00\x04\x00\x07\x00\x00"
                    blob = os.urandom(384) + cert + os.urandom(64)
                    with self.cond:
                        self.generated += 1
                    conn.sendall(("DEST REPLY PUB=%s PRIV=%s\n" % (i2p_b64encode(destination_of(blob)),
                                                                  i2p_b64encode(blob))).encode())
                elif command == "SESSION CREATE":
                    destination = destination_of(i2p_b64decode(fields["DESTINATION"]))
                    with self.cond:
                        self.sessions[fields["ID"]] = destination
                        self.names[b32_name(destination)] = destination
                    conn.sendall(("SESSION STATUS RESULT=OK DESTINATION=%s\n" % fields["DESTINATION"]).encode())
                elif command == "NAMING LOOKUP":
                    with self.cond:
                        destination = self.names.get(fields["NAME"])
                    if destination is None:
                        conn.sendall(("NAMING REPLY RESULT=KEY_NOT_FOUND NAME=%s\n" % fields["NAME"]).encode())
                    else:
                        conn.sendall(("NAMING REPLY RESULT=OK NAME=%s VALUE=%s\n" %
                                      (fields["NAME"], i2p_b64encode(destination))).encode())
                elif command == "STREAM ACCEPT":
                    destination = self._session_of(conn, fields)
                    if destination is None:
                        continue
                    conn.sendall(b"STREAM STATUS RESULT=OK\n")
                    with self.cond:
                        self.accepting.setdefault(destination, []).append(conn)
                        self.cond.notify_all()
                    return  # the socket now belongs to the stream
                elif command == "STREAM CONNECT":
                    own = self._session_of(conn, fields)
                    if own is None:
                        continue
                    target = i2p_b64decode(fields["DESTINATION"])
                    with self.cond:
                        self.cond.wait_for(lambda: self.accepting.get(target), timeout=30)
                        waiting = self.accepting.get(target)
                        acceptor = waiting.pop(0) if waiting else None
                    if acceptor is None:
                        conn.sendall(b"STREAM STATUS RESULT=CANT_REACH_PEER\n")
                        continue
                    conn.sendall(b"STREAM STATUS RESULT=OK\n")
                    acceptor.sendall((i2p_b64encode(own) + "\n").encode())
                    threading.Thread(target=self._copy, args=(acceptor, conn), daemon=True).start()
                    self._copy(conn, acceptor, reader)
                    return
                else:
                    conn.sendall(b"RESULT=I2P_ERROR MESSAGE=unknown\n")
        except OSError:
            pass

    @staticmethod
    def _copy(source, sink, reader=None):
        try:
            while True:
                # Bytes already buffered by the line reader come first.
                data = reader.read1(65536) if reader is not None else source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class I2pSamTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 2

    def setup_network(self):
        self.bridge = FakeSamBridge()
        args = ["-i2psam=127.0.0.1:%d" % self.bridge.port, "-i2pacceptincoming=1", "-debug=i2p"]
        self.add_nodes(2, [args, args])
        self.start_nodes()

    def i2p_address(self, node):
        found = [a for a in node.getnetworkinfo()["localaddresses"] if a["address"].endswith(".b32.i2p")]
        return found[0]["address"] if found else None

    def run_test(self):
        node0, node1 = self.nodes
        wait_until(lambda: self.i2p_address(node0) and self.i2p_address(node1), what="both sessions up")
        address0 = self.i2p_address(node0)
        # The name is the one of the key the node stored: SHA-256 of its destination in base32.
        key_path = node0.chain_dir / "i2p_private_key"
        assert_equal(b32_name(destination_of(key_path.read_bytes())), address0)
        assert_equal(stat.S_IMODE(os.stat(key_path).st_mode) & 0o077, 0)
        [i2p] = [n for n in node1.getnetworkinfo()["networks"] if n["name"] == "i2p"]
        assert_equal(i2p["reachable"], True)

        # An I2P destination has no port; any other port is refused without asking the bridge.
        with node1.assert_debug_log(["connection refused due to arbitrary port 18444"]):
            node1.addnode(address0 + ":18444", "onetry")

        node1.addnode(address0 + ":0", "onetry")
        wait_until(lambda: any(p["network"] == "i2p" and p.get("version", 0) for p in node1.getpeerinfo()),
                   what="node 1 connected over I2P")
        [out] = [p for p in node1.getpeerinfo() if p["network"] == "i2p"]
        assert_equal(out["addr"], address0 + ":0")
        assert_equal(out["connection_type"], "manual")
        # Node 0 learns node 1's name from the bridge's destination line.
        wait_until(lambda: any(p["inbound"] and p["network"] == "i2p" for p in node0.getpeerinfo()),
                   what="node 0 lists the inbound I2P peer")
        [inb] = [p for p in node0.getpeerinfo() if p["inbound"]]
        assert_equal(inb["addr"], self.i2p_address(node1) + ":0")

        node0.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)
        sync_blocks(self.nodes)
        assert_equal(node1.getblockcount(), 1)

        # The stored key gives the same address after a restart, without a new key from the bridge.
        generated = self.bridge.generated
        self.restart_node(0)
        wait_until(lambda: self.i2p_address(node0), what="session up again")
        assert_equal(self.i2p_address(node0), address0)
        assert_equal(self.bridge.generated, generated)

        # The address leaves with the bridge, and comes back with it; a new key file replaces it.
        self.bridge.set_down(True)
        wait_until(lambda: self.i2p_address(node0) is None, what="address withdrawn without the bridge")
        self.bridge.set_down(False)
        wait_until(lambda: self.i2p_address(node0) == address0, what="address advertised again")
        self.bridge.set_down(True)
        wait_until(lambda: self.i2p_address(node0) is None, what="address withdrawn again")
        new_blob = os.urandom(384) + b"\x05\x00\x04\x00\x07\x00\x00" + os.urandom(64)
        key_path.write_bytes(new_blob)
        self.bridge.set_down(False)
        address_new = b32_name(destination_of(new_blob))
        wait_until(lambda: self.i2p_address(node0) == address_new, what="the new key's address")
        assert_equal([a["address"] for a in node0.getnetworkinfo()["localaddresses"]
                      if a["address"].endswith(".b32.i2p")], [address_new])

        # Start-up refuses a bridge address that is no address, and an I2P-only node without a bridge.
        self.stop_node(1)
        node1.assert_start_raises_init_error(["-i2psam=0.0.0.0"],
                                             "Error: Invalid -i2psam address or hostname: '0.0.0.0'\n")
        # The bridge is read with the connection manager's options, after the external addresses.
        node1.assert_start_raises_init_error(["-i2psam=0.0.0.0", "-externalip=not_a_host", "-nodns"],
                                             "Error: Cannot resolve -externalip address: 'not_a_host'\n")
        node1.assert_start_raises_init_error(["-i2psam=", "-onlynet=i2p"],
                                             "Error: Outbound connections restricted to i2p (-onlynet=i2p) but -i2psam "
                                             "is not provided\n")
        # Without a bridge I2P is out of reach.
        self.start_node(1, ["-i2psam="])
        [i2p] = [n for n in node1.getnetworkinfo()["networks"] if n["name"] == "i2p"]
        assert_equal((i2p["reachable"], i2p["proxy"]), (False, ""))


if __name__ == "__main__":
    I2pSamTest().main()
