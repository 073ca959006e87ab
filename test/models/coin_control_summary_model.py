#!/usr/bin/env python3
# Copyright (c) The Vessaro developers
# Distributed under the MIT software license.
"""Independent model of the coin control summary: size, fee, change and dust of a hand-picked set.

Inputs are (kind, value) with kind one of "wpkh", "tr", "pkh" (compressed key known), "pkh_u"
(uncompressed key known), "pkh_?" (key not known), "sh" or "w2" (a future witness version, whose
size is unknown). The fee is fee_per_kvb * bytes // 1000 (the unit tests' fake wallet); the dust
limit of the change is the fee at the dust rate for a 25-byte non-witness output plus the 148
bytes of spending it. Run it to print the values the unit tests pin.
"""

INPUT_BYTES = {"wpkh": 67, "tr": 57, "pkh": 148, "pkh_u": 180, "pkh_?": 148, "sh": 148}


def dust_limit(dust_rate):
    return (8 + 1 + 25 + 148) * dust_rate // 1000


def summary(inputs, recipients, subtract, fee_per_kvb, dust_rate=3000):
    pay = sum(recipients)
    quantity = len(inputs)
    amount = sum(v for _, v in inputs)
    if quantity == 0:
        return dict(quantity=0, amount=0, bytes=0, fee=0, after=0, change=0)
    if any(k == "w2" for k, _ in inputs):
        return dict(quantity=quantity, amount=amount, bytes=None, fee=None, after=None, change=None)
    witness = any(k in ("wpkh", "tr") for k, _ in inputs)
    outputs = len(recipients) + 1 if recipients else 2
    size = sum(INPUT_BYTES[k] for k, _ in inputs) + 34 * outputs + 10
    if witness:
        size += 2 + quantity
    if subtract and amount == pay:
        size -= 34
    fee = fee_per_kvb * size // 1000
    change = 0
    if pay > 0:
        change = amount - pay - (0 if subtract else fee)
        if change > 0 and change < dust_limit(dust_rate):
            fee += change
            change = 0
            if subtract:
                size -= 34
        if change == 0 and not subtract:
            size -= 34
    return dict(quantity=quantity, amount=amount, bytes=size, fee=fee, after=max(amount - fee, 0), change=change)


CASES = [
    ("nothing", [], [50_000], False),
    ("one witness v0 input, one recipient", [("wpkh", 100_000)], [50_000], False),
    ("one legacy compressed input, no recipients", [("pkh", 100_000)], [], False),
    ("two taproot inputs, two recipients", [("tr", 60_000), ("tr", 60_000)], [30_000, 30_000], False),
    ("subtract fee, amount equals pay", [("wpkh", 50_000)], [50_000], True),
    ("dust change", [("wpkh", 50_500)], [50_000], False),
    ("dust change, subtract fee", [("wpkh", 50_300)], [50_000], True),
    ("change at the dust limit", [("wpkh", 50_842)], [50_000], False),
    ("change one below the dust limit", [("wpkh", 50_841)], [50_000], False),
    ("insufficient funds", [("wpkh", 10_000)], [50_000], False),
    ("legacy uncompressed input", [("pkh_u", 100_000)], [], False),
    ("legacy input, key unknown", [("pkh_?", 100_000)], [], False),
    ("script hash input", [("sh", 100_000)], [], False),
    ("mixed legacy and witness", [("wpkh", 70_000), ("pkh", 30_000)], [40_000], False),
    ("future witness version", [("wpkh", 70_000), ("w2", 30_000)], [40_000], False),
]

if __name__ == "__main__":
    print("dust limit at 3000:", dust_limit(3000))
    for name, inputs, recipients, subtract in CASES:
        print(f"{name}: {summary(inputs, recipients, subtract, fee_per_kvb=2000)}")
