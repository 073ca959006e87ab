#!/usr/bin/env python3
"""Makes the GUI's embedded monospace font ("OCR-Vessaro", resource ":/fonts/monospace") from
Debian's DejaVu Sans Mono (package fonts-dejavu-core) with python3-fonttools.

The tonal display units write the digits nine to fifteen with private-use characters: U+E8E9 to
U+E8EF get new glyphs (the shapes of '9' and 'A' to 'F', underlined with a short bar, so that they cannot be taken for
ASCII), and U+E8E0 to U+E8E8 are copies of '0' to '8'. Every new glyph has the advance width of '0',
so columns of amounts stay aligned. The font's licence allows modified copies under another name:
the names are changed to "OCR-Vessaro" and the licence text travels with the output
(src/qt/res/fonts/LICENSE). The output is committed; building needs neither this script nor the
package.

With --test-fonts DIR it also writes two small fonts for the GUI's unit tests into DIR: the new
font without U+E8EA ("OCR-Vessaro-Gap"), and DejaVu Sans, which is proportional, with the same
glyphs added at the widths of their letters ("OCR-Vessaro-Proportional"); both are cut down to the digits and the new characters.

Usage: /usr/bin/python3 contrib/devtools/gui_resources/make_monospace_font.py [--test-fonts DIR] [SOURCE_TTF] [OUTPUT_TTF]
"""
import os
import sys

from fontTools import subset

from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphComponent

SOURCE = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
OUTPUT = "src/qt/res/fonts/OCR-Vessaro.ttf"
FAMILY = "OCR-Vessaro"


def composite(base, underline=None, advance=0):
    """A glyph made of the base glyph and, when given, the underline glyph narrowed to 70 per cent
    and centred. A marked glyph is drawn at 90 per cent of its width, centred, so that its ink
    stays well inside the advance width and never widens a column ('A' nearly fills it)."""
    glyph = Glyph()
    glyph.numberOfContours = -1
    glyph.components = []
    c = GlyphComponent()
    c.glyphName = base
    c.x = c.y = 0
    c.flags = 0x204  # ROUND_XY_TO_GRID | USE_MY_METRICS
    if underline:
        c.x = round(advance * 0.05)
        c.transform = [[0.9, 0], [0, 1]]
        c.flags = 0x004
    glyph.components.append(c)
    if underline:
        c = GlyphComponent()
        c.glyphName = underline
        c.x = round(advance * 0.15)
        c.y = 0
        c.transform = [[0.7, 0], [0, 1]]
        c.flags = 0x004
        glyph.components.append(c)
    return glyph


def dehint(font):
    """Drops the TrueType hinting. Hinting may round the advance of a hinted glyph to another pixel
    than that of an added composite one, and the tonal digits must keep the columns of '0'."""
    for tag in ("fpgm", "prep", "cvt ", "hdmx", "LTSH", "VDMX"):
        if tag in font:
            del font[tag]
    glyf = font["glyf"]
    for name in font.getGlyphOrder():
        glyph = glyf[name]
        if hasattr(glyph, "program"):
            glyph.program.fromBytecode(b"")
    if "gasp" in font:
        # without hinting, smoothing at every size
        font["gasp"].gaspRange = {0xFFFF: 0x000A}
    font["maxp"].maxSizeOfInstructions = 0


def with_tonal_digits(source, family, tabular=True):
    # The source's time stamp is kept, so that the output depends on the source alone.
    font = TTFont(source, recalcTimestamp=False)
    cmap = font.getBestCmap()
    zero_advance = font["hmtx"][cmap[ord("0")]][0]
    underline = cmap[ord("_")]

    new_glyphs = {}
    for value in range(16):
        code = 0xE8E0 + value
        if value <= 8:
            parts = [cmap[ord("0") + value]]
        else:
            parts = [cmap[ord("9") if value == 9 else ord("A") + value - 10], underline]
        new_glyphs["uni%04X" % code] = (code, parts)

    dehint(font)
    order = font.getGlyphOrder() + sorted(new_glyphs)
    font.setGlyphOrder(order)
    glyf = font["glyf"]
    for name, (code, parts) in new_glyphs.items():
        glyph = composite(parts[0], parts[1] if len(parts) > 1 else None, zero_advance)
        glyf.glyphs[name] = glyph
        glyph.recalcBounds(glyf)
        advance = zero_advance if tabular else font["hmtx"][parts[0]][0]
        font["hmtx"][name] = (advance, glyph.xMin)
        for table in font["cmap"].tables:
            if table.isUnicode():
                table.cmap[code] = name

    names = font["name"]
    for record in list(names.names):
        if record.nameID in (1, 3, 4, 6, 16, 18, 21):
            names.setName(family, record.nameID, record.platformID, record.platEncID, record.langID)
        elif record.nameID == 0:
            names.setName(record.toUnicode() + "\n" + family + ": DejaVu with the tonal digits of the Vessaro "
                          "GUI added (U+E8E0-U+E8EF).", 0, record.platformID, record.platEncID, record.langID)
        elif record.nameID == 5:
            names.setName(record.toUnicode() + "; OCR-Vessaro 1", 5, record.platformID, record.platEncID, record.langID)
    return font


def save_subset(font, codes, path):
    options = subset.Options()
    options.name_IDs = ["*"]
    options.notdef_outline = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=codes)
    subsetter.subset(font)
    font.save(path)


def main():
    args = sys.argv[1:]
    test_dir = None
    if args[:1] == ["--test-fonts"]:
        test_dir, args = args[1], args[2:]
    source = args[0] if args else SOURCE
    output = args[1] if len(args) > 1 else OUTPUT
    with_tonal_digits(source, FAMILY).save(output)
    if test_dir:
        digits = [ord(c) for c in "0123456789ABCDEF_"]
        tonal = list(range(0xE8E0, 0xE8F0))
        save_subset(with_tonal_digits(source, FAMILY + "-Gap"), digits + [c for c in tonal if c != 0xE8EA],
                    os.path.join(test_dir, "OCR-Vessaro-Gap.ttf"))
        proportional = os.path.join(os.path.dirname(source), "DejaVuSans.ttf")
        save_subset(with_tonal_digits(proportional, FAMILY + "-Proportional", tabular=False), digits + tonal,
                    os.path.join(test_dir, "OCR-Vessaro-Proportional.ttf"))


if __name__ == "__main__":
    main()
