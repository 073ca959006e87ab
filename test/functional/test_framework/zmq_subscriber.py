"""A ZMQ subscriber for functional tests, checking every message's sequence number.

Each notifier of the node keeps one counter for all the topics it publishes: the wallet notifiers
publish "-mempool" and "-block" topics ("hashwallettx-mempool", "hashwallettx-block") that share
their notifier's counter. The subscriber therefore counts per notifier, named by the topic up to
its first dash."""

import struct

import zmq
import zmq.utils.monitor

from .util import assert_equal


def notifier_of(topic):
    """The notifier that publishes the topic: "rawwallettx-block" comes from "rawwallettx"."""
    return topic.partition("-")[0]


class Subscriber:
    """A SUB socket subscribed to everything, connected before the node binds so no message is missed."""

    def __init__(self, context, address):
        self.socket = context.socket(zmq.SUB)
        self.socket.setsockopt(zmq.LINGER, 0)
        self.socket.setsockopt(zmq.RCVTIMEO, 60_000)
        self.socket.setsockopt(zmq.SUBSCRIBE, b"")
        self.monitor = self.socket.get_monitor_socket(zmq.EVENT_HANDSHAKE_SUCCEEDED)
        self.monitor.setsockopt(zmq.RCVTIMEO, 60_000)
        self.socket.connect(address)
        self.counters = {}

    def wait_handshake(self):
        event = zmq.utils.monitor.recv_monitor_message(self.monitor)
        assert_equal(event["event"], zmq.EVENT_HANDSHAKE_SUCCEEDED)

    def receive(self, count):
        """The next messages as (topic, body); every notifier's counter runs on from 0 without a gap."""
        out = []
        for _ in range(count):
            frames = self.socket.recv_multipart()
            assert_equal(len(frames), 3)
            topic, body, counter = frames[0].decode(), frames[1], frames[2]
            assert_equal(len(counter), 4)
            notifier = notifier_of(topic)
            expected = self.counters.get(notifier, 0)
            assert_equal(struct.unpack("<I", counter)[0], expected)
            self.counters[notifier] = expected + 1
            out.append((topic, body))
        return out

    def close(self):
        self.socket.disable_monitor()
        self.monitor.close()
        self.socket.close()
