#!/usr/bin/env python3
"""Independent model of the fee for a size at a fee rate, in exact integers, standard library only:
ceil(rate * size / 1000), a zero result for a non-zero size becoming the rate's sign, saturated
at plus or minus the money range (21,000,000 VSR of 10^8 units); and of the rate of a fee paid for
a size (fee * 1000 / size, rounded toward zero, saturated at the 64-bit range); and of the groups of the
pool's fee histogram (getmempoolinfo), which places each entry by rates per virtual byte of the same kind.

Prints the values that src/test/common/feerate_tests.cpp pins.

Usage: python3 test/models/feerate.py
"""
MAX_MONEY = 21_000_000 * 100_000_000
I64_MIN, I64_MAX = -2**63, 2**63 - 1
U32_MAX = 2**32 - 1


def fee_for_size(per_kvb, size):
    fee = -((-per_kvb * size) // 1000)  # ceiling division
    if fee == 0 and size != 0:
        fee = (per_kvb > 0) - (per_kvb < 0)
    return max(-MAX_MONEY, min(MAX_MONEY, fee))


def per_vbyte(fee, size):
    """fee / size rounded toward zero (as C++ integer division rounds), saturated at the 64-bit range; 0 for
    a zero size."""
    if size == 0:
        return 0
    q = abs(fee) // size
    return max(I64_MIN, min(I64_MAX, q if fee >= 0 else -q))


def rate_of(fee, size):
    return per_vbyte(fee * 1000, size)


def histogram_rate(fee, size, ancestor_fees, ancestor_size, descendant_fees, descendant_size):
    """The rate per virtual byte the fee histogram groups an entry by: the better of its package view and its
    own-and-ancestors view, each the exact quotient of exact totals (which fee deltas can carry past 64 bits).
    `fee` is the entry's own base fee; the ancestor and descendant totals (of modified fees) include the entry."""
    package = per_vbyte(ancestor_fees + descendant_fees - fee, ancestor_size + descendant_size - size)
    return max(min(per_vbyte(descendant_fees, descendant_size), package),
               min(per_vbyte(fee, size), per_vbyte(ancestor_fees, ancestor_size)))


def histogram_groups(entries, floors):
    """{floor: [sizes, count, base fees]} of the fee histogram for ascending `floors`, every floor present:
    each entry goes to the highest floor at or below its histogram rate, an entry below the lowest to none.
    `entries` maps a name to (base fee, modified fee, vsize, names of its ancestors, names of its
    descendants), the relatives without the entry itself."""
    groups = {floor: [0, 0, 0] for floor in floors}
    for fee, modified, size, ancestors, descendants in entries.values():
        ancestor_fees = modified + sum(entries[a][1] for a in ancestors)
        ancestor_size = size + sum(entries[a][2] for a in ancestors)
        descendant_fees = modified + sum(entries[d][1] for d in descendants)
        descendant_size = size + sum(entries[d][2] for d in descendants)
        rate = histogram_rate(fee, size, ancestor_fees, ancestor_size, descendant_fees, descendant_size)
        below = [floor for floor in floors if floor <= rate]
        if below:
            group = groups[below[-1]]
            group[0] += size
            group[1] += 1
            group[2] += fee
    return groups


def show(v):
    names = {I64_MAX: "int64-max", I64_MIN: "int64-min", U32_MAX: "uint32-max", MAX_MONEY: "MAX_MONEY",
             -MAX_MONEY: "-MAX_MONEY"}
    return names.get(v, str(v))


def main():
    print("# fee for a size")
    for per_kvb, size in ((1000, 250), (1, 1), (1500, 1), (-1500, 1), (333, 3), (1, 1000), (1, 1001), (0, 5), (5, 0),
                          (-1, 1001), (999, 1), (I64_MAX, U32_MAX), (I64_MIN, U32_MAX)):
        print(show(per_kvb), show(size), show(fee_for_size(per_kvb, size)))
    print("# rate of a fee and a size")
    for fee, size in ((1, 3), (-1, 3), (12345, 0), (I64_MAX, 1), (I64_MIN, 1)):
        print(show(fee), show(size), show(rate_of(fee, size)))


if __name__ == "__main__":
    main()
