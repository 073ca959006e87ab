"""A minimal X11 client over the display's Unix socket, in the Python standard library: it asks for
the content of a selection (PRIMARY, CLIPBOARD) as any other program would, the way a middle-click
paste does. Only the requests this needs are spoken: connection set-up, InternAtom, CreateWindow,
GetSelectionOwner, ConvertSelection and GetProperty (core protocol, little-endian)."""

import os
import socket
import struct
import time

CURRENT_TIME = 0
NONE = 0
SELECTION_NOTIFY = 31


class X11Error(Exception):
    pass


def _pad(n):
    return (4 - n % 4) % 4


class Display:
    def __init__(self, display=None, timeout=10):
        display = display or os.environ["DISPLAY"]
        number = display.split(":", 1)[1].split(".", 1)[0]
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect("/tmp/.X11-unix/X%s" % number)
        self.sequence = 0
        self.events = []
        # No authorisation data: the test's X server is started without an authority file.
        self.sock.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
        head = self._read(8)
        status, extra_words = head[0], struct.unpack_from("<H", head, 6)[0]
        body = self._read(extra_words * 4)
        if status != 1:
            raise X11Error("the X server refused the connection: %r" % body)
        self.id_base, self.id_mask = struct.unpack_from("<II", body, 4)
        vendor_len, = struct.unpack_from("<H", body, 16)
        screens, formats = body[20], body[21]
        offset = 32 + vendor_len + _pad(vendor_len) + 8 * formats
        assert screens >= 1
        self.root, = struct.unpack_from("<I", body, offset)
        self.next_id = 0

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise X11Error("the X server closed the connection")
            data += chunk
        return data

    def _request(self, data):
        assert len(data) % 4 == 0
        self.sequence = (self.sequence + 1) & 0xFFFF
        self.sock.sendall(data)
        return self.sequence

    def _packet(self):
        """The next packet: (kind, bytes) with kind "reply", "error" or "event"."""
        head = self._read(32)
        if head[0] == 0:
            return "error", head
        if head[0] == 1:
            extra, = struct.unpack_from("<I", head, 4)
            return "reply", head + self._read(extra * 4)
        return "event", head

    def _reply(self, sequence):
        while True:
            kind, data = self._packet()
            if kind == "event":
                self.events.append(data)
                continue
            if struct.unpack_from("<H", data, 2)[0] != sequence:
                continue
            if kind == "error":
                raise X11Error("X error %d on request %d" % (data[1], sequence))
            return data

    def new_id(self):
        self.next_id += 1
        return self.id_base | (self.next_id & self.id_mask)

    def intern_atom(self, name):
        raw = name.encode()
        seq = self._request(struct.pack("<BBHHxx", 16, 0, 2 + (len(raw) + _pad(len(raw))) // 4, len(raw)) +
                            raw + b"\0" * _pad(len(raw)))
        return struct.unpack_from("<I", self._reply(seq), 8)[0]

    def create_window(self):
        wid = self.new_id()
        self._request(struct.pack("<BBHIIhhHHHHII", 1, 0, 8, wid, self.root, 0, 0, 1, 1, 0, 1, 0, 0))
        return wid

    def selection_owner(self, selection):
        seq = self._request(struct.pack("<BxHI", 23, 2, selection))
        return struct.unpack_from("<I", self._reply(seq), 8)[0]

    def get_property(self, window, prop):
        seq = self._request(struct.pack("<BBHIIIII", 20, 1, 6, window, prop, 0, 0, 1 << 20))
        data = self._reply(seq)
        fmt = data[1]
        length, = struct.unpack_from("<I", data, 16)
        return data[32:32 + length * (fmt // 8)]

    def convert_selection(self, requestor, selection, target, prop, timeout=10):
        """The selection's content in the target's form, or None when the owner refuses it."""
        self._request(struct.pack("<BxHIIIII", 24, 6, requestor, selection, target, prop, CURRENT_TIME))
        deadline = time.time() + timeout
        while time.time() < deadline:
            for event in self.events:
                if event[0] & 0x7F == SELECTION_NOTIFY:
                    self.events.remove(event)
                    got, = struct.unpack_from("<I", event, 20)
                    return None if got == NONE else self.get_property(requestor, prop)
            kind, data = self._packet()
            if kind == "event":
                self.events.append(data)
        raise X11Error("no answer from the selection owner")


def read_selection(name="PRIMARY", display=None):
    """(owner window id, bytes) of the selection as UTF-8 text: (0, None) when nobody owns it, and
    (owner, None) when its owner refuses to hand it out."""
    with Display(display) as d:
        selection = d.intern_atom(name)
        owner = d.selection_owner(selection)
        if owner == NONE:
            return owner, None
        window = d.create_window()
        return owner, d.convert_selection(window, selection, d.intern_atom("UTF8_STRING"),
                                          d.intern_atom("VESSARO_TEST_SELECTION"))
