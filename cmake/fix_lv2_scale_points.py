#!/usr/bin/env python3
"""Rewrites the scale points of the generated LV2 description in plain units.

JUCE 7.0.5 writes lv2:default/minimum/maximum of a parameter in plain units but its
scale points as normalised 0..1 values. For a choice with more than two entries a
host then shows the wrong labels and sends the wrong value when the user picks one
(e.g. "800 Hz" arrives as 0.25, which the plug-in reads as index 0). Each scale
point is mapped back to minimum + value * (maximum - minimum); the normalised values
are printed with six digits, so results within 1e-3 of an index become that index."""
import re
import sys

path = sys.argv[1]
text = open(path, encoding="utf-8").read()

block_re = re.compile(r"(plug:\S+\n\ta lv2:Parameter ;.*?)(?=\n\n)", re.S)
number = r"(-?[0-9.eE+-]+)"


def fix_block(match):
    block = match.group(1)
    if "lv2:scalePoint" not in block:
        return block
    lo = float(re.search(r"lv2:minimum " + number, block).group(1))
    hi = float(re.search(r"lv2:maximum " + number, block).group(1))

    def plain(m):
        v = lo + float(m.group(1)) * (hi - lo)
        return "rdf:value %s ;" % (("%d" % round(v)) if abs(v - round(v)) < 1e-3 else repr(v))

    return re.sub(r"rdf:value " + number + " ;", plain, block)


fixed = block_re.sub(fix_block, text)
if fixed != text:
    open(path, "w", encoding="utf-8").write(fixed)
