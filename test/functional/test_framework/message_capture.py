"""Reads the files the node writes with -capturemessages, independently of the node's code.

Directory: <datadir>/<chain>/message_capture/<address and port with ':' replaced by '_'>/ holding
msgs_sent.dat and msgs_recv.dat. Each file is a plain sequence of records: 8-byte little-endian
signed microseconds since the epoch, the 12-byte zero-padded message type, the 4-byte little-endian
payload length, then the payload."""
import os
import struct


def capture_dir_name(address, port):
    """The directory name of a peer: IPv6 addresses in brackets, every ':' replaced by '_'."""
    text = "[%s]:%d" % (address, port) if ":" in address else "%s:%d" % (address, port)
    return text.replace(":", "_")


def read_capture_file(path):
    """The records of one capture file as (time_us, msgtype, payload) tuples; raises on a cut record."""
    records = []
    with open(path, "rb") as f:
        data = f.read()
    pos = 0
    while pos < len(data):
        if pos + 24 > len(data):
            raise ValueError("record header cut short at byte %d" % pos)
        time_us, = struct.unpack_from("<q", data, pos)
        raw_type = data[pos + 8:pos + 20]
        length, = struct.unpack_from("<I", data, pos + 20)
        msgtype = raw_type.rstrip(b"\0")
        if b"\0" in msgtype:
            raise ValueError("message type with an inner zero byte at byte %d" % pos)
        if pos + 24 + length > len(data):
            raise ValueError("payload cut short at byte %d" % pos)
        records.append((time_us, msgtype.decode("ascii"), data[pos + 24:pos + 24 + length]))
        pos += 24 + length
    return records


def read_peer_capture(net_datadir, address, port):
    """Both files of one peer: (sent records, received records); a missing file gives no records."""
    base = os.path.join(net_datadir, "message_capture", capture_dir_name(address, port))
    out = []
    for name in ("msgs_sent.dat", "msgs_recv.dat"):
        path = os.path.join(base, name)
        out.append(read_capture_file(path) if os.path.exists(path) else [])
    return tuple(out)
