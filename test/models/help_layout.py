#!/usr/bin/env python3
"""Independent model of the help text column layout: rows of (left, right) are aligned on the
widest left column plus four; continuation lines of a right column start at that column, with the
blanks that begin them dropped. Prints the expected texts of the unit tests as C++ literals."""
import json


def layout(rows):
    # A row whose separator was dropped after it was added still counts with it: the width is
    # raised as rows are added. Such rows are given as (left, right, width_when_added).
    width = max(r[2] if len(r) > 2 else len(r[0]) for r in rows) + 4
    rows = [(r[0], r[1]) for r in rows]
    out = ""
    for left, right in rows:
        if not right:
            out += left + "\n"
            continue
        out += left.ljust(width)
        begin, nl = 0, right.find("\n")
        while True:
            out += right[begin:] if nl < 0 else right[begin:nl]
            if nl < 0:
                break
            out += "\n" + " " * width
            begin = len(right) - len(right[nl + 1:].lstrip(" "))
            if begin >= len(right):
                break
            nl = right.find("\n", begin + 1)
        out += "\n"
    return out


def cpp(text):
    return "\n".join(json.dumps(line + "\n") for line in text.split("\n")[:-1])


worked_args = [("1. blockhash", "(string, required) The block hash"),
               ("2. verbosity", "(numeric, optional, default=1) The level"),
               ("3. options", "(json object, optional) Options object that can be used to pass named arguments, listed below.")]
worked_named = [("include_tx", "(boolean, optional, default=false) With transactions")]
worked_result = [("{", "(json object)"), ('  "hash" : "hex",', "(string) The hash"),
                 ('  "tx" : [', "(json array) The transactions"), ('    "hex",', "(string) A txid"),
                 ("    ...", ""), ("  ]", "", len("  ],")), ("}", "")]
print("// worked example")
print(cpp(layout(worked_args)))
print(cpp(layout(worked_named)))
print(cpp(layout(worked_result)))

forms = [("1. s", '(string, optional, default="abc") Str'), ("2. t", "(string, optional, default=the tip) Text"),
         ("3. obj", "(json object, optional) Obj"), ("     {", ""),
         ('       "n": n,', "(numeric, optional) N"), ('       "r": "range form",', "(custom, required) R"),
         ('       "list": [', "(json array, optional) L"), ('         "elem",', "(string) E"),
         ("         ...", ""), ("       ],", ""), ("     }", ""),
         ("4. keys", "(json object, required) Keys"), ("     {", ""),
         ('       "k": amount,', "(numeric or string, required) Amount"), ("       ...", ""), ("     }", "")]
print("// argument forms")
print(cpp(layout(forms)))

print("// continuation")
print(cpp(layout([("ab", "one\n   two\n"), ("abcd", "x\n\ny"), ("only left", "")])))

dyn = [("{", "(json object) Dyn"), ('  "" : {},', "(empty JSON object)"), ("  ...", ""), ("}", "")]
v2 = [("{", "(json object)"), ("  null,", "(json null) Nothing"), ('  "pair" : [', "(json array, optional) A pair"),
      ("    xxx,", "(numeric) When"), ("    true|false", "(boolean) Flag", len("    true|false,")), ("  ],", ""),
      ("  ...", "Same as above", len("  ...,")), ("}", "")]
print("// results")
print(cpp(layout(dyn)))
print(cpp(layout(v2)))
