#!/usr/bin/env python3
"""Checks the include directions of the tree against one table.

Every source file belongs to the component of the longest folder prefix in
COMPONENTS; a quoted include of a file of another component must name a
component that the including one may use (ALLOWED, taken transitively).
Tests and test helpers of a component may also use tests/support and the
doubles' shared code. Prints each violation; exits 1 when there is one.
Run with --edges to print the include directions that the tree has.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Folder -> component. The longest matching prefix wins.
COMPONENTS = {
    "core/base": "core/base",
    "core/lock": "core/lock",
    "core/util": "core/util",
    "core/memory": "core/memory",
    "core/string": "core/string",
    "core/hash": "core/hash",
    "core/system": "core/system",
    "core/thread": "core/thread",
    "core/time": "core/time",
    "core/file": "core/file",
    "core/security": "core/security",
    "core/process": "core/process",
    "core/log": "core/log",
    "core/pipe": "core/pipe",
    "core/debug": "core/debug",
    "core": "core",
    "contrib/cajun/json": "json",
    "Protocol": "protocol",
    "streaming": "streaming",
    "archive": "archive",
    "analytics": "analytics",
    "agent": "agent",
    "ui/app": "ui/app",
    "ui": "ui",
    "bootstrapper": "bootstrapper",
    "program": "program",
    "tests/support": "tests/support",
    "tests/doubles": "tests/doubles",
    "tests/e2e": "tests/e2e",
    "tests/deps": "tests/deps",
}

# Component -> the components it may include directly; uses are transitive.
# Core's folders, lowest first: base holds the one include of windows.h.
ALLOWED = {
    "core/base": [],
    "core/lock": ["core/base"],
    "core/util": ["core/base", "core/lock"],
    "core/memory": ["core/lock", "core/util"],
    "core/string": ["core/base", "core/memory"],
    "core/hash": ["core/base", "core/util", "core/string"],
    "core/system": ["core/base", "core/string"],
    "core/thread": ["core/base", "core/lock", "core/util", "core/memory", "core/system"],
    "core/time": ["core/base", "core/lock", "core/util", "core/system"],
    "core/file": ["core/thread", "core/time", "core/string", "core/memory"],
    "core/security": ["core/base", "core/util", "core/string", "core/system"],
    "core/process": ["core/file", "core/security"],
    "core/log": ["core/process", "core/thread", "core/time"],
    "core/pipe": ["core/base", "core/util", "core/string"],
    "core/debug": ["core/process", "core/thread", "core/file", "core/system"],
    "core": ["core/debug", "core/log", "core/pipe", "core/hash"],
    # Libraries, lowest first.
    "json": [],
    "protocol": [],
    "streaming": ["core", "json"],
    "archive": ["streaming"],
    "analytics": ["core", "json", "protocol"],
    "agent": ["archive", "streaming", "analytics"],
    "ui": ["agent"],
    "bootstrapper": ["ui"],
    "ui/app": ["bootstrapper"],
    "program": ["ui/app"],
    "tests/support": ["core"],
    "tests/doubles": ["bootstrapper"],
    "tests/e2e": ["bootstrapper"],
    "tests/deps": [],
}

# What tests of a component may use besides the component's own uses.
TEST_EXTRA_OF = {
    "core/security": ["core/file"],
}

# What tests (*_test.cc, *_bench.cc and files under a tests/ folder) may use
# besides their own component's uses.
TEST_EXTRA = ["tests/support", "tests/doubles"]

SOURCE = re.compile(r"\.(cc|c|h|hpp|inc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def component_of(path):
    best = None
    for prefix, name in COMPONENTS.items():
        if path == prefix or path.startswith(prefix + "/"):
            if best is None or len(prefix) > len(best[0]):
                best = (prefix, name)
    return best[1] if best else None


def closure(name, seen=None):
    seen = set() if seen is None else seen
    for used in ALLOWED.get(name, []):
        if used not in seen:
            seen.add(used)
            closure(used, seen)
    return seen


def is_test(path):
    base = os.path.basename(path)
    return (base.endswith(("_test.cc", "_bench.cc")) or "/tests/" in "/" + path
            or "/testdata/" in "/" + path or path.startswith("tests/"))


def source_files():
    for top, dirs, files in os.walk(ROOT):
        rel_top = os.path.relpath(top, ROOT)
        dirs[:] = [d for d in dirs
                   if not d.startswith(".") and not (rel_top == "." and d.startswith("build"))]
        for f in files:
            if SOURCE.search(f):
                yield os.path.normpath(os.path.join(rel_top, f))


def main():
    edges = "--edges" in sys.argv
    violations = []
    seen_edges = {}
    for path in sorted(source_files()):
        own = component_of(path)
        if own is None:
            continue
        allowed = closure(own) | {own}
        if is_test(path):
            for extra in TEST_EXTRA + TEST_EXTRA_OF.get(own, []):
                allowed |= closure(extra) | {extra}
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for target in INCLUDE.findall(text):
            if not os.path.exists(os.path.join(ROOT, target)):
                continue  # generated, or relative to the including file
            used = component_of(os.path.normpath(target))
            if used is None or used == own:
                continue
            seen_edges.setdefault((own, used), path)
            if used not in allowed:
                violations.append(f"{path}: {own} may not include {target} ({used})")
    if edges:
        for (own, used), example in sorted(seen_edges.items()):
            print(f"{own} -> {used}  (e.g. {example})")
        return 0
    for v in violations:
        print(v)
    if violations:
        print(f"{len(violations)} include(s) against the layering")
        return 1
    print("layering: every include points downwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
