#!/usr/bin/env python3
"""The layering rule of the source folders, checked on every #include.

The layers come from one place, the table of docs/architecture.md's "Layers"
section: each row `| N | `src/<folder>/` | ... |` (or `tools/`) puts a folder on
layer N, 1 being the ground. A file may include headers of its own folder and of
folders on lower layers; an include of a folder on the same layer or a higher
one breaks the rule, and so does a folder under src/ that the table leaves out.

    layering_test.py REPO          check REPO's src/ and tools/
    layering_test.py --self-check  show that the check fails where it should
"""

import pathlib
import re
import sys
import tempfile

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c", ".inc"}
TABLE_ROW = re.compile(r"^\|\s*(\d+)\s*\|\s*`((?:src/[A-Za-z0-9_]+|tools)/)`\s*\|")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


LAYER_PAGE = pathlib.Path("docs") / "architecture.md"
LAYER_SECTION = "## Layers"


def read_layers(page):
    """Folder key ("base", "tools") to layer number, from the page's layer table."""
    layers = {}
    in_section = False
    if not page.is_file():
        return layers
    for line in page.read_text(encoding="utf-8").splitlines():
        if line.startswith("## "):
            in_section = line.strip() == LAYER_SECTION
            continue
        match = TABLE_ROW.match(line) if in_section else None
        if match:
            path = match.group(2)
            key = "tools" if path == "tools/" else path[len("src/"):-1]
            layers[key] = int(match.group(1))
    return layers


def folder_of(repo, path):
    """The folder key a source file belongs to."""
    rel = path.relative_to(repo).parts
    return "tools" if rel[0] == "tools" else rel[1]


def included_folder(repo, path, target, folders):
    """The folder key an include names, or None for a header outside our folders."""
    own = folder_of(repo, path)
    resolved = (path.parent / target).resolve()
    src = (repo / "src").resolve()
    # A path relative to the including file that leaves its folder ("../x/y.h").
    if "/" in target and target.startswith(".."):
        try:
            rel = resolved.relative_to(src).parts
            return rel[0] if len(rel) > 1 else None
        except ValueError:
            try:
                resolved.relative_to((repo / "tools").resolve())
                return "tools"
            except ValueError:
                return None
    first = target.split("/")[0]
    if "/" in target and first in folders:
        return first
    return own


def check(repo):
    """Prints every offending line and returns the number of faults."""
    repo = pathlib.Path(repo).resolve()
    layers = read_layers(repo / LAYER_PAGE)
    faults = 0
    if not layers:
        print(f"layering: {LAYER_PAGE} has no '{LAYER_SECTION}' table with layer numbers")
        return 1
    src_folders = sorted(p.name for p in (repo / "src").iterdir() if p.is_dir())
    for name in src_folders:
        if name not in layers:
            print(f"layering: src/{name}/ is missing from the layer table of {LAYER_PAGE}")
            faults += 1
    for name in layers:
        if name != "tools" and name not in src_folders:
            print(f"layering: the layer table of {LAYER_PAGE} names src/{name}/, which does not exist")
            faults += 1
    folders = set(layers)

    edges = {}
    files = [p for top in ("src", "tools") if (repo / top).is_dir()
             for p in sorted((repo / top).rglob("*")) if p.suffix in SOURCE_SUFFIXES and p.is_file()]
    for path in files:
        own = folder_of(repo, path)
        if own not in layers:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = included_folder(repo, path, match.group(1), folders)
            if target is None or target == own or target not in layers:
                continue
            edges.setdefault((own, target), []).append((path, number, line.strip()))
            if layers[target] >= layers[own]:
                where = "the same layer as" if layers[target] == layers[own] else "a layer above"
                print(f"{path.relative_to(repo)}:{number}: {line.strip()}")
                print(f"    {own}/ (layer {layers[own]}) includes {target}/ (layer {layers[target]}), "
                      f"{where} it")
                faults += 1
    for (a, b) in sorted(edges):
        if a < b and (b, a) in edges:
            pa, na, la = edges[(a, b)][0]
            pb, nb, lb = edges[(b, a)][0]
            print(f"layering: {a}/ and {b}/ include each other: "
                  f"{pa.relative_to(repo)}:{na}: {la} and {pb.relative_to(repo)}:{nb}: {lb}")
    return faults


def self_check():
    """Runs the check on small trees and expects it to fail exactly where the rule breaks."""
    table = ("## Layers\n\n| layer | folder | subsystem |\n|---|---|---|\n"
             "| 1 | `src/base/` | ground |\n| 2 | `src/fonts/` | a |\n| 2 | `src/input/` | b |\n"
             "| 3 | `src/top/` | top |\n| 4 | `tools/` | tool |\n\n## Next\n")
    cases = [
        ("downward includes pass", {"src/top/t.cpp": '#include "input/i.h"\n#include "base/b.h"\n#include "t.h"\n',
                                    "tools/m.cpp": '#include "top/t.h"\n#include <vector>\n'}, 0),
        ("an upward include fails", {"src/base/b.cpp": '#include "top/t.h"\n'}, 1),
        ("the same layer fails", {"src/fonts/f.cpp": '#include "input/i.h"\n'}, 1),
        ("two folders including each other fail twice", {"src/fonts/f.cpp": '#include "input/i.h"\n',
                                                         "src/input/i.cpp": '#include "fonts/f.h"\n'}, 2),
        ("a relative path upward fails", {"src/base/b.cpp": '#include "../top/t.h"\n'}, 1),
        ("the library including the tool fails", {"src/top/t.cpp": '#include "../../tools/cli.h"\n'}, 1),
        ("a folder outside the table fails", {"src/extra/e.cpp": '#include "base/b.h"\n'}, 1),
        ("a table outside the Layers section is not read",
         {"docs/architecture.md": "## Source layout\n\n| 1 | `src/base/` | ground |\n| 4 | `tools/` | tool |\n"}, 1),
    ]
    failed = 0
    for name, files, want in cases:
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            (root / LAYER_PAGE).parent.mkdir(parents=True, exist_ok=True)
            (root / LAYER_PAGE).write_text(table, encoding="utf-8")
            for folder in ("src/base", "src/fonts", "src/input", "src/top", "tools"):
                (root / folder).mkdir(parents=True, exist_ok=True)
            for rel, text in files.items():
                (root / rel).parent.mkdir(parents=True, exist_ok=True)
                (root / rel).write_text(text, encoding="utf-8")
            print(f"-- {name}")
            got = check(root)
            if got != want:
                print(f"self-check '{name}': {got} faults, expected {want}")
                failed += 1
    print("layering self-check: " + ("failed" if failed else "every case as expected"))
    return 1 if failed else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-check":
        return self_check()
    if len(argv) != 2:
        print(__doc__.strip())
        return 2
    faults = check(argv[1])
    print(f"layering: {faults} fault(s)" if faults else "layering: every include points down")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
