#!/usr/bin/env python3
# From `perf script -F tid,time,ip,sym` of a run recorded with -g: per function given, the samples
# with it in their call chain, and the wall time with at least one thread in it (the distinct
# intervals of 1/FREQUENCY s holding such a sample).
#   perf_in_flight.py SCRIPT_OUTPUT FREQUENCY FUNCTION...
import sys

path, frequency, functions = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
samples, counts, bins, first, last = 0, {f: 0 for f in functions}, {f: set() for f in functions}, None, None
chain, time = set(), None


def close():
    global samples
    if time is None:
        return
    samples += 1
    for f in functions:
        if f in chain:
            counts[f] += 1
            bins[f].add(int(time * frequency))


for line in open(path):
    if not line.strip():
        close()
        chain, time = set(), None
    elif not line.startswith("\t"):
        close()
        chain, time = set(), float(line.split()[1].rstrip(":"))
        first = time if first is None else first
        last = time
    else:
        chain.add(line.split()[1].split("+")[0])
close()
print(f"perf: {samples} samples over {last - first:.3f} s")
for f in functions:
    print(f"perf: {f}: {counts[f]} samples ({counts[f] / frequency:.3f} s of a core), in flight {len(bins[f]) / frequency:.3f} s")
