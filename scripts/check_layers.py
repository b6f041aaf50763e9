#!/usr/bin/env python3
"""Checks that every include under src/ points down the floors of src/README.md.

Reads each `#include "..."` of the native tree and fails, naming the file and
the line, when one reaches a higher floor, when folders of one floor include
each other in a circle, when a file outside platform/ includes a header of
the operating system's own interface (POSIX, Linux, Windows), or when a file
outside the logging facility and the asset tool writes to standard output or
error itself.

Usage: check_layers.py [--includes-only] [SRC_DIR]   (default: the src/ beside this script)
"""

import os
import re
import sys

# Floors, lowest first. Each entry maps a folder under src/ to its floor
# (main.cpp, the one file at the top of src/, by its stem).
GROUND, MODULES, STATE, ADAPTERS, TOP = range(5)
FLOOR_NAMES = ["ground", "modules", "managed state", "command adapters", "start-up"]

UNITS = {
    # Ground: knows no feature of the launcher.
    "json": GROUND,
    "runtime": GROUND,
    "log": GROUND,
    "shell": GROUND,  # the shell interface, the result type, the command table, its fake
    "net": GROUND,
    "platform": GROUND,
    "utils": GROUND,
    "assets": GROUND,
    "wire": GROUND,  # the names of the events sent to the page, with their payloads
    # Feature modules, each with its records.
    "auth_service": MODULES,
    "game_manager": MODULES,
    "settings_manager": MODULES,
    "window_close": MODULES,
    "notification_db": MODULES,
    "process_monitor": MODULES,
    "overlay_window": MODULES,
    "custom_updater": MODULES,
    "backend_client": MODULES,  # the backend's REST calls, for the adapters
    # What a command is handed: the managed state and the configuration.
    "state": STATE,
    # Command adapters.
    "commands": ADAPTERS,
    # Start-up, setup, the dispatcher, the HTTP facility, the Qt backend.
    "app": TOP,
    "shell_qt": TOP,
    "main": TOP,
}

# Folders whose subfolders are units of their own (so that circles between
# them are found), e.g. platform/secrets and platform/file_io.
SPLIT = {"platform", "utils", "commands", "app", "shell"}

# The only places that may write to standard output or error themselves.
OUTPUT_ALLOWED = ("log/", "assets/tool/", "app/wire_tool/")
OUTPUT_PATTERNS = [
    (re.compile(r"std::cout\b"), "std::cout"),
    (re.compile(r"std::cerr\b"), "std::cerr"),
    (re.compile(r"std::clog\b"), "std::clog"),
    (re.compile(r"\bf(?:write|puts|printf)\s*\([^;]*\b(?:stdout|stderr)\b"), "a write to stdout/stderr"),
    (re.compile(r"(?<![\w:.>])(?:std::)?(?:printf|puts|perror)\s*\("), "printf/puts"),
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

# The operating system's own interface: only platform/ includes it, behind
# small operations of its own. The C and C++ standard headers (<cerrno>,
# <cstdio>, <ctime>, ...) are not of it.
SYSTEM_ALLOWED = ("platform/",)
SYSTEM_INCLUDE = re.compile(
    r"^\s*#\s*include\s*<("
    r"(?:sys|netinet|arpa|net|linux|asm|bits)/[^>]+"
    r"|(?:unistd|fcntl|poll|dirent|pthread|signal|netdb|termios|dlfcn|spawn|errno|sched|semaphore"
    r"|pwd|grp|syslog|mqueue|malloc|execinfo|link|ifaddrs|windows|winsock2|ws2tcpip|tlhelp32|psapi"
    r"|shlobj|shellapi|io|direct)\.h"
    r")>")
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc")


def unit_of(rel):
    """The unit (folder or file stem) a path under src/ belongs to."""
    stem = os.path.splitext(rel)[0]
    best = None
    for key in UNITS:
        if stem == key or stem.startswith(key + "/"):
            if best is None or len(key) > len(best):
                best = key
    if best is None:
        return None, None
    unit = best
    parts = stem.split("/")
    if best in SPLIT and len(parts) > 2:
        unit = "/".join(parts[:2])
    return unit, UNITS[best]


def strip_comment(line):
    # Good enough for this tree: a // comment or the text of a string is not
    # code that writes. Block comments are handled by the caller.
    out, in_str = [], False
    i = 0
    while i < len(line):
        c = line[i]
        if in_str:
            if c == "\\":
                i += 2
                continue
            if c == '"':
                in_str = False
            out.append(" ")
        elif c == '"':
            in_str = True
            out.append(" ")
        elif line.startswith("//", i):
            break
        else:
            out.append(c)
        i += 1
    return "".join(out)


def scan(src, check_output=True):
    problems = []
    edges = {}  # (from unit, to unit) -> first "file:line"
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            shown = "src/" + rel
            unit, floor = unit_of(rel)
            if unit is None:
                problems.append(f"{shown}: folder has no floor in scripts/check_layers.py")
                continue
            in_block = False
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    if not rel.startswith(SYSTEM_ALLOWED):
                        sys_m = SYSTEM_INCLUDE.match(line)
                        if sys_m:
                            problems.append(f"{shown}:{number}: includes the system header <{sys_m.group(1)}>; "
                                            "what is system-specific goes behind platform/")
                            continue
                    m = INCLUDE.match(line)
                    if m:
                        target = m.group(1)
                        if "/" not in target:
                            continue  # a header beside the file
                        t_unit, t_floor = unit_of(target)
                        if t_unit is None:
                            if os.path.exists(os.path.join(src, target)):
                                problems.append(f"{shown}:{number}: includes {target}, which has no floor")
                            continue
                        if t_floor > floor:
                            problems.append(
                                f"{shown}:{number}: includes {target} upward "
                                f"({FLOOR_NAMES[floor]} -> {FLOOR_NAMES[t_floor]})")
                        elif t_unit != unit:
                            edges.setdefault((unit, t_unit), f"{shown}:{number}")
                        continue
                    if not check_output or rel.startswith(OUTPUT_ALLOWED):
                        continue
                    code = line
                    if in_block:
                        end = code.find("*/")
                        if end < 0:
                            continue
                        code, in_block = code[end + 2:], False
                    start = code.find("/*")
                    if start >= 0 and code.find("*/", start) < 0:
                        code, in_block = code[:start], True
                    code = strip_comment(code)
                    for pattern, what in OUTPUT_PATTERNS:
                        if pattern.search(code):
                            problems.append(f"{shown}:{number}: writes to the terminal ({what}); use log/log.hpp")
                            break
    problems += circles(edges)
    return problems


def circles(edges):
    """Every circle between units, named by the includes that close it."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
    found, seen = [], set()
    state = {}

    def visit(node, trail):
        state[node] = "open"
        trail.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                loop = trail[trail.index(nxt):] + [nxt]
                key = frozenset(loop)
                if key not in seen:
                    seen.add(key)
                    steps = ", ".join(edges[(loop[i], loop[i + 1])] for i in range(len(loop) - 1))
                    found.append(f"circle {' -> '.join(loop)} ({steps})")
            elif nxt not in state:
                visit(nxt, trail)
        trail.pop()
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node, [])
    return found


def main(argv):
    args = argv[1:]
    check_output = "--includes-only" not in args
    args = [a for a in args if a != "--includes-only"]
    src = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    if not os.path.isdir(src):
        print(f"check_layers: no folder {src}", file=sys.stderr)
        return 2
    problems = scan(src, check_output)
    for p in problems:
        print(p)
    if problems:
        print(f"check_layers: {len(problems)} problem(s); floors and rules in src/README.md")
        return 1
    print("check_layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
