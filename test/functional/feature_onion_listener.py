#!/usr/bin/env python3
"""The listener for onion connections that start-up adds when no -bind is given (127.0.0.1 on the P2P port
plus one), on regtest and on the main network's default ports, where that port is the RPC server's:

- with -listenonion off it is not added: a node whose RPC server holds that port starts and listens;
- with -listenonion on and the port taken, the node starts with a warning and publishes no onion service
  (its Tor control never connects);
- with the port free it is bound and the Tor control starts;
- a listener the user asked for with -bind (plain or "=onion") still ends the start when it cannot be bound.
"""

import socket
import threading

from test_framework.loopback_server import LoopbackServer
from test_framework.test_framework import SkipTest, VessaroTestFramework
from test_framework.test_node import TestNode
from test_framework.util import allocate_port, assert_equal, claim_port, port_is_free, wait_until

MAIN_P2P_PORT = 8555
MAIN_RPC_PORT = 8556
NO_ONION_SERVICE = ("Unable to bind to %s for Tor connections, so no Tor onion service is created. Setup a "
                    "separate -bind=<addr>[:<port>]=onion configuration, or set -listenonion=0.")
LISTEN_FAILED = "Failed to listen on any port. Use -listen=0 if you want this."
IN_USE = "Unable to bind to %s on this computer. Vessaro Tolvy Zund is probably already running."
COMMON_OPTIONS = ["dnsseed=0", "fixedseeds=0", "upnp=0", "natpmp=0", "discover=0", "softwareexpiry=0", "debug=1",
                  "printtoconsole=0", "shrinkdebugfile=0", "rpcdoccheck=1", "listen=1"]


class CountingTorControl(LoopbackServer):
    """Stands where the node's Tor control would connect; only counts the connections."""

    def __init__(self):
        self.lock = threading.Lock()
        self.connections = 0
        super().__init__(threaded=True)

    def handle(self, conn):
        with self.lock:
            self.connections += 1
        conn.close()

    def count(self):
        with self.lock:
            return self.connections


def adjacent_ports():
    """Two framework ports p and p + 1."""
    first = allocate_port()
    for _ in range(20):
        second = allocate_port()
        if second == first + 1:
            return first, second
        first = second
    raise AssertionError("no two adjacent free ports")


class OnionListenerTest(VessaroTestFramework):
    def setup_network(self):
        self.skip_if_no_node_binary()
        self.tor = CountingTorControl()
        self.tor_args = ["-torcontrol=127.0.0.1:%d" % self.tor.port, "-torexecute=0", "-debug=tor"]

    def new_node(self, conf_lines, expected_stderr=(), chain_dir_name="regtest", rpc_port=None):
        node = TestNode(len(self.nodes), self.options.tmpdir, self.node_binary(), log=self.log,
                        expected_stderr=list(expected_stderr), conf_lines=conf_lines, chain_dir_name=chain_dir_name,
                        rpc_port=rpc_port)
        self.nodes.append(node)
        return node

    def regtest_node(self, p2p_port, rpc_port, expected_stderr=()):
        lines = ["regtest=1", "[regtest]", "port=%d" % p2p_port, "rpcport=%d" % rpc_port, "rpcbind=127.0.0.1",
                 "rpcallowip=127.0.0.1"] + COMMON_OPTIONS
        return self.new_node(lines, expected_stderr, rpc_port=rpc_port)

    def check_accepts(self, port):
        with socket.create_connection(("127.0.0.1", port), timeout=10):
            pass

    def log_text(self, node):
        return node.debug_log_path.read_text(encoding="utf-8", errors="replace")

    def check_started_without_onion_service(self, node, onion_port, connections_before):
        """After the node has stopped: the onion listener was never bound and the Tor control never ran."""
        text = self.log_text(node)
        assert "Bound to 127.0.0.1:%d" % onion_port not in text
        assert "torcontrol thread start" not in text
        assert_equal(self.tor.count(), connections_before)

    def run_test(self):
        self.check_regtest_port_taken_by_rpc()
        self.check_regtest_port_free()
        self.check_explicit_binds_still_fail()
        self.check_main_network_defaults()

    def check_regtest_port_taken_by_rpc(self):
        p2p, rpc = adjacent_ports()
        self.log.info("regtest, RPC on the P2P port plus one, -listenonion=0: the node starts and listens")
        node = self.regtest_node(p2p, rpc)
        node.start(["-listenonion=0"])
        node.wait_for_rpc_connection()
        self.check_accepts(p2p)
        node.stop()
        text = self.log_text(node)
        assert "Bound to 0.0.0.0:%d" % p2p in text
        assert "Bound to 127.0.0.1:%d" % rpc not in text

        self.log.info("regtest, the same port with -listenonion=1: a warning, and no onion service")
        before = self.tor.count()
        warning = NO_ONION_SERVICE % ("127.0.0.1:%d" % rpc)
        node.expected_stderr = ["Warning: " + warning]
        node.start(["-listenonion=1"] + self.tor_args)
        node.wait_for_rpc_connection()
        node.stop()
        assert "Bound to 0.0.0.0:%d" % p2p in self.log_text(node)
        assert warning in self.log_text(node)
        self.check_started_without_onion_service(node, rpc, before)

    def check_regtest_port_free(self):
        self.log.info("regtest, the P2P port plus one free: the onion listener is bound and the Tor control runs")
        p2p, onion = adjacent_ports()
        before = self.tor.count()
        node = self.regtest_node(p2p, allocate_port())
        node.start(["-listenonion=1"] + self.tor_args)
        node.wait_for_rpc_connection()
        wait_until(lambda: self.tor.count() > before, what="Tor control connection")
        node.stop()
        text = self.log_text(node)
        assert "Bound to 127.0.0.1:%d" % onion in text
        assert "Unable to bind" not in text

    def check_explicit_binds_still_fail(self):
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        held = allocate_port()
        holder.bind(("127.0.0.1", held))
        holder.listen(1)
        try:
            # With -listenonion on, a plain -bind would also be the onion target and draw the common-port
            # warning; that is not what this is about.
            for bind, listen_onion in [("127.0.0.1:%d=onion" % held, 1), ("127.0.0.1:%d" % held, 0)]:
                self.log.info("a -bind=%s that cannot be bound ends the start", bind)
                node = self.regtest_node(allocate_port(), allocate_port())
                node.assert_start_raises_init_error(
                    ["-listenonion=%d" % listen_onion, "-bind=%s" % bind] + self.tor_args,
                    "Error: %s\nError: %s\n" % (IN_USE % ("127.0.0.1:%d" % held), LISTEN_FAILED))
        finally:
            holder.close()

    def claim_main_ports(self):
        for port in (MAIN_P2P_PORT, MAIN_RPC_PORT):
            if not claim_port(port):
                raise SkipTest("port %d is held by another test process" % port)
            if not port_is_free(port):
                raise SkipTest("port %d is in use by another program" % port)

    def check_main_network_defaults(self):
        self.claim_main_ports()
        lines = ["connect=0"] + COMMON_OPTIONS
        self.log.info("main network on its default ports with -listenonion=0: the node starts and listens")
        node = self.new_node(lines, chain_dir_name="", rpc_port=MAIN_RPC_PORT)
        node.start(["-listenonion=0"])
        node.wait_for_rpc_connection()
        assert_equal(node.getblockchaininfo()["chain"], "main")
        self.check_accepts(MAIN_P2P_PORT)
        node.stop()
        assert "Bound to 0.0.0.0:%d" % MAIN_P2P_PORT in self.log_text(node)

        self.log.info("main network on its defaults (-listenonion on): a warning, and no onion service")
        before = self.tor.count()
        warning = NO_ONION_SERVICE % ("127.0.0.1:%d" % MAIN_RPC_PORT)
        node.expected_stderr = ["Warning: " + warning]
        node.start(self.tor_args)
        node.wait_for_rpc_connection()
        self.check_accepts(MAIN_P2P_PORT)
        node.stop()
        assert warning in self.log_text(node)
        self.check_started_without_onion_service(node, MAIN_RPC_PORT, before)


if __name__ == "__main__":
    OnionListenerTest().main()
