#!/usr/bin/env python3
"""The README's table of the settings file lists every key the client reads,
and only those, with the client's own defaults.

    check_settings_table.py SOURCE_DIR

The keys come from src/base/core/app_settings.cpp (the key table and the keys it
reads one by one), the defaults from the members' initialisers in
src/base/core/app_settings.h; the README's rows look like
"| `key` | `default` | meaning |" (two keys may share a row: "`a` / `b`").
"""
import os
import re
import sys


def camel(key):
    head, *rest = key.split("_")
    return head + "".join(w.capitalize() for w in rest)


def code_settings(root):
    header = open(os.path.join(root, "src/base/core/app_settings.h"), encoding="utf-8").read()
    source = open(os.path.join(root, "src/base/core/app_settings.cpp"), encoding="utf-8").read()
    defaults = {}
    for m in re.finditer(r'^\s*QString (\w+) = QStringLiteral\("([^"]*)"\);', header, re.M):
        defaults[m.group(1)] = m.group(2)
    for m in re.finditer(r"^\s*int (\w+) = (-?\d+);", header, re.M):
        defaults[m.group(1)] = m.group(2)
    keys = {}
    for m in re.finditer(r'\{"([a-z0-9_]+)", &AppSettings::(\w+)\}', source):
        keys[m.group(1)] = m.group(2)
    for m in re.finditer(r'file\.value\(QStringLiteral\("([a-z0-9_]+)"\)\)', source):
        keys.setdefault(m.group(1), camel(m.group(1)))
    out = {}
    for key, member in keys.items():
        if member not in defaults:
            sys.exit(f"app_settings.h: no default found for {member} (key {key})")
        out[key] = defaults[member]
    return out


def readme_settings(root):
    text = open(os.path.join(root, "README.md"), encoding="utf-8").read()
    section = text.split("## Settings file", 1)[1].split("\n## ", 1)[0]
    out = {}
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 3 or not cells[0].startswith("`"):
            continue
        keys = re.findall(r"`([^`]+)`", cells[0])
        values = re.findall(r"`([^`]*)`", cells[1])
        if len(keys) != len(values):
            sys.exit(f"README.md: the row of {keys} has {len(values)} defaults")
        out.update(zip(keys, values))
    return out


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    code, readme = code_settings(argv[1]), readme_settings(argv[1])
    problems = []
    for key in sorted(set(code) - set(readme)):
        problems.append(f"the client reads {key} (default {code[key]!r}); the README's table lacks it")
    for key in sorted(set(readme) - set(code)):
        problems.append(f"the README's table lists {key}, which the client does not read")
    for key in sorted(set(code) & set(readme)):
        if code[key] != readme[key]:
            problems.append(f"{key}: default {readme[key]!r} in the README, {code[key]!r} in the client")
    print(f"{len(code)} settings of the client checked against the README's table")
    for p in problems:
        print("MISMATCH: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
