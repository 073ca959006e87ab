#!/usr/bin/env python3
"""Independent writer of Berkeley DB btree files in the shape a flushed legacy wallet file has: an
outer btree metadata page (page 0), an outer root leaf naming the one subdatabase "main" and its
metadata page (stored big-endian), the subdatabase's metadata page, and its btree of internal and
leaf pages with overflow chains for long items. Every page carries the reset log sequence number
(0, 1). Written from the page layouts (metadata page 512 bytes, page header 26 bytes, item header 3
bytes, overflow item 12 bytes, internal item 12 bytes plus the key), in either byte order.

Variants (argument 2) produce accepted files and files broken in one place each; the records the
reader must find are printed one per line as "key value" in hex ("-" for empty), and an expected
failure as "error: <message>".

Usage: python3 test/models/bdb_pages.py OUT_FILE VARIANT
       python3 test/models/bdb_pages.py --all DIR   (DIR/<variant> and DIR/<variant>.expected)
       python3 test/models/bdb_pages.py --list
"""
import struct
import sys

META_SIZE = 512
HEADER = 26
LEAF, INTERNAL, OVERFLOW, META = 5, 3, 7, 9
MAGIC = 0x053162


class Writer:
    def __init__(self, page_size=4096, swapped=False):
        self.page_size = page_size
        self.swapped = swapped
        self.pages = {}

    def u16(self, v):
        return struct.pack(">H" if self.swapped else "<H", v & 0xFFFF)

    def u32(self, v):
        return struct.pack(">I" if self.swapped else "<I", v & 0xFFFFFFFF)

    def meta(self, pgno, last_page, root, flags=0x20, magic=MAGIC, version=9, page_size=None, encrypt=0, ptype=META,
             lsn=(0, 1)):
        b = self.u32(lsn[0]) + self.u32(lsn[1]) + self.u32(pgno) + self.u32(magic) + self.u32(version)
        b += self.u32(self.page_size if page_size is None else page_size) + bytes([encrypt, ptype, 0, 0])
        b += self.u32(0) + self.u32(last_page) + self.u32(0) * 3 + self.u32(flags) + bytes(20) + bytes(4)
        b += self.u32(0) * 3 + self.u32(root) + bytes(368) + self.u32(0) + bytes(12) + bytes(20) + bytes(16)
        assert len(b) == META_SIZE
        return b

    def header(self, pgno, entries, hf_offset, level, ptype, next_page=0, lsn=(0, 1)):
        return (self.u32(lsn[0]) + self.u32(lsn[1]) + self.u32(pgno) + self.u32(0) + self.u32(next_page)
                + self.u16(entries) + self.u16(hf_offset) + bytes([level, ptype]))

    def items_page(self, pgno, level, ptype, items, offsets=None):
        """Items (already encoded) placed one after the other behind the offset array."""
        pos = HEADER + 2 * len(items)
        body, offs = b"", []
        for item in items:
            offs.append(pos + len(body))
            body += item
        if offsets is not None:
            offs = offsets(offs)
        page = self.header(pgno, len(items), 0, level, ptype) + b"".join(self.u16(o) for o in offs) + body
        assert len(page) <= self.page_size, "items do not fit"
        return page

    def data_item(self, data, deleted=False, itype=1):
        return self.u16(len(data)) + bytes([itype | (0x80 if deleted else 0)]) + data

    def overflow_item(self, first_page, total, deleted=False):
        return self.u16(0) + bytes([3 | (0x80 if deleted else 0), 0]) + self.u32(first_page) + self.u32(total)

    def internal_item(self, child, key=b"", itype=1, deleted=False):
        return self.u16(len(key)) + bytes([itype | (0x80 if deleted else 0), 0]) + self.u32(child) + self.u32(0) + key

    def overflow_page(self, pgno, data, next_page, level=0, ptype=OVERFLOW, hf=None):
        return self.header(pgno, 1, len(data) if hf is None else hf, level, ptype, next_page) + data

    def file(self, last_page=None, truncate=0, extra=0):
        n = max(self.pages) + 1
        out = bytearray(n * self.page_size)
        for pgno, data in self.pages.items():
            out[pgno * self.page_size:pgno * self.page_size + len(data)] = data
        out = bytes(out)
        if truncate:
            out = out[:-truncate]
        return out + bytes(extra)


def build(records, page_size=4096, swapped=False, per_leaf=None, overflow_at=None, deleted=(), tweak=None):
    """A complete file holding the records (a list of (key, value) pairs, written in order).
    per_leaf: pairs per leaf (internal root above the leaves when there are several);
    overflow_at: items longer than this go to overflow chains; deleted: indexes of items to add as
    deleted copies; tweak(w, layout) may change pages before the file is assembled."""
    w = Writer(page_size, swapped)
    per_leaf = per_leaf or max(1, len(records))
    overflow_at = overflow_at or page_size // 4
    leaves = [records[i:i + per_leaf] for i in range(0, len(records), per_leaf)] or [[]]
    multi = len(leaves) > 1
    root = 3
    next_free = 4 if multi else 3
    leaf_pages = []
    for _ in leaves:
        leaf_pages.append(next_free)
        next_free += 1
    if not multi:
        leaf_pages = [3]
    layout = {"leaves": leaf_pages, "root": root, "overflow": []}

    def encode(data):
        nonlocal next_free
        if len(data) <= overflow_at:
            return w.data_item(data)
        chunk = page_size - HEADER
        pieces = [data[i:i + chunk] for i in range(0, len(data), chunk)]
        first = next_free
        numbers = list(range(next_free, next_free + len(pieces)))
        next_free += len(pieces)
        for i, (pgno, piece) in enumerate(zip(numbers, pieces)):
            nxt = numbers[i + 1] if i + 1 < len(numbers) else 0
            w.pages[pgno] = w.overflow_page(pgno, piece, nxt)
            layout["overflow"].append(pgno)
        return w.overflow_item(first, len(data))

    for pgno, leaf in zip(leaf_pages, leaves):
        items = []
        for k, v in leaf:
            items += [encode(k), encode(v)]
        for i in deleted:
            items.append(w.data_item(b"\xde\xad" + bytes([i]), deleted=True))
        w.pages[pgno] = w.items_page(pgno, 1, LEAF, items)
    if multi:
        w.pages[root] = w.items_page(root, 2, INTERNAL, [w.internal_item(p, leaves[i][0][0] if i else b"")
                                                          for i, p in enumerate(leaf_pages)])
    layout["w"] = w
    if tweak:
        tweak(w, layout)
    last = max(max(w.pages), 2)
    w.pages[0] = w.meta(0, last, 1)
    w.pages[1] = w.items_page(1, 1, LEAF, [w.data_item(b"main"), w.data_item(struct.pack(">I", 2))])
    w.pages[2] = w.meta(2, last, root)
    if tweak:
        tweak(w, dict(layout, final=True))
    return w


RECORDS = [(b"\x04name\x05addr1", b"\x08my label"), (b"\x07version", b"\xa1\x6d\x04\x00"),
           (b"\x03key" + bytes(range(33)), bytes(range(200))), (b"", b"\x01"), (b"\x01", b"")]
LONG = [(b"\x02tx" + bytes([0x11] * 32), bytes(i % 251 for i in range(10000))), (b"\x03big", b"x" * 5000)]


def records_text(records):
    seen = {}
    for k, v in records:
        seen.setdefault(k, v)
    return "".join("%s %s\n" % (k.hex() or "-", v.hex() or "-") for k, v in sorted(seen.items()))


def ok(records, **kw):
    return lambda: (build(records, **kw).file(), records_text(records))


def broken(message, tweak=None, records=RECORDS, post=None, **kw):
    def make():
        data = build(records, tweak=tweak, **kw).file()
        if post:
            data = post(data)
        return data, "error: " + message + "\n"
    return make


def set_page(pgno, fn):
    """A tweak that replaces page pgno (after the metadata pages are written) with fn(w)."""
    def tweak(w, layout):
        if layout.get("final"):
            w.pages[pgno] = fn(w, layout)
    return tweak


def patch(offset, data):
    return lambda f: f[:offset] + data + f[offset + len(data):]


def fan_in(depth):
    """Internal pages whose items all name the next page: without a record of visited pages the
    walk grows as 2^depth."""
    def tweak(w, layout):
        if not layout.get("final"):
            return
        pages = list(range(3, 3 + depth))
        for i, pgno in enumerate(pages):
            child = pages[i + 1] if i + 1 < len(pages) else 3 + depth
            w.pages[pgno] = w.items_page(pgno, depth - i + 1, INTERNAL, [w.internal_item(child), w.internal_item(child)])
        leaf = 3 + depth
        w.pages[leaf] = w.items_page(leaf, 1, LEAF, [w.data_item(b"k"), w.data_item(b"v")])
        last = leaf
        w.pages[0] = w.meta(0, last, 1)
        w.pages[2] = w.meta(2, last, 3)
    return tweak


def cyclic_overflow(w, layout):
    if not layout.get("final"):
        return
    w.pages[3] = w.items_page(3, 1, LEAF, [w.data_item(b"k"), w.overflow_item(4, 100)])
    w.pages[4] = w.overflow_page(4, b"", 5)
    w.pages[5] = w.overflow_page(5, b"", 4)
    w.pages[0] = w.meta(0, 5, 1)
    w.pages[2] = w.meta(2, 5, 3)


def duplicate_keys(w, layout):
    if not layout.get("final"):
        return
    # Two leaves under one internal root; children are visited last first, so the second leaf's
    # value of the shared key is the one kept.
    w.pages[3] = w.items_page(3, 2, INTERNAL, [w.internal_item(4), w.internal_item(5, b"k")])
    w.pages[4] = w.items_page(4, 1, LEAF, [w.data_item(b"k"), w.data_item(b"first leaf")])
    w.pages[5] = w.items_page(5, 1, LEAF, [w.data_item(b"k"), w.data_item(b"second leaf"),
                                           w.data_item(b"k2"), w.data_item(b"v2")])
    w.pages[0] = w.meta(0, 5, 1)
    w.pages[2] = w.meta(2, 5, 3)


def leaf_with(items_fn, level=1, ptype=LEAF, offsets=None):
    return set_page(3, lambda w, layout: w.items_page(3, level, ptype, items_fn(w), offsets))


ONE = [(b"k", b"v")]

VARIANTS = {
    "basic": ok(RECORDS),
    "swapped": ok(RECORDS, swapped=True),
    "page512": ok(RECORDS[:2], page_size=512),
    "page65536": ok(RECORDS, page_size=65536),
    "overflow": ok(LONG + RECORDS),
    "overflow_swapped": ok(LONG + RECORDS, swapped=True),
    "two_level": ok([(bytes([i]) * 3, bytes([i]) * 40) for i in range(60)], per_leaf=8),
    "two_level_swapped": ok([(bytes([i]) * 3, bytes([i]) * 40) for i in range(60)], per_leaf=8, swapped=True),
    "deleted": ok(RECORDS[:2], deleted=(0, 1)),
    "size_not_multiple": lambda: (build(RECORDS).file(extra=100), records_text(RECORDS)),
    "duplicate_keys": lambda: (build(ONE, tweak=duplicate_keys).file(),
                               records_text([(b"k", b"second leaf"), (b"k2", b"v2")])),
    "empty": ok([]),
    # The checks of the metadata page, in their order.
    "meta_pgno": broken("Meta page number mismatch", post=patch(8, b"\x01\x00\x00\x00")),
    "not_bdb": broken("Not a BDB file", post=patch(12, b"\x00\x00\x00\x00")),
    "version8": broken("Unsupported BDB data file version number", post=patch(16, b"\x08\x00\x00\x00")),
    "page256": broken("Bad page size", post=patch(20, struct.pack("<I", 256))),
    "page131072": broken("Bad page size", post=patch(20, struct.pack("<I", 131072))),
    "page1536": broken("Bad page size", post=patch(20, struct.pack("<I", 1536))),
    "meta_type": broken("Unexpected page type, should be 9 (BTree Metadata)", post=patch(25, b"\x05")),
    "flags0": broken("Unexpected database flags, should only be 0x20 (subdatabases)", post=patch(48, b"\x00")),
    "last_page": broken("Last page number could not fit in file", post=patch(32, b"\x09\x00\x00\x00")),
    "truncated": broken("Last page number could not fit in file", post=lambda f: f[:-1]),
    "encrypted": broken("BDB builtin encryption is not supported", post=patch(24, b"\x01")),
    "lsn": broken("LSNs are not reset, this database is not completely flushed. Please reopen then close the database "
                  "with a version that has BDB support", post=patch(3 * 4096 + 4, b"\x07")),
    "outer_root_type": broken("Unexpected outer database root page type", post=patch(4096 + 25, bytes([INTERNAL]))),
    "outer_entries": broken("Unexpected number of entries in outer database root page", post=patch(4096 + 20, b"\x03")),
    "subdb_name": broken("Subdatabase has an unexpected name", post=lambda f: f.replace(b"main", b"mine", 1)),
    "subdb_pgno_len": broken("Subdatabase page number has unexpected length", tweak=set_page(
        1, lambda w, l: w.items_page(1, 1, LEAF, [w.data_item(b"main"), w.data_item(b"\x00\x00\x02")]))),
    "subdb_pgno_big": broken("Page number is greater than database last page", tweak=set_page(
        1, lambda w, l: w.items_page(1, 1, LEAF, [w.data_item(b"main"), w.data_item(b"\x00\x00\x01\x00")]))),
    "inner_page_size": broken("Unexpected page size", post=patch(2 * 4096 + 20, struct.pack("<I", 8192))),
    "inner_last_page": broken("Subdatabase last page is greater than database last page",
                              post=patch(2 * 4096 + 32, b"\x09")),
    "inner_encrypted": broken("BDB builtin encryption is not supported", post=patch(2 * 4096 + 24, b"\x01")),
    "inner_flags": broken("Unexpected database flags, should only be 0x20 (subdatabases)",
                          post=patch(2 * 4096 + 48, b"\x00")),
    # The btree pages.
    "page_pgno": broken("Page number mismatch", post=patch(3 * 4096 + 8, b"\x04")),
    "leaf_level0": broken("Bad btree level", post=patch(3 * 4096 + 24, b"\x00")),
    "overflow_level1": broken("Bad btree level", records=LONG, post=patch(4 * 4096 + 24, b"\x01")),
    "unexpected_level": broken("BTree page has an unexpected level", per_leaf=1, records=RECORDS[:2],
                               post=patch(4 * 4096 + 24, b"\x02")),
    "leaf_level2": broken("BTree Leaf page is not at level 1", post=patch(3 * 4096 + 24, b"\x02")),
    "odd": broken("Records page has odd number of records", tweak=leaf_with(
        lambda w: [w.data_item(b"k"), w.data_item(b"v"), w.data_item(b"x", deleted=True)])),
    "overflow_impossible": broken("Overflow record has an impossible length", tweak=leaf_with(
        lambda w: [w.data_item(b"k"), w.overflow_item(0, 4 * 4096 + 1)])),
    "overflow_page_type": broken("Bad overflow record page type", tweak=leaf_with(
        lambda w: [w.data_item(b"k"), w.overflow_item(1, 100)])),
    "overflow_larger": broken("Overflow record data is larger than stated size", records=LONG,
                              post=patch(4096 * 6 + 22, struct.pack("<H", 4070))),
    "page_type": broken("Unexpected page type", post=patch(3 * 4096 + 25, b"\x02")),
    "data_pos": broken("Data record position not in page", tweak=leaf_with(
        lambda w: [w.data_item(b"k"), w.data_item(b"v")], offsets=lambda o: [o[0], 27])),
    "record_type": broken("Unknown record type in records page", tweak=leaf_with(
        lambda w: [w.data_item(b"k"), w.data_item(b"v", itype=2)])),
    "internal_pos": broken("Internal record position not in page", per_leaf=1, records=RECORDS[:2], tweak=set_page(
        3, lambda w, l: w.items_page(3, 2, INTERNAL, [w.internal_item(4), w.internal_item(5)],
                                     offsets=lambda o: [o[0], 20]))),
    "internal_type": broken("Unknown record type in internal page", per_leaf=1, records=RECORDS[:2], tweak=set_page(
        3, lambda w, l: w.items_page(3, 2, INTERNAL, [w.internal_item(4), w.internal_item(5, itype=3)]))),
    "end_of_file": broken("AutoFile::read: end of file", tweak=leaf_with(
        lambda w: [w.data_item(b"k"), w.data_item(b"v")], offsets=lambda o: [o[0], 65535])),
    "aliased_items": broken("Page items do not fit in the page", tweak=leaf_with(
        lambda w: [w.data_item(b"k"), w.data_item(b"v" * 3000)], offsets=lambda o: [o[1]] * 2 + [o[1]] * 0)),
    # Damaged links that must end in bounded time.
    "fan_in": broken("BTree page is reached more than once", records=ONE, tweak=fan_in(40)),
    "cyclic_overflow": broken("Overflow record page is reached more than once", records=ONE, tweak=cyclic_overflow),
}


def main():
    if len(sys.argv) < 2:
        # Run alone: show what each variant expects (the unit test writes and reads the files).
        for name, make in VARIANTS.items():
            data, expected = make()
            print("# %-20s %7d bytes  %s" % (name, len(data), expected.splitlines()[0][:60] if expected else "(no records)"))
        return
    if sys.argv[1] == "--big":
        # A file of about the given MiB of "tx"-sized records in 64 KiB pages (for the benchmark).
        n = int(sys.argv[3]) * (1 << 20) // 300
        records = [(b"\x02tx" + i.to_bytes(4, "big") + bytes(28), bytes([i % 251]) * 250) for i in range(n)]
        with open(sys.argv[2], "wb") as f:
            f.write(build(records, page_size=65536, per_leaf=200).file())
        return
    if sys.argv[1:] == ["--list"]:
        print("\n".join(VARIANTS))
        return
    if sys.argv[1] == "--all":
        for name, make in VARIANTS.items():
            data, expected = make()
            with open("%s/%s" % (sys.argv[2], name), "wb") as f:
                f.write(data)
            with open("%s/%s.expected" % (sys.argv[2], name), "w") as f:
                f.write(expected)
        print("\n".join(VARIANTS))
        return
    out, variant = sys.argv[1], sys.argv[2]
    data, expected = VARIANTS[variant]()
    with open(out, "wb") as f:
        f.write(data)
    sys.stdout.write(expected)


if __name__ == "__main__":
    main()
