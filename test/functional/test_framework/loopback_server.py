"""A TCP server on a framework port of the loopback address, the base of the fakes of outside services
(control ports, bridges) that tests point the node at."""

import socket
import threading

from . import util


class LoopbackServer:
    """Accepts connections on 127.0.0.1:port and hands each to handle(conn): on the accepting thread, one
    connection at a time, or on a thread of its own when threaded. Subclasses set up their state before
    calling this constructor, which starts accepting at once."""

    def __init__(self, threaded, backlog=8):
        self.port = util.allocate_port()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", self.port))
        self.listener.listen(backlog)
        self._threaded = threaded
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            if self._threaded:
                threading.Thread(target=self.handle, args=(conn,), daemon=True).start()
            else:
                self.handle(conn)

    def handle(self, conn):
        raise NotImplementedError

    def close(self):
        """Stops accepting; connections already handed over stay open."""
        self.listener.close()
