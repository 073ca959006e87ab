#!/usr/bin/env python3
"""Independent model of the chance that the pool loader's filter of gone txids takes a txid never
noted for one noted, standard library only.

The filter is made of layers of 1,024 bytes, doubling while all layers together stay within a
quarter of the loader's budget (at least 64 KiB); a layer takes bits / 24 txids and sets 12 of its
bits per txid. Once no doubled layer fits, the oldest layers go until one of the size of the last
fits beside what stays (half that size when the last alone leaves no room for one of its size).
The design of a filter is what its growing layers take before the first one goes.

For m bits holding n txids with k bits each, a txid never noted finds its k bits set with chance
(1 - (1 - 1/m)^(k n))^k; the filter errs when any layer does. Prints, per budget and multiple of
the design, the txids noted and that chance, as rows of the table of
src/test/mempool/mempool_persist_txids_tests.cpp.

Usage: python3 test/models/gone_txids_model.py
"""

BITS_PER_TXID = 24
HASHES = 12
FIRST_BYTES = 1024
MIN_BYTES = 64 * 1024


def layers_after(budget, noted):
    """The (bytes, txids) of each layer after `noted` distinct txids, the oldest first."""
    most = max(budget // 4, MIN_BYTES)
    layers = []
    for _ in range(noted):
        if not layers or layers[-1][1] >= layers[-1][0] * 8 // BITS_PER_TXID:
            size = FIRST_BYTES if not layers else 2 * layers[-1][0]
            if sum(b for b, _ in layers) + size > most:
                size //= 2
                while sum(b for b, _ in layers) + size > most:
                    if len(layers) > 1:
                        layers.pop(0)
                    else:
                        size //= 2
            layers.append([size, 0])
        layers[-1][1] += 1
    return layers


def design(budget):
    most = max(budget // 4, MIN_BYTES)
    total, size, txids = 0, FIRST_BYTES, 0
    while total + size <= most:
        total += size
        txids += size * 8 // BITS_PER_TXID
        size *= 2
    return txids


def false_positive_rate(layers):
    miss = 1.0
    for size, n in layers:
        m = size * 8
        miss *= 1.0 - (1.0 - (1.0 - 1.0 / m) ** (HASHES * n)) ** HASHES
    return 1.0 - miss


def main():
    for budget in (5_000_000, 20_000_000):
        d = design(budget)
        print(f"# budget {budget}: design {d} txids")
        for multiple in (1, 2, 4, 8):
            noted = multiple * d
            rate = false_positive_rate(layers_after(budget, noted))
            print(f"{{{budget}, {multiple}, {noted}, {rate:.4e}}},")


if __name__ == "__main__":
    main()
