#!/usr/bin/env python3
"""Every file or folder of the repository that the documentation names
exists, and every script a documented command runs is executable.

    check_doc_paths.py SOURCE_DIR

Reads README.md, CONTRIBUTING.md, docs/*.md and packaging/linux/README.md.
A name counts when it starts with one of the repository's own top-level
folders (src/, tests/, scripts/, …) or is one of its top-level files; a
"*" is a pattern that must match something; names with a placeholder
(<area>, NAME, …) and build outputs (build/, build-package/, run-state/)
are not files of the repository and are skipped. In fenced code blocks, a
scripts/… word in a command's place (line start, after sudo, &&, ||, |, ;)
must also be executable.
"""
import glob
import os
import re
import sys

ROOTS = ("src", "tests", "scripts", "docs", "packaging", "tunneld", "devserver", "cmake", "tools",
         "fuzz", "assets", ".ci")
TOP_FILES = ("README.md", "CONTRIBUTING.md", "CMakeLists.txt", ".clang-format", ".editorconfig")
NAME = re.compile(r"(?<![\w./~$-])((?:%s)/[A-Za-z0-9_./*+-]*|(?:%s))(?![\w/])"
                  % ("|".join(re.escape(r) for r in ROOTS), "|".join(re.escape(f) for f in TOP_FILES)))
PLACEHOLDER = re.compile(r"[<>{}…]|\.\.\.|/[A-Z][A-Z_]+(?:/|$)")
# Pages a document announces before they are written: remove an entry once
# its file is in the tree.
ANNOUNCED = set()
COMMAND_PLACE = re.compile(r"(?:^|sudo\s+|&&\s*|\|\|\s*|\|\s*|;\s*|\$\s+|bash\s+)(scripts/[A-Za-z0-9_./-]+)")


def docs(root):
    names = ["README.md", "CONTRIBUTING.md", "packaging/linux/README.md"]
    names += sorted(os.path.relpath(p, root) for p in glob.glob(os.path.join(root, "docs", "*.md")))
    return [n for n in names if os.path.exists(os.path.join(root, n))]


def fenced_blocks(text):
    """(line number, line) of every line inside ``` fences."""
    inside = False
    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("```"):
            inside = not inside
            continue
        if inside:
            yield number, line


def exists(root, name):
    name = name.rstrip(".,:;")
    if "*" in name:
        return bool(glob.glob(os.path.join(root, name)))
    return os.path.exists(os.path.join(root, name))


def check(root):
    problems, checked = [], 0
    for doc in docs(root):
        text = open(os.path.join(root, doc), encoding="utf-8").read()
        for number, line in enumerate(text.splitlines(), 1):
            for match in NAME.finditer(line):
                name = match.group(1)
                # The rest of the word decides whether it is a placeholder.
                tail = line[match.end():].split(" ", 1)[0]
                if PLACEHOLDER.search(name + tail) or name.endswith("/."):
                    continue
                name = name.rstrip(".,:;")
                checked += 1
                if not exists(root, name) and name not in ANNOUNCED:
                    problems.append(f"{doc}:{number}: names {name}, which does not exist")
        for number, line in fenced_blocks(text):
            for match in COMMAND_PLACE.finditer(line.strip()):
                script = match.group(1).rstrip(".,:;")
                path = os.path.join(root, script)
                if os.path.isfile(path) and not os.access(path, os.X_OK):
                    problems.append(f"{doc}:{number}: runs {script}, which is not executable")
    return problems, checked


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    problems, checked = check(argv[1])
    print(f"{checked} names of files and folders checked in {len(docs(argv[1]))} documents")
    for p in problems:
        print("MISSING: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
