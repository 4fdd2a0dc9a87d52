#!/usr/bin/env python3
"""Corrects the LV2 bundle JUCE 7.0.5 generates, in place: fix_lv2_bundle.py BUNDLE_DIR PARAMETER_TABLE_H

dsp.ttl
- Scale points in plain units. JUCE writes lv2:default/minimum/maximum of a parameter in
  plain units but its scale points as normalised 0..1 values. For a choice with more than
  two entries a host then shows the wrong labels and sends the wrong value when the user
  picks one (e.g. "800 Hz" arrives as 0.25, which the plug-in reads as index 0). Each scale
  point is mapped back to minimum + value * (maximum - minimum); the normalised values are
  printed with six digits, so results within 1e-3 of an index become that index.
- Units. JUCE writes none, so hosts show bare numbers. Every parameter whose label is dB,
  Hz, ms or % gets units:db, units:hz, units:ms or units:pc. The labels are read from the
  float rows of the parameter table, src/shell/ParameterTable.h (the bundle test checks them
  against the built plug-in).
- Class. JUCE classes every effect as a plain lv2:Plugin, which hosts file under
  "Plugin". The strip is listed as a dynamics processor: the compressor is its centre, and
  hosts that group by class (Ardour's plug-in selector, Carla) show "Dynamics", the same
  first category the VST3 build declares. doap:Project is stated as well: lv2:Plugin is a
  kind of it, but sord_validate does not infer that for doap:maintainer and doap:release.

ui.ttl
- ui:noUserResize is a feature, not extension data, and opts:interface is extension data,
  not a feature; both are dropped from the wrong list (hosts ask for either by URI anyway).

manifest.ttl
- No empty preset. JUCE lists one preset per host program; the plug-in has a single
  unnamed program (its presets are a parameter), which hosts showed as a nameless preset
  that does nothing. Presets without a name are removed."""
import re
import sys

bundle, parameter_table = sys.argv[1], sys.argv[2]
dsp_path, manifest_path, ui_path = bundle + "/dsp.ttl", bundle + "/manifest.ttl", bundle + "/ui.ttl"

UNITS = {"dB": "units:db", "Hz": "units:hz", "ms": "units:ms", "%": "units:pc"}
PLUGIN_CLASS = "lv2:DynamicsPlugin"

number = r"(-?[0-9.eE+-]+)"
param_block_re = re.compile(r"plug:(\S+)\n\ta lv2:Parameter ;.*?(?=\n\n)", re.S)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def write_if_changed(path, old, new):
    if new != old:
        with open(path, "w", encoding="utf-8") as f:
            f.write(new)


def parameter_units(source):
    """ID -> LV2 unit for the table's float rows:
    table::number (Param::x, "id", "Name", { start, end, step, skew }, default, "label", ...)."""
    float_re = re.compile(r'table::number\s*\(\s*Param::\w+\s*,\s*"([^"]+)"\s*,\s*"[^"]*"\s*,'
                          r'\s*\{[^}]*\}\s*,\s*[^,"]+,\s*"([^"]*)"')
    return {pid: UNITS[label] for pid, label in float_re.findall(source) if label in UNITS}


def plain_scale_points(block):
    if "lv2:scalePoint" not in block:
        return block
    lo = float(re.search(r"lv2:minimum " + number, block).group(1))
    hi = float(re.search(r"lv2:maximum " + number, block).group(1))

    def plain(m):
        v = lo + float(m.group(1)) * (hi - lo)
        return "rdf:value %s ;" % (("%d" % round(v)) if abs(v - round(v)) < 1e-3 else repr(v))

    return re.sub(r"rdf:value " + number + " ;", plain, block)


def with_unit(block, unit):
    if unit is None or "units:unit" in block:
        return block
    # After the label line, which every parameter block has.
    return re.sub(r"(\trdfs:label \"[^\"]*\" ;\n)", r"\1\tunits:unit %s ;\n" % unit, block, count=1)


def fix_dsp(text, units):
    def fix_block(match):
        return with_unit(plain_scale_points(match.group(0)), units.get(match.group(1)))

    text = param_block_re.sub(fix_block, text)
    # The plug-in's own description: the one "\ta lv2:Plugin ..." line in dsp.ttl (run twice, same result).
    return re.sub(r"^\ta lv2:Plugin\b[^;\n]*;$", "\ta lv2:Plugin , %s , doap:Project ;" % PLUGIN_CLASS, text,
                  count=1, flags=re.M)


def fix_ui(text):
    text = re.sub(r"(lv2:extensionData\b[^;]*?)\s*ui:noUserResize ,", r"\1", text, flags=re.S)
    return re.sub(r"(lv2:optionalFeature\b[^;]*?)\s*opts:interface ,", r"\1", text, flags=re.S)


def fix_manifest(text):
    # A preset is one blank-line separated statement: "<uri>\n\ta pset:Preset ;\n ... rdfs:label "" ; ...".
    statements = re.split(r"(?<=\n)\n", text)
    kept = [s for s in statements if not ("a pset:Preset" in s and 'rdfs:label "" ;' in s)]
    return "\n".join(kept)


units = parameter_units(read(parameter_table))
if not units:
    sys.exit("fix_lv2_bundle.py: found no parameter units in " + parameter_table)
dsp = read(dsp_path)
write_if_changed(dsp_path, dsp, fix_dsp(dsp, units))
manifest = read(manifest_path)
write_if_changed(manifest_path, manifest, fix_manifest(manifest))
try:
    ui = read(ui_path)
    write_if_changed(ui_path, ui, fix_ui(ui))
except FileNotFoundError:  # a build without an editor has no ui.ttl
    pass
