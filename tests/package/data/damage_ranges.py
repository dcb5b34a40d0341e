#!/usr/bin/env python3
"""Makes the damaged variants of one document with the shared damage.py and prints, in lines
that a C++ test reads without a JSON parser, where each entry lies and which bytes of the
original each variant touched.

usage: damage_ranges.py DAMAGE_PY GOOD.odt OUTDIR

  E <lfh> <end> <name>                 an entry: local header offset, end of its data
                                       (and descriptor), name
  V <file> <cut> <ranges> <comparable> a variant: file name, offset where the file was cut
                                       (-1: not cut), touched ranges "off:len,..." ("-": none),
                                       1 when its entries keep the original bytes (0 when the
                                       package was rebuilt and offsets mean nothing)
"""
import json, os, subprocess, sys

damage_py, good, outdir = sys.argv[1:4]
subprocess.run([sys.executable, damage_py, good, outdir, "--seed", "1"], check=True,
               stdout=subprocess.DEVNULL)
stem = os.path.splitext(os.path.basename(good))[0]
manifest = json.load(open(os.path.join(outdir, stem + ".manifest.json")))

for e in manifest["entries"]:
    end = e["data"] + e["csize"] + (16 if e["dd"] else 0)
    print("E", e["lfh"], end, e["name"])

for name, v in manifest["variants"].items():
    ranges = []
    for key in ("zeroed", "overwritten", "lfh_overwritten", "deleted"):
        if key in v:
            ranges.append((v[key][0], v[key][1]))
    if "inserted" in v:
        ranges.append((v["inserted"][0], 1))
    for flip in v.get("bit_flips", []):
        ranges.append((flip, 1))
    comparable = 0 if any(k in v for k in ("content_xml_cut", "content_xml_junk_inserted", "dropped")) else 1
    text = ",".join(f"{o}:{n}" for o, n in ranges) or "-"
    print("V", v["file"], v.get("cut_at", -1), text, comparable)
