#!/usr/bin/env python3
"""The arrows between the agent's rooms go one way: each folder includes only
what the floor plan lets it, and platform code is picked by CMake, not by a
system's macro in shared code.

Usage: test_rooms.py SOURCE_DIR
"""
import os
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
PLATFORM_MACRO = re.compile(r'^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(Q_OS_\w+|__linux__|__APPLE__)',
                            re.MULTILINE)

# What each room may include of ours, by folder prefix of the included path.
ALLOWED = {
    "metrics": ("metrics/",),
    "broadcast": ("broadcast/",),
    "web": (),
    # The shared part of collect: itself and metrics, never one platform's collector.
    "collect": ("metrics/", "collect/"),
    "collect/linux": ("metrics/", "collect/"),
    "collect/macos": ("metrics/", "collect/"),
}
PLATFORM_FOLDERS = ("collect/linux/", "collect/macos/")
# The one header whose whole purpose is to tell the systems apart.
PLATFORM_SWITCHES = {"collect/macos/darwin.h"}


def room_of(relative):
    for room in ("collect/linux", "collect/macos"):
        if relative.startswith(room + "/"):
            return room
    return relative.split("/", 1)[0]


def own(included, source):
    """Whether an include names a file of ours (by folder from the top)."""
    return (source / included).is_file() and "/" in included


def faults(source):
    found = []
    # The rooms' own folders only: build trees beside them change as tests run.
    paths = []
    for top in ("metrics", "broadcast", "web", "collect"):
        for folder, _, files in os.walk(source / top):
            paths += [pathlib.Path(folder) / name for name in files]
    for path in sorted(paths):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        relative = path.relative_to(source).as_posix()
        room = room_of(relative)
        if room not in ALLOWED:
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for included in INCLUDE.findall(text):
            if not own(included, source):
                continue
            if not included.startswith(ALLOWED[room]):
                found.append(f"{relative} includes {included}")
            elif room == "collect" and included.startswith(PLATFORM_FOLDERS):
                found.append(f"{relative} (shared) includes {included}")
        if room in ALLOWED and relative not in PLATFORM_SWITCHES:
            if PLATFORM_MACRO.search(text):
                found.append(f"{relative} switches on a platform macro")
    return found


def main():
    source = pathlib.Path(sys.argv[1]).resolve()
    found = faults(source)
    for fault in found:
        print(fault)
    if not any((source / room).is_dir() for room in ("metrics", "collect", "broadcast")):
        print("no rooms found below", source)
        return 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
