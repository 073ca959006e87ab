#!/usr/bin/env python3
"""Independent model of the fixed-point number grammar and limits, standard library only: an
optional "-", an integer part "0" or [1-9][0-9]*, an optional "." with at least one digit, an
optional "e"/"E" with an optional sign and at least one digit, nothing else. The digits (a lone
integer part "0" contributes none) with their trailing zeros counted apart must stay below 10^18;
the scale exponent (exponent - digits after the point + trailing zeros + decimals) must lie in
0..17; the scaled value must stay within +-(10^18 - 1). Each accepted value is also checked with
exact decimal arithmetic.

Prints the result of every case of the table in src/test/util/strencodings_tests.cpp.

Usage: python3 test/models/parse_fixed_point.py
"""
import decimal
import re

GRAMMAR = re.compile(r"(-?)(0|[1-9][0-9]*)(?:\.([0-9]+))?(?:[eE]([+-]?[0-9]+))?")
LIMIT = 10**18


def parse(text, decimals):
    m = GRAMMAR.fullmatch(text)
    if not m:
        return None
    sign, integer, fraction, exponent = m.group(1), m.group(2), m.group(3) or "", m.group(4)
    digits = ("" if integer == "0" else integer) + fraction
    stripped = digits.rstrip("0")
    mantissa = int(stripped or "0")
    if mantissa >= LIMIT:
        return None
    scale = int(exponent or "0") - len(fraction) + (len(digits) - len(stripped)) + decimals
    if not 0 <= scale <= 17:
        return None
    value = mantissa * 10**scale
    if value >= LIMIT:
        return None
    value = -value if sign else value
    with decimal.localcontext() as ctx:
        ctx.prec = 200
        assert decimal.Decimal(text) * decimal.Decimal(10) ** decimals == value, text
    return value


CASES = [
    ("0", 8), ("-0", 8), ("1", 8), ("-1", 8), ("1.5", 3), ("0.00000001", 8), ("0.000000001", 8), ("0.000000010", 8),
    ("12345678.90123456", 8), ("1e3", 0), ("1E+3", 0), ("1e-3", 3), ("1e-4", 3), ("100e-2", 0), ("100e-3", 0),
    ("0.1e1", 0), ("1.0e-8", 8), ("10000000000", 8), ("9999999999.99999999", 8), ("-9999999999.99999999", 8),
    ("999999999999999999", 0), ("1000000000000000000", 0), ("-999999999999999999", 0), ("99999999999.99999999", 8),
    ("0.999999999999999999", 18), ("0.0000000000000000001", 19), ("1", 17), ("1", 18), ("0", 17), ("0", 18),
    ("0e17", 0), ("0e18", 0), ("0e-1", 0), ("0.0", 0), ("00", 8), ("01", 8), ("-01", 8), ("1.", 8), (".1", 8),
    ("+1", 8), (" 1", 8), ("1 ", 8), ("1e", 8), ("1e+", 8), ("1e-", 8), ("1.e1", 8), ("--1", 8), ("-", 8), ("", 8),
    ("1.2.3", 8), ("1x", 8), ("0x10", 8), ("1e1e1", 8), ("1e99999999999999999999999", 8),
    ("1e-99999999999999999999999", 8), ("0.00000000000000000000000000000001e40", 8),
    ("10000000000000000000000000000e-28", 0), ("1000000000000000000e-1", 0), ("12.3400", 2), ("12.3450", 2),
    ("0.10", 1), ("5e-0", 0), ("5E00017", 0),
]


def main():
    for text, decimals in CASES:
        value = parse(text, decimals)
        print('"%s" %d %s' % (text, decimals, "fails" if value is None else value))
    print("long input", parse("1" + "0" * 200000 + "e-200000", 8))


if __name__ == "__main__":
    main()
