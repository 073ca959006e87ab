#!/usr/bin/env python3
"""Independent check of a transaction the wallet built: decodes it and checks

- the fee: inputs minus outputs equals the fee the wallet reported;
- the size: the real virtual size is at most the wallet's estimate, and below it by no more than
  one virtual byte per input (the estimate assumes a signature one byte longer than a low-R
  signature may come out, plus rounding);
- every sequence is 0xfffffffd or 0xfffffffe unless listed as given by the caller;
- the lock time: the tip height or at most 99 below it, or 0 when the tip is stale, unless a
  fixed lock time is given;
- the change position is an output index (or "none");
- every signature, with wallet_signatures.py (unless the transaction is unsigned).

Usage: python3 test/models/wallet_spend_check.py TXHEX FEE ESTIMATE TIP STALE LOCKTIME CHANGEPOS SIGNED SPENT...
       TIP is the wallet's tip height; STALE is 0 or 1; LOCKTIME is "-" or the fixed lock time;
       CHANGEPOS is "none" or an index; SIGNED is 0 or 1; each SPENT is "<amount>:<script hex>"
       or "<amount>:<script hex>:<sequence>" for an input whose sequence the caller chose.
Prints "ok" or the first failure, and exits 1 on a failure. Without arguments it checks itself.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import unified_sighash as sh  # noqa: E402
import wallet_signatures as ws  # noqa: E402

WITNESS_SCALE = 4


def weight(tx_hex):
    raw = bytes.fromhex(tx_hex)
    tx = sh.parse_tx(tx_hex)
    stripped = sh.u32(tx.version) + sh.cs(len(tx.vin))
    for prevout, script, seq, _ in tx.vin:
        stripped += prevout + sh.cs(len(script)) + script + sh.u32(seq)
    stripped += sh.cs(len(tx.vout)) + b"".join(sh.ser_out(o) for o in tx.vout) + sh.u32(tx.locktime)
    return len(stripped) * (WITNESS_SCALE - 1) + len(raw)


def check(tx_hex, fee, estimate, tip, stale, locktime, change_pos, signed, spent):
    tx = sh.parse_tx(tx_hex)
    if len(spent) != len(tx.vin):
        return "%d spent outputs for %d inputs" % (len(spent), len(tx.vin))
    paid = sum(s[0] for s in spent) - sum(o[0] for o in tx.vout)
    if paid != fee:
        return "fee %d, inputs minus outputs %d" % (fee, paid)
    if any(o[0] < 0 for o in tx.vout):
        return "negative output"
    if signed:
        vsize = (weight(tx_hex) + WITNESS_SCALE - 1) // WITNESS_SCALE
        if vsize > estimate:
            return "virtual size %d above the estimate %d" % (vsize, estimate)
        if estimate - vsize > len(tx.vin) + 1:
            return "virtual size %d too far below the estimate %d" % (vsize, estimate)
    for i, txin in enumerate(tx.vin):
        given = spent[i][2]
        if given is not None:
            if txin[2] != given:
                return "input %d sequence %#x, given %#x" % (i, txin[2], given)
        elif txin[2] not in (0xfffffffd, 0xfffffffe):
            return "input %d sequence %#x" % (i, txin[2])
    if locktime is not None:
        if tx.locktime != locktime:
            return "lock time %d, given %d" % (tx.locktime, locktime)
    elif any(s[2] is not None for s in spent):
        if tx.locktime != 0:
            return "lock time %d with caller-chosen sequences" % tx.locktime
    elif stale:
        if tx.locktime != 0:
            return "lock time %d on a stale tip" % tx.locktime
    elif not (max(0, tip - 99) <= tx.locktime <= tip):
        return "lock time %d for tip %d" % (tx.locktime, tip)
    if change_pos is not None and not (0 <= change_pos < len(tx.vout)):
        return "change position %d of %d outputs" % (change_pos, len(tx.vout))
    if signed:
        for i in range(len(tx.vin)):
            kind, good = ws.check_input(tx, i, [(s[0], s[1]) for s in spent])
            if not good:
                return "input %d: bad %s signature" % (i, kind)
    return "ok"


def parse_spent(item):
    parts = item.split(":")
    seq = int(parts[2]) if len(parts) > 2 else None
    return (int(parts[0]), bytes.fromhex(parts[1]), seq)


def self_check():
    # An unsigned one-input transaction: 5000 in, 4000 out, lock time 100 for tip 120.
    script = bytes.fromhex("0014" + "11" * 20)
    tx = (sh.u32(2) + sh.cs(1) + bytes(36) + sh.cs(0) + sh.u32(0xfffffffd) + sh.cs(1) +
          sh.ser_out((4000, script)) + sh.u32(100)).hex()
    spent = [(5000, script, None)]
    assert check(tx, 1000, 0, 120, False, None, 0, False, spent) == "ok"
    assert check(tx, 999, 0, 120, False, None, 0, False, spent).startswith("fee")
    assert check(tx, 1000, 0, 300, False, None, 0, False, spent).startswith("lock time")
    assert check(tx, 1000, 0, 120, True, None, 0, False, spent).startswith("lock time")
    assert check(tx, 1000, 0, 120, False, None, 1, False, spent).startswith("change")
    assert weight(tx) == 4 * (len(tx) // 2)
    print("ok")


def main(argv):
    if not argv:
        self_check()
        return 0
    tx_hex, fee, estimate, tip, stale, locktime, change_pos, signed = argv[:8]
    result = check(tx_hex, int(fee), int(estimate), int(tip), stale == "1",
                   None if locktime == "-" else int(locktime), None if change_pos == "none" else int(change_pos),
                   signed == "1", [parse_spent(s) for s in argv[8:]])
    print(result)
    return 0 if result == "ok" else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
