#!/usr/bin/env python3
"""Every option a man page documents exists in its program's --help and the
reverse, with the same defaults and the same need of a value.

    check_man_pages.py MAN_PAGE PROGRAM [MAN_PAGE PROGRAM ...]

A man page writes an option as a .TP entry in its OPTIONS section
(".BI \\-\\-socket " path"") and its default as "default: VALUE" inside
parentheses in the entry's text; --help writes "  --socket <path>  ...
(default: VALUE)." as QCommandLineParser lays it out. Qt's own --help-all is not a program option.
"""
import re
import shlex
import subprocess
import sys

QT_OWN = {"--help-all"}
DEFAULT = re.compile(r"\bdefault:\s*([^);]*?)\s*[);]")
OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][A-Za-z0-9-]*)")


def roff_text(line):
    """The text a roff line prints (font macros and escapes removed)."""
    line = line.replace("\\-", "-").replace("\\(aq", "'").replace("\\&", "")
    if not line.startswith("."):
        return line
    macro, _, rest = line.partition(" ")
    try:
        args = shlex.split(rest, posix=True)
    except ValueError:
        args = rest.split()
    # Alternating-font macros (.BR, .IR, .BI, …) print their arguments
    # without spaces between them; .B and .I with spaces.
    joiner = "" if len(macro) == 3 else " "
    return joiner.join(args)


def man_options(path):
    lines = open(path, encoding="utf-8").read().splitlines()
    options, section, entry = {}, None, None
    for raw in lines:
        if raw.startswith(".SH"):
            section = raw[3:].strip().strip('"')
            entry = None
            continue
        if section != "OPTIONS":
            continue
        if raw.startswith(".TP"):
            entry = {"tag": None, "text": []}
            continue
        if raw.startswith(".PP") or raw.startswith(".P "):
            entry = None
            continue
        if entry is None:
            continue
        if entry["tag"] is None:
            tag = roff_text(raw)
            names = OPTION.findall(tag)
            rest = OPTION.sub("", tag).replace(",", "").strip()
            entry["tag"] = tag
            entry["names"] = names
            entry["value"] = bool(rest)
            key = max(names, key=len)
            options[key] = entry
        else:
            entry["text"].append(roff_text(raw))
    out = {}
    for key, e in options.items():
        m = DEFAULT.search(" ".join(" ".join(e["text"]).split()))
        out[key] = {"names": set(e["names"]), "value": e["value"], "default": m.group(1) if m else None}
    return out


def help_options(program):
    run = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=30)
    if run.returncode != 0:
        sys.exit(f"{program} --help: exit {run.returncode}\n{run.stderr}")
    options, current = {}, None
    in_options = False
    for line in run.stdout.splitlines():
        if line.strip() == "Options:":
            in_options = True
            continue
        if not in_options:
            continue
        if re.match(r"^  -", line):
            synopsis, _, text = line[2:].partition("  ")
            names = OPTION.findall(synopsis)
            value = "<" in synopsis
            current = {"names": set(names), "value": value, "text": [text.strip()]}
            options[max(names, key=len)] = current
        elif line.startswith("   ") and current is not None:
            current["text"].append(line.strip())
        elif not line.strip():
            current = None
    out = {}
    for key, o in options.items():
        if key in QT_OWN:
            continue
        m = DEFAULT.search(" ".join(o["text"]))
        out[key] = {"names": o["names"], "value": o["value"], "default": m.group(1) if m else None}
    return out


def compare(man_path, program):
    man, help_ = man_options(man_path), help_options(program)
    problems = []
    if not help_:
        problems.append(f"{program} --help lists no options")
    for key in sorted(set(man) - set(help_)):
        problems.append(f"{man_path}: documents {key}, which {program} --help does not list")
    for key in sorted(set(help_) - set(man)):
        problems.append(f"{man_path}: does not document {key} ({program} --help lists it)")
    for key in sorted(set(man) & set(help_)):
        m, h = man[key], help_[key]
        if m["names"] != h["names"]:
            problems.append(f"{key}: names {sorted(m['names'])} in the man page, {sorted(h['names'])} in --help")
        if m["value"] != h["value"]:
            problems.append(f"{key}: takes a value in {'the man page' if m['value'] else '--help'} only")
        if m["default"] != h["default"]:
            problems.append(f"{key}: default {m['default']!r} in the man page, {h['default']!r} in --help")
    return problems, len(man)


def main(argv):
    if len(argv) < 3 or len(argv) % 2 != 1:
        sys.exit(__doc__)
    problems = []
    for man_path, program in zip(argv[1::2], argv[2::2]):
        found, count = compare(man_path, program)
        problems += found
        print(f"{man_path}: {count} options checked against {program} --help")
    for p in problems:
        print("MISMATCH: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
