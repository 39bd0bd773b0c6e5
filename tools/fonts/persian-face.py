#!/usr/bin/python3
# Makes the page's Arabic-script faces from the packaged Baloo Bhaijaan 2 files (SIL Open Font
# License 1.1, see ui/src/fonts/OFL.txt), once; the results are committed under ui/src/fonts/:
#   /usr/bin/python3 tools/fonts/persian-face.py   (needs Debian's fonttools and python3-brotli)
# Two changes, both made from the font's own data:
# - a word-final mark (the tanvin on alef and lam-alef, the hamza above heh and yeh) becomes one
#   glyph with its letter, placed by the font's own anchors: WebKitGTK lifts a whole word whose last mark is
#   positioned by GPOS off the line;
# - the digits four, six and seven take the font's Persian forms (its "locl" for Persian), so the
#   page does not draw the Urdu ones, whose four looks like three at 12 pixels.
import os
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables import otTables
from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphComponent

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SOURCE = os.path.join(ROOT, "ui/node_modules/@fontsource/baloo-bhaijaan-2/files/baloo-bhaijaan-2-arabic-{}-normal.woff2")
OUT = os.path.join(ROOT, "ui/src/fonts/baloo-bhaijaan-2-arabic-{}-persian.{}")
# letter -> marks that end Persian words on it
PAIRS = {0x0627: [0x064B], 0x0647: [0x0654], 0x06CC: [0x0654]}
ARGS_ARE_XY_VALUES, ROUND_XY_TO_GRID, USE_MY_METRICS = 0x0002, 0x0004, 0x0200


def subtables(table, tag):
    for record in table.FeatureList.FeatureRecord:
        if record.FeatureTag != tag:
            continue
        for index in record.Feature.LookupListIndex:
            for sub in table.LookupList.Lookup[index].SubTable:
                yield sub.ExtSubTable if hasattr(sub, "ExtSubTable") else sub


def final_forms(font, glyph):
    forms = [glyph]
    for sub in subtables(font["GSUB"].table, "fina"):
        if glyph in getattr(sub, "mapping", {}):
            forms.append(sub.mapping[glyph])
    return sorted(set(forms), key=forms.index)


def ligatures_ending_in(font, glyphs):
    # the letters' ligatures (lam with alef): a mark after one sits on its last part
    found = []
    for sub in subtables(font["GSUB"].table, "rlig"):
        for first, ligs in getattr(sub, "ligatures", {}).items():
            found += [lig.LigGlyph for lig in ligs if ([first] + lig.Component)[-1] in glyphs]
    return found


def attachment(font, base, mark):
    for sub in subtables(font["GPOS"].table, "mark"):
        if not hasattr(sub, "MarkCoverage") or mark not in sub.MarkCoverage.glyphs:
            continue
        record = sub.MarkArray.MarkRecord[sub.MarkCoverage.glyphs.index(mark)]
        if hasattr(sub, "BaseCoverage") and base in sub.BaseCoverage.glyphs:
            anchor = sub.BaseArray.BaseRecord[sub.BaseCoverage.glyphs.index(base)].BaseAnchor[record.Class]
        elif hasattr(sub, "LigatureCoverage") and base in sub.LigatureCoverage.glyphs:
            parts = sub.LigatureArray.LigatureAttach[sub.LigatureCoverage.glyphs.index(base)].ComponentRecord
            anchor = parts[-1].LigatureAnchor[record.Class]
        else:
            continue
        return anchor.XCoordinate - record.MarkAnchor.XCoordinate, anchor.YCoordinate - record.MarkAnchor.YCoordinate
    raise SystemExit(f"no anchor for {mark} on {base}")


def compose(font, base, mark, name):
    glyf, hmtx = font["glyf"], font["hmtx"]
    dx, dy = attachment(font, base, mark)
    glyph = Glyph()
    glyph.numberOfContours = -1
    glyph.components = []
    for part, x, y, extra in ((base, 0, 0, USE_MY_METRICS), (mark, dx, dy, 0)):
        c = GlyphComponent()
        c.glyphName, c.x, c.y, c.flags = part, x, y, ARGS_ARE_XY_VALUES | ROUND_XY_TO_GRID | extra
        glyph.components.append(c)
    font.setGlyphOrder(font.getGlyphOrder() + [name])
    glyf.glyphs[name] = glyph
    glyf.glyphOrder = font.getGlyphOrder()
    glyph.recalcBounds(glyf)
    hmtx[name] = (hmtx[base][0], glyph.xMin)
    font["GDEF"].table.GlyphClassDef.classDefs[name] = 1


def add_ligatures(font, ligatures):
    gsub = font["GSUB"].table
    sub = otTables.LigatureSubst()
    sub.ligatures = {}
    for (base, mark), name in ligatures.items():
        lig = otTables.Ligature()
        lig.LigGlyph, lig.Component = name, [mark]
        sub.ligatures.setdefault(base, []).append(lig)
    lookup = otTables.Lookup()
    lookup.LookupType, lookup.LookupFlag, lookup.SubTable = 4, 0, [sub]
    lookup.SubTableCount = 1
    gsub.LookupList.Lookup.append(lookup)
    gsub.LookupList.LookupCount = len(gsub.LookupList.Lookup)
    # after the joining forms: "rlig" runs once every letter has its final or isolated form
    for record in gsub.FeatureList.FeatureRecord:
        if record.FeatureTag == "rlig":
            record.Feature.LookupListIndex.append(len(gsub.LookupList.Lookup) - 1)
            record.Feature.LookupCount = len(record.Feature.LookupListIndex)


def persian_digits(font):
    for sub in subtables(font["GSUB"].table, "locl"):
        mapping = getattr(sub, "mapping", {})
        for table in font["cmap"].tables:
            for code, glyph in list(table.cmap.items()):
                if 0x06F0 <= code <= 0x06F9 and glyph in mapping:
                    table.cmap[code] = mapping[glyph]


def make(weight):
    font = TTFont(SOURCE.format(weight))
    cmap = font.getBestCmap()
    ligatures = {}
    for letter, marks in PAIRS.items():
        forms = final_forms(font, cmap[letter])
        for base in dict.fromkeys(forms + ligatures_ending_in(font, forms)):
            for code in marks:
                mark = cmap[code]
                name = f"{base}_{mark}"
                compose(font, base, mark, name)
                ligatures[(base, mark)] = name
    add_ligatures(font, ligatures)
    persian_digits(font)
    for flavor in ("woff2", "woff"):
        font.flavor = flavor
        font.save(OUT.format(weight, flavor))


for weight in (700, 800):
    make(weight)
