#!/usr/bin/env python3
"""Independent model of the data-carrier byte counting of scripts: stamp outputs, op-marked
tapscript spends, and the general scan (unparsable scripts, unconditional OP_RETURN, OP_0 OP_IF
envelopes, pushes dropped at once), standard library only.

Prints the values that src/test/script/datacarrier_tests.cpp pins: the pair (OP_RETURN bytes,
embedded bytes) of every script of its tables, numbered in table order.

Usage: python3 test/models/datacarrier.py
"""
OP_0, OP_PUSHDATA1, OP_PUSHDATA2, OP_PUSHDATA4 = 0x00, 0x4c, 0x4d, 0x4e
OP_1, OP_IF, OP_NOTIF, OP_ELSE, OP_ENDIF, OP_RETURN, OP_DROP = 0x51, 0x63, 0x64, 0x67, 0x68, 0x6a, 0x75
OP_CHECKSIGVERIFY, OP_INVALIDOPCODE = 0xad, 0xff


def read_ops(script):
    """(position, opcode, pushed bytes, position behind) for each operation; None ends a failed read."""
    pos = 0
    while pos < len(script):
        op = script[pos]
        start = pos
        pos += 1
        data = b""
        if op <= OP_PUSHDATA4:
            if op < OP_PUSHDATA1:
                size = op
            else:
                width = {OP_PUSHDATA1: 1, OP_PUSHDATA2: 2, OP_PUSHDATA4: 4}[op]
                if pos + width > len(script):
                    yield None
                    return
                size = int.from_bytes(script[pos:pos + width], "little")
                pos += width
            if pos + size > len(script):
                yield None
                return
            data = script[pos:pos + size]
            pos += size
        yield start, op, data, pos


def stamp_bytes(script, remaining):
    if len(script) != 34 or script[0] != OP_0 or script[1] != 0x20:
        return 0
    program = script[2:]
    length = program[0] << 8 | program[1]
    n = (length + 1) // 32 + 1
    if remaining < n:
        return 0
    if any(program[2 + i] | 0x20 != ord(c) for i, c in enumerate("stamp")) or program[7] != ord(":"):
        return 0
    return n * 41


def op_marked_bytes(witness):
    if len(witness) != 5 or len(witness[4]) != 65:
        return 0
    marked, deduction, prev = False, 0, OP_INVALIDOPCODE
    for item in read_ops(witness[3]):
        if item is None:
            break
        _, op, data, _ = item
        if op <= OP_PUSHDATA4 and data == b"op":
            marked = True
        if op == OP_CHECKSIGVERIFY and prev == 0x20:
            deduction += 34
        prev = op
    return len(witness[0]) + len(witness[3]) - deduction if marked else 0


def count(script, remaining, witness=None):
    stamp = stamp_bytes(script, remaining)
    if stamp:
        return 0, stamp
    if witness is not None:
        marked = op_marked_bytes(witness)
        if marked:
            return 0, marked
    depth = envelope = mark = total = 0
    prev = OP_INVALIDOPCODE
    for item in read_ops(script):
        if item is None:
            return 0, len(script)
        p, op, _, q = item
        if op in (OP_IF, OP_NOTIF):
            depth += 1
            if envelope:
                envelope += 1
            elif op == OP_IF and prev == OP_0:
                envelope, mark = 1, p
        elif op == OP_ENDIF:
            if depth == 0:
                return 0, len(script)
            depth -= 1
            if envelope:
                envelope -= 1
                if envelope == 0:
                    total += q - mark + 1
        elif op == OP_RETURN:
            if depth == 0:
                return len(script), 0
        elif envelope:
            pass
        elif op <= OP_PUSHDATA4:
            mark = p
        elif op == OP_DROP and prev <= OP_PUSHDATA4:
            total += q - mark
        prev = op
    return 0, total


def rep(hex_text, n):
    return hex_text * n


GENERAL = [
    "", "6a28" + rep("ab", 40), "6a", "516a", "03aabbcc756a", "51636a68", "0501", "4c", "68", "516768",
    "00630a" + rep("cd", 10) + "6851", "00634c0a" + rep("cd", 10) + "68", "00630a" + rep("cd", 10) + "6768",
    "51630a" + rep("cd", 10) + "68", "00640a" + rep("cd", 10) + "68", "006351630301020368680075", "5163006303aabbcc6868",
    "006303aabbcc68006301ff68", "00636a68", "006303aabbcc", "03aabbcc75", "03aabbcc7502aabb7551", "03aabbcc7575",
    "5175", "0075", "03aabbcc6175", "4d0300aabbcc75",
]
STAMPS = [
    (94, b"stamp:", 3), (94, b"stamp:", 4), (94, b"stamp:", 2), (94, b"STAMP:", 3), (62, b"sTaMp:", 2),
    (94, b"STAMP;", 3), (94, b"stamp\x1a", 3), (94, b"st@mp:", 3), (0, b"stamp:", 1), (30, b"stamp:", 1),
    (31, b"stamp:", 1), (31, b"stamp:", 2), (65535, b"stamp:", 2048), (65535, b"stamp:", 2049),
]
KEY_PUSH = "20" + rep("11", 32)
TAPSCRIPTS = [
    (KEY_PUSH + "ad" + KEY_PUSH + "ad" + "026f70" "75" "51", 65), (KEY_PUSH + "ac" + "026f70" "75", 65),
    ("4c026f70" "75" + KEY_PUSH + "ad", 65), ("026f70" "4c", 65), ("036f7071" "75" + KEY_PUSH + "ad", 65),
    ("026f70", 33), (KEY_PUSH + "ad" "51", 65),
]


def stamp_output(length, marker):
    return (bytes([0x00, 0x20, length >> 8, length & 255]) + marker).ljust(34, b"\0")


def script_path_witness(tapscript_hex, control_size):
    return [b"\xaa" * 64, b"\x01", b"\x02", bytes.fromhex(tapscript_hex), b"\xc0" * control_size]


def main():
    print("# general scan")
    for i, hex_text in enumerate(GENERAL, 1):
        print("case %d: %s" % (i, count(bytes.fromhex(hex_text), 1)))
    depth = 100000
    print("deep envelope", count(bytes([OP_0]) + bytes([OP_IF]) * depth + bytes([OP_ENDIF]) * depth, 1))
    print("# stamp outputs")
    for length, marker, remaining in STAMPS:
        print(length, marker, remaining, stamp_bytes(stamp_output(length, marker), remaining))
    print("# op-marked tapscripts")
    for i, (tapscript, control) in enumerate(TAPSCRIPTS, 1):
        print("case %d: %d" % (i, op_marked_bytes(script_path_witness(tapscript, control))))
    print("# method order")
    marked = script_path_witness("026f70", 65)
    print(count(stamp_output(0, b"stamp:"), 1, marked), count(bytes.fromhex("6a28" + rep("ab", 40)), 0, marked))


if __name__ == "__main__":
    main()
