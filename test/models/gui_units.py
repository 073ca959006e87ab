#!/usr/bin/env python3
"""Independent model of the GUI's display units, written from their description: the seven units
(four decimal, three tonal in base 16), the amount formatter (thin-space digit groups, right
justification, trailing-zero removal and private-use glyphs of the tonal units), the amount parser,
the payment recipient record's serialised form and the bech32m checksum of the example addresses.

Prints the table rows that src/qt/test/vessarounits_vectors.h pins and the values that
src/qt/test/paymenturi_tests.cpp and src/qt/test/validator_tests.cpp pin.

Usage: python3 test/models/gui_units.py
"""
import random
import struct
import sys

sys.path.insert(0, __import__("os").path.dirname(__file__))
from bech32 import CHARSET, polymod  # noqa: E402

THIN = "\u2009"
MAX_MONEY = 21_000_000 * 100_000_000

# name: (factor, decimals, tonal)
UNITS = {
    "VSR": (100_000_000, 8, False),
    "mVSR": (100_000, 5, False),
    "uVSR": (100, 2, False),
    "QNT": (1, 0, False),
    "bTQV": (2**32, 8, True),
    "sTQV": (2**24, 6, True),
    "TQV": (2**16, 4, True),
}
GROUPINGS = ["GROUP_NONE", "GROUP_OVER_FOUR", "GROUP_OVER_THREE"]
AMOUNTS = [0, 1, 65_535, 65_536, 98_304, 99_999_999, 100_000_000, 150_000_000, -150_000_000, 1_679_360,
           2**32, 2**32 + 1, MAX_MONEY]


def to_glyphs(text):
    out = []
    for c in text:
        if c == "9":
            out.append(chr(0xE8E9))
        elif c in "abcdef":
            out.append(chr(0xE8EA + "abcdef".index(c)))
        elif c in "ABCDEF":
            out.append(chr(0xE8EA + "ABCDEF".index(c)))
        else:
            out.append(c)
    return "".join(out)


def from_glyphs(text):
    out = []
    for c in text:
        o = ord(c)
        if c == "9":
            out.append("a")
        elif 0xE8E0 <= o <= 0xE8EF:
            out.append("0123456789abcdef"[o - 0xE8E0])
        elif 0xE9D0 <= o <= 0xE9DF:
            out.append("0123456789ABCDEF"[o - 0xE9D0])
        else:
            out.append(c)
    return "".join(out)


def format_amount(unit, n, plus, grouping, justify):
    factor, decimals, tonal = UNITS[unit]
    q, r = divmod(abs(n), factor)
    whole = format(q, "x" if tonal else "d")
    if justify:
        max_digits = 13 if tonal else 16
        whole = whole.rjust(max_digits - decimals)
    frac = format(r, "x" if tonal else "d").rjust(decimals, "0") if decimals else ""
    if tonal:
        frac = frac.rstrip("0")
        whole, frac = to_glyphs(whole), to_glyphs(frac)
    else:
        length = len(whole)
        if (grouping == 2 and length > 3) or (grouping == 1 and length > 4):
            chars = list(whole)
            for pos in range(length - 3, 0, -3):
                chars.insert(pos, THIN)
            whole = "".join(chars)
    if n < 0:
        whole = "-" + whole
    elif n > 0 and plus:
        whole = "+" + whole
    return whole + ("." + frac if frac else "")


def to_longlong(text, base):
    """A signed 64-bit integer of the digit text in the base (optional sign), or None."""
    digits = "0123456789abcdef"[:base]
    body = text[1:] if text[:1] in "+-" else text
    if not body or any(c.lower() not in digits for c in body):
        return None
    value = int(text, base)
    return value if -2**63 <= value < 2**63 else None


def parse_amount(unit, text):
    """(ok, amount) of the parser: the amount written to its output, 0 when the conversion fails,
    None when it stops before converting."""
    factor, decimals, tonal = UNITS[unit]
    if not text:
        return (False, None)
    cleaned = text.replace(" ", "").replace(THIN, "")
    parts = cleaned.split(".")
    if len(parts) > 2:
        return (False, None)
    whole, frac = parts[0], parts[1] if len(parts) > 1 else ""
    if len(frac) > decimals:
        return (False, None)
    s = whole + frac.ljust(decimals, "0")
    if tonal:
        if len(s) > 15:
            return (False, None)
        s = from_glyphs(s)
    elif len(s) > 18:
        return (False, None)
    value = to_longlong(s, 16 if tonal else 10)
    return (value is not None, value if value is not None else 0)


def cpp_text(text):
    if text and not text.strip(" "):
        # a literal of blanks alone, escaped so that it never reads as two adjacent literals
        return 'u"' + "\\u0020" * len(text) + '"'
    out = []
    for c in text:
        if ord(c) < 0x80 and c not in '"\\':
            out.append(c)
        elif c in '"\\':
            out.append("\\" + c)
        else:
            out.append("\\u%04X" % ord(c))
    return 'u"' + "".join(out) + '"'


PARSE_CASES = [
    ("VSR", "1.5"), ("VSR", "1 234.5"), ("VSR", "1" + THIN + "234.5"), ("VSR", "1.123456789"), ("VSR", "1.2.3"),
    ("VSR", ""), ("VSR", "12345678901"), ("VSR", "1234567890"), ("VSR", "-1"), ("VSR", ".5"), ("VSR", " "),
    ("VSR", "1,5"), ("VSR", "abc"), ("QNT", "5."), ("QNT", " "), ("mVSR", "1" + THIN + "500.00000"),
    ("TQV", "1"), ("TQV", "9"), ("TQV", chr(0xE8E9)), ("TQV", "a"), ("TQV", "A"), ("TQV", "1" + chr(0xE8EA)),
    ("TQV", "".join(chr(c) for c in range(0xE9DA, 0xE9E0))),
    ("TQV", "".join(chr(c) for c in range(0xE9D0, 0xE9DA))),
    ("TQV", "1.8"), ("TQV", "1.12345"), ("TQV", "g"), ("TQV", "12345678901"), ("TQV", "1234567890a"),
    ("TQV", "7fffffffff"), ("TQV", "123456789012"), ("bTQV", "1234567"), ("bTQV", "12345678"), ("sTQV", "1.5"),
]


def recipient_bytes():
    def string(b):
        assert len(b) < 253
        return bytes([len(b)]) + b
    return (struct.pack("<i", 1) + string("kvrt1qtestaddress".encode()) + string("Gr\u00fc\u00dfe \u2603".encode())
            + struct.pack("<q", 150_000_000) + string("Thanks".encode()) + string(b"\x00\x01\xff")
            + string("Shop".encode()))


def bech32m_valid(address):
    hrp, data = address.rsplit("1", 1)
    values = [ord(c) >> 5 for c in hrp] + [0] + [ord(c) & 31 for c in hrp] + [CHARSET.index(c) for c in data]
    return polymod(values) == 0x2bc830a3


EXAMPLES = [
    "kv1p35yvjel7srp783ztf8v6jdra7dhfzk5jaun8xz2qp6ws7z80n4tq2jku9f",
    "zk1p35yvjel7srp783ztf8v6jdra7dhfzk5jaun8xz2qp6ws7z80n4tqa6qnlg",
    "kvrt1p35yvjel7srp783ztf8v6jdra7dhfzk5jaun8xz2qp6ws7z80n4tqsr2427",
]


def main():
    print("# format table: unit, amount, plus sign, grouping, justify, text")
    for unit in UNITS:
        for n in AMOUNTS:
            for plus in (False, True):
                for g, gname in enumerate(GROUPINGS):
                    for justify in (False, True):
                        text = format_amount(unit, n, plus, g, justify)
                        print("{Unit::%s, %d, %s, %s, %s, %s}," % (unit, n, str(plus).lower(), gname,
                                                                   str(justify).lower(), cpp_text(text)))
    print("# parse table: unit, text, ok, amount")
    for unit, text in PARSE_CASES:
        ok, value = parse_amount(unit, text)
        # std::nullopt: the parser stops before converting and leaves its output alone
        print("{Unit::%s, %s, %s, %s}," % (unit, cpp_text(text), str(ok).lower(),
                                           "std::nullopt" if value is None else str(value)))
    print("# payment recipient record")
    print(recipient_bytes().hex())
    print("# example addresses: none has a valid bech32m checksum")
    for address in EXAMPLES:
        assert not bech32m_valid(address), address
        # the same data part with its checksum made valid shows the check itself works
        hrp, data = address.rsplit("1", 1)
        body = [CHARSET.index(c) for c in data[:-6]]
        values = [ord(c) >> 5 for c in hrp] + [0] + [ord(c) & 31 for c in hrp] + body
        mod = polymod(values + [0] * 6) ^ 0x2bc830a3
        fixed = hrp + "1" + data[:-6] + "".join(CHARSET[(mod >> 5 * (5 - i)) & 31] for i in range(6))
        assert bech32m_valid(fixed)
        print(address)
    random.seed(1)


if __name__ == "__main__":
    main()
