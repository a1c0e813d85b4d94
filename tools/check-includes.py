#!/usr/bin/env python3
"""Checks that the project's includes run only downward and form no cycle.

Layers, lowest first: base/, history/, scan/, then cli/ and app/ (which never include each
other). Inside scan/, the rooms in order: platform/, walk/, hash/, replace/, plan/, journal/; a room
includes its own files, lower rooms, and of scan/ itself only the run's vocabulary below, and
scan/platform/ includes nothing of scan/ but itself. Prints each include that breaks a rule
and exits with 1 when there is one.
"""
import pathlib
import re
import subprocess
import sys

LAYERS = {"base": 0, "history": 1, "scan": 2, "cli": 3, "app": 3}
ROOMS = ["platform", "walk", "hash", "replace", "plan", "journal"]
# What every step is handed by the run; none of them includes a room.
RUN_VOCABULARY = {
    "scan/scan_options.hpp",
    "scan/run_reporter.hpp",
    "scan/step_names.hpp",
    "scan/ordered_chunks.hpp",
    "scan/run_frame.hpp",
}
# Made by the build, not a file of the tree.
GENERATED = {"fenwyrd_version.hpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def room_of(path):
    parts = path.split("/")
    if parts[0] != "scan":
        return None
    if len(parts) > 2 and parts[1] in ROOMS:
        return parts[1]
    return ""  # scan/ itself: the run


def breaks_rule(source, target):
    source_top, target_top = source.split("/")[0], target.split("/")[0]
    if target_top not in LAYERS:
        return f"includes {target_top}/, which is no layer"
    if LAYERS[target_top] > LAYERS[source_top]:
        return "includes a higher layer"
    if LAYERS[target_top] == LAYERS[source_top] and target_top != source_top:
        return "includes a front end from the other"
    if source_top != "scan" or target_top != "scan":
        return None
    source_room, target_room = room_of(source), room_of(target)
    if source_room == "":
        return None
    if target_room == "":
        return None if target in RUN_VOCABULARY and source_room != "platform" else "includes the run"
    if ROOMS.index(target_room) > ROOMS.index(source_room):
        return f"includes scan/{target_room}/, a room above scan/{source_room}/"
    return None


def main():
    top = pathlib.Path(__file__).resolve().parent.parent
    listed = subprocess.run(
        ["git", "ls-files", "-z", "--", *(f"{layer}/*.{ext}" for layer in LAYERS for ext in ("cpp", "hpp"))],
        cwd=top, check=True, capture_output=True, text=True).stdout
    files = sorted(name for name in listed.split("\0") if name and (top / name).exists())
    graph, faults = {}, []
    for source in files:
        graph[source] = []
        for target in INCLUDE.findall((top / source).read_text(encoding="utf-8")):
            if target in GENERATED:
                continue
            if not (top / target).is_file():
                faults.append(f"{source}: includes {target}, which is not a path from the project's root")
                continue
            graph[source].append(target)
            fault = breaks_rule(source, target)
            if fault:
                faults.append(f"{source}: {fault}: {target}")

    # Depth-first search for a cycle among the files.
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for target in graph.get(node, []):
            if state.get(target) == "open":
                faults.append("include cycle: " + " -> ".join(trail[trail.index(target):] + [target]))
            elif target not in state:
                visit(target, trail + [target])
        state[node] = "done"

    for node in graph:
        if node not in state:
            visit(node, [node])

    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
