#!/usr/bin/env python3
# From `strace -f -ttt -T -e trace=ioctl -o FILE`: per request, the calls, their summed time and the
# wall time with at least one of them in flight.  Usage: ioctl_in_flight.py FILE
import re, sys, collections
iv = collections.defaultdict(list)
pending = {}
for line in open(sys.argv[1]):
    m = re.match(r'(\d+)\s+(\d+\.\d+)\s+(.*)$', line)
    if not m: continue
    pid, ts, rest = m.group(1), float(m.group(2)), m.group(3)
    if rest.startswith('ioctl(') and '<unfinished' in rest:
        req = rest.split(',')[1].strip()
        pending[pid] = (req, ts); continue
    d = re.search(r'<(\d+\.\d+)>\s*$', rest)
    if not d: continue
    d = float(d.group(1))
    if rest.startswith('<... ioctl resumed'):
        req, start = pending.pop(pid, ('?', ts - d))
        iv[req].append((start, start + d))
    elif rest.startswith('ioctl('):
        req = rest.split(',')[1].strip()
        iv[req].append((ts, ts + d))
def union(l):
    l = sorted(l); tot = 0; s = e = None
    for a, b in l:
        if e is None or a > e:
            if e is not None: tot += e - s
            s, e = a, b
        else: e = max(e, b)
    return tot + (e - s if e is not None else 0)
allv = []
for req, l in sorted(iv.items(), key=lambda x: -len(x[1])):
    allv += l
    print(f"{req}: {len(l)} calls, summed {sum(b-a for a,b in l):.3f} s, in flight {union(l):.3f} s")
print(f"all ioctl: in flight {union(allv):.3f} s")
