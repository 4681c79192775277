#!/usr/bin/env python3
"""Holds the C++ sources git knows to the rooms of scripts/rooms.txt.

Fails (exit 1, one line per fault, file:line: what) on:
- an #include "..." of the project from a room that may not include the
  included file's room, or that names no file of the project;
- a cycle between rooms, in the includes made or in the rooms allowed;
- a neutral file (outside the system folders) that branches on the system
  or includes a system folder's file by its path;
- a neutral header that names errno or C++ exceptions, unless it is a known
  one (whose entry fails once it no longer does) or the one boundary header,
  where the command-line contract's forms are made;
- more than one boundary header.
Rooms marked "*" (tests, fuzz, bench) are held to none of it.
"""
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
ROOMS = ROOT / "scripts" / "rooms.txt"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SYSTEM_BRANCH = re.compile(r"\b(_WIN32|_WIN64|__linux__|__unix__|__APPLE__|_MSC_VER|__MINGW32__|__MINGW64__)\b")
FAILURE_FORMS = re.compile(r"\berrno\b|<cerrno>|<errno\.h>|\bstd::exception\b|<stdexcept>|<exception>")


class Rooms:
    def __init__(self, text):
        self.paths = []  # (path, room), longest first
        self.allowed = {}  # room: set of rooms, or None for any
        self.systems = []
        self.known = {}  # header: line in rooms.txt
        self.boundary = None  # (header, line in rooms.txt)
        self.faults = []
        for number, raw in enumerate(text.splitlines(), 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            word, _, rest = line.partition(" ")
            if word == "room":
                self.add_room(rest, number)
            elif word == "system":
                self.systems = rest.split()
            elif word == "known-failure-forms":
                self.known[rest.strip()] = number
            elif word == "boundary":
                if self.boundary is not None:
                    self.faults.append(f"{ROOMS.name}:{number}: a second boundary header: the "
                                       "contract's forms are made in one place")
                self.boundary = (rest.strip(), number)
            else:
                self.faults.append(f"{ROOMS.name}:{number}: unknown line: {raw}")
        self.paths.sort(key=lambda entry: len(entry[0]), reverse=True)
        for room, allowed in self.allowed.items():
            for other in allowed or ():
                if other not in self.allowed:
                    self.faults.append(f"{ROOMS.name}: room {room} names no room {other}")

    def add_room(self, rest, number):
        name, _, rest = rest.partition("=")
        paths, _, allowed = rest.partition(":")
        name = name.strip()
        if name in self.allowed:
            self.faults.append(f"{ROOMS.name}:{number}: room {name} declared twice")
        self.allowed[name] = None if allowed.split() == ["*"] else set(allowed.split())
        self.paths.extend((path, name) for path in paths.split())

    def room_of(self, file):
        for path, room in self.paths:
            if file == path or (path.endswith("/") and file.startswith(path)):
                return room
        return None

    def is_system(self, file):
        return any(file.startswith(folder) for folder in self.systems)

    def is_free(self, room):
        return self.allowed.get(room, set()) is None


def tracked():
    listing = subprocess.run(["git", "ls-files", "*.cpp", "*.hpp", "*.cpp.in"], cwd=ROOT,
                             check=True, capture_output=True, text=True).stdout
    return listing.split()


def resolve(name, file, known, rooms):
    """The project file an include names: beside the including file, from
    the source root, or (a bare name) in every system folder."""
    beside = str(pathlib.PurePosixPath(file).parent / name)
    if beside in known:
        return [beside]
    if name in known:
        return [name]
    found = [folder + name for folder in rooms.systems if folder + name in known]
    if "/" not in name and found and len(found) == len(rooms.systems):
        return found
    return []


def strip_comments(line):
    return line.split("//", 1)[0]


def check_file(file, lines, known, rooms, edges, faults):
    room = rooms.room_of(file)
    if room is None:
        faults.append(f"{file}: in no room of {ROOMS.name}")
        return
    free = rooms.is_free(room)
    system = rooms.is_system(file)
    for number, line in enumerate(lines, 1):
        where = f"{file}:{number}"
        if not free and not system and line.lstrip().startswith("#") and \
                SYSTEM_BRANCH.search(strip_comments(line)):
            faults.append(f"{where}: a neutral file branches on the system")
        match = INCLUDE.match(line)
        if not match:
            continue
        targets = resolve(match.group(1), file, known, rooms)
        if not targets:
            faults.append(f'{where}: "{match.group(1)}" names no file of the project')
            continue
        for target in targets:
            check_include(where, file, room, target, match.group(1), rooms, edges, faults)


def check_include(where, file, room, target, name, rooms, edges, faults):
    other = rooms.room_of(target)
    if other is None or rooms.is_free(room):
        return
    if rooms.is_system(target) and not rooms.is_system(file) and "/" in name:
        faults.append(f'{where}: a neutral file includes the system file "{name}"')
    if other != room:
        edges.setdefault(room, set()).add(other)
        if other not in rooms.allowed[room]:
            faults.append(f'{where}: {room} may not include {other} ("{name}")')


def cycles(graph):
    """Each cycle of `graph` (room: set of rooms), once, as a list of rooms."""
    found, state, path = [], {}, []

    def visit(node):
        state[node] = "open"
        path.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                found.append(path[path.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt)
        path.pop()
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node)
    return found


def check_failure_forms(files, rooms, faults):
    for file in files:
        room = rooms.room_of(file)
        if not file.endswith(".hpp") or room is None or rooms.is_free(room) or rooms.is_system(file):
            continue
        names = FAILURE_FORMS.search((ROOT / file).read_text(encoding="utf-8"))
        if rooms.boundary is not None and file == rooms.boundary[0]:
            continue
        if names and file not in rooms.known:
            faults.append(f"{file}: a neutral header names {names.group(0)}: return a Result or Failure")
        if not names and file in rooms.known:
            faults.append(f"{ROOMS.name}:{rooms.known[file]}: {file} no longer names errno or "
                          "exceptions: take it off the list")
    listed = dict(rooms.known)
    if rooms.boundary is not None:
        listed[rooms.boundary[0]] = rooms.boundary[1]
    for file, number in listed.items():
        if file not in files:
            faults.append(f"{ROOMS.name}:{number}: no such file: {file}")


def main():
    rooms = Rooms(ROOMS.read_text(encoding="utf-8"))
    faults = list(rooms.faults)
    files = tracked()
    known = set(files)
    edges = {}
    for file in files:
        lines = (ROOT / file).read_text(encoding="utf-8").splitlines()
        check_file(file, lines, known, rooms, edges, faults)
    allowed = {room: rooms_ for room, rooms_ in rooms.allowed.items() if rooms_ is not None}
    for cycle in cycles(allowed):
        faults.append(f"{ROOMS.name}: the rooms allowed form a cycle: {' -> '.join(cycle)}")
    for cycle in cycles(edges):
        faults.append(f"the includes form a cycle between rooms: {' -> '.join(cycle)}")
    check_failure_forms(known, rooms, faults)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
