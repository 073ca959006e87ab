#!/usr/bin/env python3
"""Independent model of codex32 seed shares (BIP 93), standard library only: the short and long
checksums over GF(32), parsing with its error codes, building a share from its parts, and share
derivation by Lagrange interpolation.

The lengths follow BIP 93: the short checksum covers data parts of 45 to 93 characters, the long
one 96 to 124; 94 and 95 are never valid.

Prints the values that src/test/script/codex32_tests.cpp pins: the fields and seeds of the BIP 93
vectors, the shares derived from them, the strings written for 45, 46 and 47 seed bytes, the strings
of the parse-error table (those with a valid checksum built here) with their errors, and the
checksum targets.

Usage: python3 test/models/codex32.py
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bech32 import CHARSET, convertbits, gf32_mul, hrp_expand  # noqa: E402

SHORT_GEN = [25, 27, 17, 8, 0, 25, 25, 25, 31, 27, 24, 16, 16]
LONG_GEN = [15, 10, 25, 26, 9, 25, 21, 6, 23, 21, 6, 5, 22, 4, 23]
SHORT_TARGET = [CHARSET.find(c) for c in "secretshare32"]
LONG_TARGET = [CHARSET.find(c) for c in "secretshare32ex"]

ERRORS = ["OK", "BAD_CHECKSUM", "BECH32_DECODE_FAILURE", "HRP_NOT_MS", "SEED_ID_LENGTH", "SEED_ID_CHARACTER",
          "INVALID_LENGTH", "INVALID_THRESHOLD", "INVALID_SHARE_INDEX", "TOO_FEW_SHARES", "DUPLICATE_SHARE_INDEX",
          "THRESHOLD_MISMATCH", "SEED_ID_MISMATCH", "LENGTH_MISMATCH"]


def residue(values, gen):
    """The remainder of the values (as a polynomial over GF(32), the first value highest) modulo
    the code's generator, starting from the state 0..01."""
    r = [0] * (len(gen) - 1) + [1]
    for v in values:
        a = r[0]
        r = r[1:] + [v]
        if a:
            r = [x ^ gf32_mul(g, a) for x, g in zip(r, gen)]
    return r


def checksum(hrp, data):
    gen, target = (LONG_GEN, LONG_TARGET) if len(data) > 80 else (SHORT_GEN, SHORT_TARGET)
    r = residue(hrp_expand(hrp) + data + [0] * len(gen), gen)
    return [x ^ t for x, t in zip(r, target)]


def to_string(hrp, data):
    return hrp + "1" + "".join(CHARSET[v] for v in data + checksum(hrp, data))


def parse(text):
    """(error name, data without checksum)."""
    if len(text) > 127:
        return "INVALID_LENGTH", []
    lower, upper = text.lower(), text.upper()
    pos = text.rfind("1")
    if (text != lower and text != upper) or any(ord(c) < 33 or ord(c) > 126 for c in text) or pos < 1 \
            or pos + 6 >= len(text) or any(c not in CHARSET for c in lower[pos + 1:]):
        return "BECH32_DECODE_FAILURE", []
    hrp, values = lower[:pos], [CHARSET.find(c) for c in lower[pos + 1:]]
    if hrp != "ms":
        return "HRP_NOT_MS", []
    n = len(values)
    if 45 <= n <= 93:
        if (5 * n - 95) % 8 > 4:
            return "INVALID_LENGTH", []
        if residue(hrp_expand(hrp) + values, SHORT_GEN) != SHORT_TARGET:
            return "BAD_CHECKSUM", []
        data = values[:-13]
    elif 96 <= n <= 124:
        if (5 * n - 105) % 8 > 4:
            return "INVALID_LENGTH", []
        if residue(hrp_expand(hrp) + values, LONG_GEN) != LONG_TARGET:
            return "BAD_CHECKSUM", []
        data = values[:-15]
    else:
        return "INVALID_LENGTH", []
    threshold = CHARSET[data[0]]
    if threshold == "0":
        if data[5] != CHARSET.find("s"):
            return "INVALID_SHARE_INDEX", data
    elif not "2" <= threshold <= "9":
        return "INVALID_THRESHOLD", data
    return "OK", data


def from_parts(k, ident, index, seed):
    return [CHARSET.find(str(k))] + [CHARSET.find(c) for c in ident.lower()] + [CHARSET.find(index.lower())] \
        + convertbits(seed, 8, 5, True)


def seed_of(data):
    payload = data[6:]
    return bytes(convertbits(payload, 5, 8, True)[:len(payload) * 5 // 8])


def gf32_div(x, y):
    assert y
    for q in range(32):
        if gf32_mul(q, y) == x:
            return q


def interpolate(shares, target):
    """The share at index `target` of the polynomial through the shares (lists of data values)."""
    t = CHARSET.find(target)
    xs = [s[5] for s in shares]
    out = [0] * len(shares[0])
    for i, share in enumerate(shares):
        num = den = 1
        for j, x in enumerate(xs):
            if j != i:
                num = gf32_mul(num, t ^ x)
                den = gf32_mul(den, xs[i] ^ x)
        c = gf32_div(num, den)
        out = [o ^ gf32_mul(c, v) for o, v in zip(out, share)]
    return out


def test_payload(size):
    return bytes((i * 37 + 11) & 255 for i in range(size))


BIP93_VECTORS = [
    "ms10testsxxxxxxxxxxxxxxxxxxxxxxxxxx4nzvca9cmczlw",
    "MS12NAMEA320ZYXWVUTSRQPNMLKJHGFEDCAXRPP870HKKQRM",
    "MS12NAMECACDEFGHJKLMNPQRSTUVWXYZ023FTR2GDZMPY6PN",
    "MS12NAMES6XQGUZTTXKEQNJSJZV4JV3NZ5K3KWGSPHUH6EVW",
    "ms13cashsllhdmn9m42vcsamx24zrxgs3qqjzqud4m0d6nln",
    "ms13casha320zyxwvutsrqpnmlkjhgfedca2a8d0zehn8a0t",
    "ms13cashcacdefghjklmnpqrstuvwxyz023949xq35my48dr",
    "ms13cashd0wsedstcdcts64cd7wvy4m90lm28w4ffupqs7rm",
    "ms13casheekgpemxzshcrmqhaydlp6yhms3ws7320xyxsar9",
    "ms13cashf8jh6sdrkpyrsp5ut94pj8ktehhw2hfvyrj48704",
    "ms10leetsllhdmn9m42vcsamx24zrxgs3qrl7ahwvhw4fnzrhve25gvezzyqqtum9pgv99ycma",
    "MS100C8VSM32ZXFGUHPCHTLUPZRY9X8GF2TVDW0S3JN54KHCE6MUA7LQPZYGSFJD6AN074RXVCEMLH8WU3TK925ACDEFGHJKLMNPQRST"
    "UVWXY06FHPV80UNDVARHRAK",
]

def with_checksum(n, hrp="ms", head="2cashx", fill="r", long=None):
    """A string of n data characters: the head, the fill character repeated, then a valid checksum
    of the short code (or of the long one, by default for n above 93) under the given hrp."""
    long = n > 93 if long is None else long
    gen, target = (LONG_GEN, LONG_TARGET) if long else (SHORT_GEN, SHORT_TARGET)
    data = [CHARSET.find(x) for x in head] + [CHARSET.find(fill)] * (n - len(head) - len(gen))
    r = residue(hrp_expand(hrp) + data + [0] * len(gen), gen)
    return hrp + "1" + "".join(CHARSET[v] for v in data + [x ^ t for x, t in zip(r, target)])


VECTOR0 = BIP93_VECTORS[0]
PARSE_CASES = [
    with_checksum(44),                  # one short of a 16-byte seed
    with_checksum(92),                  # 5 padding bits
    with_checksum(94, long=False),      # fits neither code
    with_checksum(95, long=False),
    with_checksum(96),                  # 7 padding bits
    with_checksum(125),                 # 128 characters
    "q" * 200,
    VECTOR0[:-1] + "W",                 # mixed case
    VECTOR0[:-1] + "b",                 # not in the alphabet
    VECTOR0[:-1] + " ",
    "ms" + VECTOR0[3:],                 # no separator
    "1ms" + VECTOR0[3:],
    "ms1qqqqq",
    "",
    with_checksum(45, hrp="mt", head="0tests", fill="x"),
    "m1" + VECTOR0[3:],
    VECTOR0[:-1] + "q",                 # a changed character
    VECTOR0[:34] + "y" + VECTOR0[35:],
    BIP93_VECTORS[10][:-1] + "q",
    BIP93_VECTORS[11][:-1] + "Q",
    with_checksum(45, head="atests", fill="x"),  # a letter as threshold
    with_checksum(45, head="0testa", fill="x"),  # threshold 0 with a share index other than s
]


def main():
    print("# BIP 93 vectors: k, id, index, seed")
    parsed = []
    for text in BIP93_VECTORS:
        error, data = parse(text)
        assert error == "OK", text
        assert to_string("ms", data) == text.lower(), text
        parsed.append(data)
        ident = "".join(CHARSET[v] for v in data[1:5])
        # The tests pin the seeds of the 's' shares, which are the seeds themselves.
        print(CHARSET[data[0]], ident, CHARSET[data[5]], seed_of(data).hex() if data[5] == CHARSET.find("s") else "-")
    print("# derived shares")
    print(to_string("ms", interpolate([parsed[1], parsed[2]], "s")).upper())
    for t in "def":
        print(t, to_string("ms", interpolate([parsed[4], parsed[5], parsed[6]], t)))
    assert interpolate(parsed[7:10], "s") == parsed[4]
    print("# written strings for 45, 46 and 47 seed bytes")
    for size in (45, 46, 47):
        print(size, to_string("ms", from_parts(2, "cash", "x", test_payload(size))))
    for size in range(16, 65):
        text = to_string("ms", from_parts(2, "cash", "x", test_payload(size)))
        assert parse(text)[0] == "OK" and seed_of(parse(text)[1]) == test_payload(size), size
    print("# parse errors")
    for text in PARSE_CASES:
        print('"%s" %s' % (text if len(text) <= 127 else "%s x %d" % (text[0], len(text)), parse(text)[0]))
    print("# targets")
    print(SHORT_TARGET)
    print(LONG_TARGET)


if __name__ == "__main__":
    main()
