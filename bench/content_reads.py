#!/usr/bin/env python3
"""Bytes a traced run read, by what each descriptor named.

    content_reads.py TREE TRACE...

Each TRACE is one thread's output of `strace -ff -y -e trace=pread64,read`. A read whose
descriptor names a path inside TREE is the tree's content; one of the digest cache's database
(a name with `digests.sqlite`) is the cache's; the rest (libraries, the history) is other.
"""
import re
import sys

CALL = re.compile(r"\b(?:pread64|read)\(\d+<([^>]*)>.*= (\d+)$")


def main():
    tree = sys.argv[1].rstrip("/") + "/"
    kinds = {"content": [0, 0, set()], "database": [0, 0, set()], "other": [0, 0, set()]}
    for trace in sys.argv[2:]:
        with open(trace, errors="replace") as lines:
            for line in lines:
                found = CALL.search(line.rstrip())
                if not found:
                    continue
                path, count = found.group(1), int(found.group(2))
                if path.startswith(tree):
                    kind = "content"
                elif "digests.sqlite" in path:
                    kind = "database"
                else:
                    kind = "other"
                kinds[kind][0] += count
                kinds[kind][1] += 1
                kinds[kind][2].add(path)
    print("; ".join(f"{kind} {v[0]:,} bytes in {v[1]:,} calls from {len(v[2]):,} files"
                    for kind, v in kinds.items()))


if __name__ == "__main__":
    main()
