"""Writes records into a stopped node's LevelDB database the way LevelDB's own write-ahead log holds them,
so that the database takes them in when it is next opened: one write batch in a log file numbered above
every file the database has. Written from LevelDB's documented formats (doc/log_format.md, the write
batch layout of db/write_batch.cc): 32 KiB blocks of records, each with a masked CRC-32C of its type and
data, a 16-bit length and a type (1: the whole record)."""

import pathlib
import struct

_CRC32C_TABLE = []
for _n in range(256):
    _c = _n
    for _ in range(8):
        _c = (_c >> 1) ^ 0x82F63B78 if _c & 1 else _c >> 1
    _CRC32C_TABLE.append(_c)


def crc32c(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc = _CRC32C_TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc ^ 0xFFFFFFFF


# The check value of CRC-32C (RFC 3720, appendix B.4).
assert crc32c(b"123456789") == 0xE3069283


def _masked(crc):
    return ((((crc >> 15) | (crc << 17)) & 0xFFFFFFFF) + 0xA282EAD8) & 0xFFFFFFFF


def _varint32(n):
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def write_batch(db_dir, puts, sequence=1 << 48, log_number=999_999):
    """Adds a log file to the database directory holding one batch that stores each (key, value) pair.
    The sequence number lies above any a test's database reaches, so the records are the newest."""
    batch = struct.pack("<QI", sequence, len(puts))
    for key, value in puts:
        batch += b"\x01" + _varint32(len(key)) + key + _varint32(len(value)) + value
    # One record of type FULL fits when the batch is smaller than a block less its header.
    assert len(batch) <= 32768 - 7
    record_type = 1
    header = struct.pack("<IHB", _masked(crc32c(bytes([record_type]) + batch)), len(batch), record_type)
    (pathlib.Path(db_dir) / ("%06d.log" % log_number)).write_bytes(header + batch)
