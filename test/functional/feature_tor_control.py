#!/usr/bin/env python3
"""The onion service against a fake Tor control port on loopback: the node authenticates, learns Tor's
SOCKS listener, asks for a new onion service (retrying without proof-of-work defences when refused with
512), advertises the address in getnetworkinfo and keeps the key in a file only its owner may read. When the
fake closes the connection the address is withdrawn; the node reconnects and asks for the same service with
the cached key. A negated -torcontrol makes no control connection at all; a negated -torpassword is no
password."""

import base64
import hashlib
import os
import socket
import stat
import threading

from test_framework.loopback_server import LoopbackServer
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import allocate_port, assert_equal, wait_until

PRIVATE_KEY = "ED25519-V3:" + base64.b64encode(bytes(range(64))).decode()


def onion_service_id(pubkey):
    """The v3 service id: base32 of key, two checksum bytes (SHA3-256) and the version byte 3."""
    checksum = hashlib.sha3_256(b".onion checksum" + pubkey + b"\x03").digest()[:2]
    return base64.b32encode(pubkey + checksum + b"\x03").decode().lower()


class FakeTorControl(LoopbackServer):
    """Answers one control connection at a time; records every command line it receives."""

    def __init__(self, service_id):
        self.service_id = service_id
        self.lock = threading.Lock()
        self.commands = []
        self.connections = 0
        self.conn = None
        self.refuse_pow = True
        super().__init__(threaded=False)

    def handle(self, conn):
        with self.lock:
            self.conn = conn
            self.connections += 1
        self._session(conn)

    def _session(self, conn):
        buffer = b""
        try:
            while True:
                data = conn.recv(4096)
                if not data:
                    return
                buffer += data
                while b"\r\n" in buffer:
                    line, buffer = buffer.split(b"\r\n", 1)
                    conn.sendall(self._answer(line.decode()))
        except OSError:
            return
        finally:
            conn.close()

    def _answer(self, line):
        with self.lock:
            self.commands.append(line)
        if line == "PROTOCOLINFO 1":
            return b'250-PROTOCOLINFO 1\r\n250-AUTH METHODS=NULL\r\n250-VERSION Tor="0.4.8.9"\r\n250 OK\r\n'
        if line == "AUTHENTICATE":
            return b"250 OK\r\n"
        if line == "GETINFO net/listeners/socks":
            return b'250-net/listeners/socks="127.0.0.1:9050"\r\n250 OK\r\n'
        if line.startswith("ADD_ONION "):
            if "PoWDefensesEnabled=1" in line and self.refuse_pow:
                return b'512 Unrecognized option "PoWDefensesEnabled"\r\n'
            reply = "250-ServiceID=%s\r\n" % self.service_id
            if line.startswith("ADD_ONION NEW:"):
                reply += "250-PrivateKey=%s\r\n" % PRIVATE_KEY
            return (reply + "250 OK\r\n").encode()
        return b'510 Unrecognized command\r\n'

    def drop_connection(self):
        with self.lock:
            conn = self.conn
        conn.shutdown(socket.SHUT_RDWR)

    def commands_starting(self, prefix):
        with self.lock:
            return [c for c in self.commands if c.startswith(prefix)]

    def add_onion_commands(self):
        return self.commands_starting("ADD_ONION ")


class TorControlTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def setup_network(self):
        self.service_id = onion_service_id(hashlib.sha256(b"fake onion key").digest())
        self.fake = FakeTorControl(self.service_id)
        # A listener of its own for onion connections, apart from the clearnet one.
        self.onion_bind = "127.0.0.1:%d" % allocate_port()
        self.add_nodes(1, [["-listenonion=1", "-torcontrol=127.0.0.1:%d" % self.fake.port, "-torexecute=0",
                            "-bind=%s=onion" % self.onion_bind, "-debug=tor"]])
        self.start_nodes()

    def onion_addresses(self):
        return [a for a in self.nodes[0].getnetworkinfo()["localaddresses"] if a["address"].endswith(".onion")]

    def run_test(self):
        node = self.nodes[0]
        wait_until(lambda: self.onion_addresses(), what="onion address advertised")
        [local] = self.onion_addresses()
        assert_equal(local["address"], self.service_id + ".onion")
        commands = self.fake.add_onion_commands()
        assert_equal(len(commands), 2)
        assert commands[0].startswith("ADD_ONION NEW:ED25519-V3 PoWDefensesEnabled=1 Port=")
        assert commands[1].startswith("ADD_ONION NEW:ED25519-V3 Port=")
        assert_equal(commands[0].replace(" PoWDefensesEnabled=1", ""), commands[1])
        # Tor forwards the service's port to the onion listener.
        assert commands[1].endswith(" Port=%d,%s" % (local["port"], self.onion_bind)), commands[1]
        # Tor's SOCKS listener became the onion proxy.
        [onion] = [n for n in node.getnetworkinfo()["networks"] if n["name"] == "onion"]
        assert_equal(onion["proxy"], "127.0.0.1:9050")
        assert_equal(onion["reachable"], True)

        key_path = node.chain_dir / "onion_v3_private_key"
        wait_until(key_path.exists, what="key cached")
        assert_equal(key_path.read_text(), PRIVATE_KEY)
        assert_equal(stat.S_IMODE(os.stat(key_path).st_mode), 0o600)

        # The control connection is lost: the address goes away, and comes back with the same key.
        with node.assert_debug_log(["Got tor service ID %s" % self.service_id], timeout=60):
            self.fake.drop_connection()
            wait_until(lambda: self.fake.connections == 2, what="reconnection")
        wait_until(lambda: len(self.fake.add_onion_commands()) == 4, what="service asked for again")
        again = self.fake.add_onion_commands()[2:]
        assert again[0].startswith("ADD_ONION %s PoWDefensesEnabled=1 Port=" % PRIVATE_KEY)
        assert again[1].startswith("ADD_ONION %s Port=" % PRIVATE_KEY)
        wait_until(lambda: len(self.onion_addresses()) == 1, what="address advertised again")

        # Withdrawn while there is no control connection at all.
        self.fake.close()
        self.fake.drop_connection()
        wait_until(lambda: self.onion_addresses() == [], what="onion address withdrawn")

        # A negated -torcontrol takes back the control port named before it: the controller never starts,
        # so nothing connects and no Tor is launched. The controller thread logs its own start, possibly after
        # "Done loading"; the stop joins a started one, so only a log read after the stop is sure to hold it.
        unused = FakeTorControl(self.service_id)
        with node.assert_debug_log(["Done loading"], unexpected_msgs=["torcontrol thread start"], timeout=60):
            self.restart_node(0, ["-listenonion=1", "-torcontrol=127.0.0.1:%d" % unused.port, "-notorcontrol",
                                  "-debug=tor"])
            assert_equal(self.onion_addresses(), [])
            self.stop_node(0)
        assert_equal(unused.connections, 0)
        unused.close()

        # A negated -torpassword takes back the password given before it: the daemon's other method is used.
        answering = FakeTorControl(self.service_id)
        self.start_node(0, ["-listenonion=1", "-torcontrol=127.0.0.1:%d" % answering.port, "-torexecute=0",
                            "-torpassword=secret", "-notorpassword", "-bind=%s=onion" % self.onion_bind,
                            "-debug=tor"])
        wait_until(lambda: self.onion_addresses(), what="onion address advertised without a password")
        assert_equal(answering.commands_starting("AUTHENTICATE"), ["AUTHENTICATE"])


if __name__ == "__main__":
    TorControlTest().main()
