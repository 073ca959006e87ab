#!/usr/bin/env python3
# Copyright (c) The Vessaro developers
# Distributed under the MIT software license.
"""Independent encoder of AS map programs, used to build the maps of asmap_tests.cpp.

An AS map is a bit string of instructions, each an instruction code followed by one argument,
every number written in a prefix code given by a minimum and a list of bit sizes. In the file,
byte i holds bits 8i..8i+7, least significant bit first; the last byte is padded with zeros.

Run it to print the hexadecimal files of the test maps.
"""

import ipaddress

INSTRUCTION = (0, [0, 0, 1])
ASN = (1, [15, 16, 17, 18, 19, 20, 21, 22, 23, 24])
MATCH = (2, [1, 2, 3, 4, 5, 6, 7, 8])
JUMP = (17, list(range(5, 31)))

RETURN_ASN, JUMP_OP, MATCH_BITS, SET_DEFAULT = 0, 1, 2, 3


def encode_value(value, code):
    """Bits of one number: continuation bits choose the size class, then the offset in it."""
    minimum, sizes = code
    v = value - minimum
    assert v >= 0
    out = []
    for i, size in enumerate(sizes):
        last = i == len(sizes) - 1
        if not last:
            if v >= (1 << size):
                out.append(1)
                v -= 1 << size
                continue
            out.append(0)
        assert v < (1 << size), "value out of range"
        out.extend((v >> (size - 1 - b)) & 1 for b in range(size))
        return out
    raise AssertionError("unreachable")


def ret(asn):
    return encode_value(RETURN_ASN, INSTRUCTION) + encode_value(asn, ASN)


def default(asn):
    return encode_value(SET_DEFAULT, INSTRUCTION) + encode_value(asn, ASN)


def match(pattern):
    """pattern: text of '0'/'1', 1 to 8 address bits, first address bit first."""
    assert 1 <= len(pattern) <= 8
    return encode_value(MATCH_BITS, INSTRUCTION) + encode_value(int("1" + pattern, 2), MATCH)


def jump_raw(offset):
    return encode_value(JUMP_OP, INSTRUCTION) + encode_value(offset, JUMP)


def branch(zero, one):
    """Next address bit 0 runs `zero`, 1 runs `one` (both complete sub-programs)."""
    return jump_raw(len(zero)) + zero + one


def match_bits(pattern):
    """Any number of address bits, as full 8-bit matches and a shorter last one."""
    out = []
    for i in range(0, len(pattern), 8):
        out += match(pattern[i:i + 8])
    return out


def to_bytes(bits):
    data = bytearray((len(bits) + 7) // 8)
    for i, b in enumerate(bits):
        if b:
            data[i // 8] |= 1 << (i % 8)
    return bytes(data)


def byte_bits(values):
    return "".join(format(v, "08b") for v in values)


IPV4_PREFIX = byte_bits([0] * 10 + [0xFF, 0xFF])

# The test map. Addresses outside ::ffff:0:0/96 get 1000.
#   10.0.0.0/8 -> 65000; rest of 0.0.0.0/1 -> 1000
#   128.0.0.0/2 -> 3
#   192.0.0.0/6 -> 33521664 (the largest AS number); rest of 192.0.0.0/2 -> 7
TREE = (default(1000) + match_bits(IPV4_PREFIX) +
        branch(match("0001010") + ret(65000),
               branch(ret(3),
                      default(7) + match("000000") + ret(33521664))))

MAPS = {
    "TREE": TREE,
    # No default set: a failed match gives 0.
    "NO_DEFAULT": match_bits(byte_bits([0x20, 0x01])) + ret(42),
    # Malformed programs, each breaking one rule of the check.
    "TWO_DEFAULTS": default(5) + default(6) + ret(1),
    "RETURN_AFTER_DEFAULT": default(5) + ret(1),
    "NO_RETURN": default(5) + match("1"),
    "ONLY_JUMP": jump_raw(17),
    "JUMP_PAST_END": jump_raw(1000) + ret(1) + ret(2),
    "UNREACHABLE": jump_raw(len(ret(1)) + 3) + ret(1) + [1, 0, 1] + ret(2),
    "REACHES_TARGET": jump_raw(len(default(1))) + default(1) + match("1") + ret(2) + ret(3),
    "STRADDLES_TARGET": jump_raw(len(default(1)) + 1) + default(1) + match("1") + ret(2) + ret(3),
    "NOT_NESTED": jump_raw(len(branch(ret(1), ret(2))) - len(ret(2))) + branch(ret(1), ret(2)) + ret(3),
    "TWO_SHORT_MATCHES": match("101") + match("11") + ret(1),
    "SHORT_THEN_FULL_OK": match("101") + match("11111111") + ret(1),
    "FULL_THEN_SHORTS": match("11111111") + match("1") + match("0") + ret(1),
    "SHORT_SPLIT_BY_DEFAULT_OK": match("101") + default(9) + match("11") + ret(1),
    "TOO_MANY_MATCH_BITS": match_bits("0" * 136) + ret(1),
    "ALL_MATCH_BITS_OK": match_bits("0" * 128) + ret(1),
    "JUMP_WITHOUT_BITS": match_bits("0" * 128) + branch(ret(1), ret(2)),
}


def decode_value(bits, pos, code):
    """(value, new position), or (None, pos) when the bits run out."""
    minimum, sizes = code
    value = minimum
    for i, size in enumerate(sizes):
        if i != len(sizes) - 1:
            if pos >= len(bits):
                return None, pos
            pos += 1
            if bits[pos - 1]:
                value += 1 << size
                continue
        if pos + size > len(bits):
            return None, pos
        for b in range(size):
            value = value + (bits[pos + b] << (size - 1 - b))
        return value, pos + size
    return None, pos


def check(bits, addr_bits=128):
    """Model of the well-formedness check: None when valid, else the broken rule."""
    pos, jumps, prev, had_short, left = 0, [], JUMP_OP, False, addr_bits
    while pos < len(bits):
        if jumps and pos >= jumps[-1][0]:
            return "instruction at or over a jump target"
        op, pos = decode_value(bits, pos, INSTRUCTION)
        if op is None:
            return "truncated instruction"
        if op == RETURN_ASN:
            if prev == SET_DEFAULT:
                return "return after default"
            asn, pos = decode_value(bits, pos, ASN)
            if asn is None:
                return "truncated AS number"
            if not jumps:
                if len(bits) - pos > 7:
                    return "excess padding"
                if any(bits[pos:]):
                    return "padding bit set"
                return None
            if pos != jumps[-1][0]:
                return "unreachable code"
            left = jumps.pop()[1]
            prev = JUMP_OP
        elif op == JUMP_OP:
            off, pos = decode_value(bits, pos, JUMP)
            if off is None:
                return "truncated jump"
            if off > len(bits) - pos:
                return "jump past the end"
            if left == 0:
                return "jump without address bits"
            left -= 1
            if jumps and pos + off >= jumps[-1][0]:
                return "jumps not nested"
            jumps.append((pos + off, left))
            prev = JUMP_OP
        elif op == MATCH_BITS:
            m, pos = decode_value(bits, pos, MATCH)
            if m is None:
                return "truncated match"
            n = m.bit_length() - 1
            if prev != MATCH_BITS:
                had_short = False
            if n < 8 and had_short:
                return "two short matches"
            had_short = n < 8
            if left < n:
                return "too many match bits"
            left -= n
            prev = MATCH_BITS
        else:
            if prev == SET_DEFAULT:
                return "two defaults"
            asn, pos = decode_value(bits, pos, ASN)
            if asn is None:
                return "truncated AS number"
            prev = SET_DEFAULT
    return "no final return"


def interpret(bits, addr):
    """Model lookup of a 128-bit address given as 16 bytes."""
    ip = [int(c) for c in byte_bits(addr)]
    pos, i, dflt = 0, 0, 0
    while True:
        op, pos = decode_value(bits, pos, INSTRUCTION)
        if op == RETURN_ASN:
            return decode_value(bits, pos, ASN)[0]
        if op == JUMP_OP:
            off, pos = decode_value(bits, pos, JUMP)
            if ip[i]:
                pos += off
            i += 1
        elif op == MATCH_BITS:
            m, pos = decode_value(bits, pos, MATCH)
            n = m.bit_length() - 1
            for k in range(n - 1, -1, -1):
                if ip[i] != (m >> k) & 1:
                    return dflt
                i += 1
        else:
            dflt, pos = decode_value(bits, pos, ASN)


def file_bits(data):
    return [(byte >> k) & 1 for byte in data for k in range(8)]


if __name__ == "__main__":
    for name, bits in MAPS.items():
        data = to_bytes(bits)
        print(f"{name} ({len(bits)} bits): {data.hex()}  check: {check(file_bits(data)) or 'valid'}")
    tree = file_bits(to_bytes(TREE))
    for v4 in ([10, 1, 2, 3], [11, 0, 0, 0], [127, 255, 255, 255], [128, 0, 0, 1], [191, 255, 0, 0],
               [192, 168, 1, 1], [195, 0, 0, 0], [196, 0, 0, 0], [255, 255, 255, 255]):
        print(".".join(map(str, v4)), interpret(tree, bytes(10) + b"\xff\xff" + bytes(v4)))
    for v6 in ("20010db8000000000000000000000001", "00000000000000000000fffe0a000001", "0" * 32):
        print(ipaddress.ip_address(bytes.fromhex(v6)), interpret(tree, bytes.fromhex(v6)))
