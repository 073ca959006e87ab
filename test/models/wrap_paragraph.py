#!/usr/bin/env python3
"""Independent model of the word wrapping of help and licence texts, written from the description
of the wrapping rules, standard library only.

The text is worked through from its start with a count of the characters already used on the
current output line by indentation. An input line (with its newline) that fits in the room left is
copied whole; a longer one is broken at the last blank or newline within the room, else at the
first one after it, else the rest is copied as it is. The break character is dropped; after a
broken blank the indent is written.

Prints the wrapped texts that src/test/util/string_tests.cpp pins.

Usage: python3 test/models/wrap_paragraph.py
"""


def wrap(text, width, indent):
    assert width >= indent
    out, pos, used = [], 0, 0
    while pos < len(text):
        room = width - used
        newline = text.find("\n", pos)
        line_end = len(text) if newline == -1 else newline + 1
        if line_end - pos <= room:
            out.append(text[pos:line_end])
            pos, used = line_end, 0
            continue
        breaks = [i for i in range(pos, min(pos + room, len(text) - 1) + 1) if text[i] in " \n"]
        if breaks:
            at = breaks[-1]
        else:
            later = [i for i in range(pos + room + 1, len(text)) if text[i] in " \n"]
            if not later:
                out.append(text[pos:])
                break
            at = later[0]
        out.append(text[pos:at] + "\n")
        if text[at] == "\n" or indent == 0:
            used = 0
        else:
            out.append(" " * indent)
            used = indent
        pos = at + 1
    return "".join(out)


CASES = [
    ("", 10, 0), ("short", 10, 0), ("exactly10!", 10, 0), ("eleven chars", 10, 0),
    ("the quick brown fox jumps over the lazy dog", 10, 0), ("the quick brown fox jumps over the lazy dog", 12, 4),
    ("a verylongwordthatdoesnotfit b", 8, 2), ("averylongwordwithnoblanksatall", 8, 2),
    ("first line\nsecond line that is long\nthird", 12, 3), ("line one is long enough\n", 10, 2),
    (" leading blank and more words", 9, 0), ("two  blanks  between words here", 7, 1), ("abc def", 3, 3),
    ("trailing blank ", 14, 0),
    ("Bind to given address and always listen on it (default: 0.0.0.0). Use [host]:port notation for IPv6. "
     "Append =onion to tag any incoming connections to that address and port as incoming Tor connections "
     "(default: 127.0.0.1:9334=onion)", 72, 7),
    ("Specify configuration file. Relative paths will be prefixed by datadir location.\nA second paragraph "
     "follows a line feed and should start at the left margin without the indent.", 72, 7),
    ("Copyright (C) 2025 The Vessaro developers\n\nPlease contribute if you find Vessaro useful. Visit "
     "<https://vessaro.org> for further information about the software.\nThe source code is available from "
     "<https://vessaro.org/source>.", 79, 0),
]


def main():
    for text, width, indent in CASES:
        print("%d %d %r" % (width, indent, wrap(text, width, indent)))


if __name__ == "__main__":
    main()
