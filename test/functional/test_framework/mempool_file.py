"""Pool files ("mempool.dat") written from the file layout, for tests that hand a node records of their choosing."""

import struct

from .messages import ser_compact_size


def pool_file(records):
    """A version-1 pool file of (transaction, entry time) or (transaction, entry time, fee delta) records, with an
    empty delta map and an empty unbroadcast set."""
    data = struct.pack("<QQ", 1, len(records))
    for record in records:
        tx, time, delta = record if len(record) == 3 else (*record, 0)
        data += tx.serialize() + struct.pack("<qq", time, delta)
    return data + ser_compact_size(0) + ser_compact_size(0)


def load_summary(succeeded, failed):
    """The start of the line a pool-file load ends with, for a load that found nothing expired or already there."""
    return "Imported mempool transactions from file: %d succeeded, %d failed, 0 expired, 0 already there" % (succeeded, failed)
