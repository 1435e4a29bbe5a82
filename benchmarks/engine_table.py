"""Turns engine_benchmarks' JSON into the README's table: the median share of
one core per second of stereo audio for each engine, and the ratios. The
processor / engine ratio is the paired measurement (processorOverEngine),
which holds up on a busy machine where separate runs do not."""

import json
import re
import sys

import machine

results = json.load(open(sys.argv[1]))
print("\n".join(machine.lines(machine.describe(results["context"].get("engine kernels")))))
print()

rows = {}
for b in results["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    m = re.match(r"(\w+)/rate:(\d+)/block:(\d+)", b["name"])
    row = rows.setdefault((int(m[2]), int(m[3])), {})
    if m[1] == "processorOverEngine":
        row["ratio"] = b["processor_over_engine"]
    else:
        row[m[1]] = b["core_%"]

print("| rate / block | processor | bare engine | zita non-uniform | zita uniform | processor / engine | processor / zita (non-uniform) |")
print("|---|---|---|---|---|---|---|")
for (rate, block), r in sorted(rows.items(), key=lambda kv: (kv[0][0], kv[0][1])):
    p, e, zn, zu, ratio = (r.get(k, float("nan")) for k in ("processorBlock", "bareEngineBlock", "zitaNonUniformBlock", "zitaUniformBlock", "ratio"))
    print(f"| {rate // 1000} kHz / {block} | {p:.2f} % | {e:.2f} % | {zn:.2f} % | {zu:.2f} % | {ratio:.3f} | {p / zn:.2f} |")
