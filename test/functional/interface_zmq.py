#!/usr/bin/env python3
"""ZMQ publishers on a real daemon: the configured notifiers are listed by getzmqnotifications in
creation order with their addresses and high-water marks, their sockets accept a subscriber, and a node
without publisher options lists none."""

import zmq

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import allocate_port, assert_equal


class ZmqInterfaceTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.wait_for_rpc = True

    def skip_test_if_missing_module(self):
        self.skip_unless_built("ZMQ")

    def setup_network(self):
        self.add_nodes(self.num_nodes)

    def run_test(self):
        self.skip_if_no_node_binary()
        node = self.nodes[0]
        port = allocate_port()
        address = "tcp://127.0.0.1:%d" % port
        node.start(["-zmqpubhashblock=%s" % address, "-zmqpubsequence=%s" % address,
                    "-zmqpubrawtxhwm=5", "-zmqpubrawtx=%s" % address])
        node.wait_for_rpc_connection()
        # Creation follows the fixed table order, whatever the order of the options.
        assert_equal(node.getzmqnotifications(), [
            {"type": "pubhashblock", "address": address, "hwm": 1000},
            {"type": "pubrawtx", "address": address, "hwm": 5},
            {"type": "pubsequence", "address": address, "hwm": 1000},
        ])
        context = zmq.Context()
        try:
            socket = context.socket(zmq.SUB)
            socket.setsockopt(zmq.LINGER, 0)
            socket.setsockopt(zmq.SUBSCRIBE, b"")
            socket.connect(address)
            socket.close()
        finally:
            context.term()
        node.stop()

        node.start([])
        node.wait_for_rpc_connection()
        assert_equal(node.getzmqnotifications(), [])
        node.stop()


if __name__ == "__main__":
    ZmqInterfaceTest().main()
