#!/usr/bin/env python3
"""Runs the examples of README.md, CHANGELOG.md and docs/*.md, so that a page that drifts fails.

An example is a fenced block preceded by a marker line:

    <!-- example -->                   the next ```sh block runs
    <!-- example file=NAME -->         the next block is written to NAME (in the current folder)
    <!-- example skip="REASON" -->     the next block is shown, not run: "skipped: REASON"

A skip whose reason is "needs glyphmint COMMAND" fails once the built tool has
that command (its --help succeeds), so that the example is run from then on.

The blocks of one page run in order in one bash process (so `cd` and `export`
carry over), under `set -euo pipefail`, in a scratch folder that holds `build`
(the build tree, the tool in build/bin), `java` (the sample host class) and
`scripts` as a checkout does, with build/bin on PATH and GLYPHMINT naming that folder. A
```sh block without a marker fails the check: a shell block on a page is an
example. A marker not followed by a block, or with an attribute it does not
know, fails too, and so does a relative link to a file or heading that does not
exist.

    doc_examples_test.py REPO BUILD SCRATCH   run every page's examples
    doc_examples_test.py --self-check         show that the check fails where it should
"""

import concurrent.futures
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

MARKER = re.compile(r"^<!--\s*example(?P<attrs>(?:\s+[a-z]+=(?:\"[^\"]*\"|\S+))*)\s*-->\s*$")
LOOSE_MARKER = re.compile(r"^<!--\s*example\b")
ATTR = re.compile(r"([a-z]+)=(\"[^\"]*\"|\S+)")
FENCE = re.compile(r"^(?P<fence>```+|~~~+)\s*(?P<info>[^`\s]*)")
SHELL_INFOS = {"sh", "bash", "shell"}
NEEDS_COMMAND = re.compile(r"needs glyphmint ([a-z]+)")
END_OF_FILE = "GLYPHMINT_EXAMPLE_END_OF_FILE"


class PageError(Exception):
    pass


def parse(page, text):
    """The page's examples in order: (kind, line, info, body, value), kind run, file or skip."""
    lines = text.splitlines()
    examples = []
    pending = None  # (line number, attributes) of a marker waiting for its block
    i = 0
    while i < len(lines):
        line = lines[i]
        number = i + 1
        if LOOSE_MARKER.match(line):
            match = MARKER.match(line)
            if not match:
                raise PageError(f"{page}:{number}: a malformed example marker: {line}")
            if pending is not None:
                raise PageError(f"{page}:{pending[0]}: an example marker without a block")
            attrs = {k: v.strip('"') for k, v in ATTR.findall(match.group("attrs"))}
            unknown = set(attrs) - {"file", "skip"}
            if unknown or len(attrs) > 1:
                raise PageError(f"{page}:{number}: an example marker takes one of file=NAME or skip=\"REASON\", "
                                f"not {' '.join(sorted(attrs))}")
            pending = (number, attrs)
            i += 1
            continue
        fence = FENCE.match(line)
        if fence:
            close = fence.group("fence")
            info = fence.group("info").lower()
            body = []
            j = i + 1
            while j < len(lines) and not lines[j].startswith(close):
                body.append(lines[j])
                j += 1
            if j == len(lines):
                raise PageError(f"{page}:{number}: a block that is never closed")
            if pending is None:
                if info in SHELL_INFOS:
                    raise PageError(f"{page}:{number}: a ```{info} block without an example marker "
                                    "(mark it <!-- example --> so that a test runs it)")
            else:
                attrs = pending[1]
                if "file" in attrs:
                    examples.append(("file", number, info, body, attrs["file"]))
                elif "skip" in attrs:
                    examples.append(("skip", number, info, body, attrs["skip"]))
                elif info in SHELL_INFOS:
                    examples.append(("run", number, info, body, None))
                else:
                    raise PageError(f"{page}:{number}: an example to run must be a ```sh block, not ```{info}")
                pending = None
            i = j + 1
            continue
        if pending is not None and line.strip():
            raise PageError(f"{page}:{pending[0]}: an example marker without a block")
        i += 1
    if pending is not None:
        raise PageError(f"{page}:{pending[0]}: an example marker without a block")
    return examples


LINK = re.compile(r"\]\(([^)\s]+)\)")


def slug(heading):
    """The anchor a heading gets on a rendered page: small letters, digits, - and _."""
    text = heading.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def check_links(repo, page, text):
    """Every relative link of the page names a file of the tree (and a heading of it when it has #)."""
    in_block = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            in_block = not in_block
        if in_block:
            continue
        for target in LINK.findall(line):
            if re.match(r"^[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            file = (repo / page).parent / path if path else repo / page
            if not file.exists():
                raise PageError(f"{page}:{number}: a link to {target}, which does not exist")
            if anchor and file.suffix == ".md":
                headings = [slug(h) for h in re.findall(r"^#+\s+(.*)$", file.read_text(encoding="utf-8"), re.M)]
                if anchor not in headings:
                    raise PageError(f"{page}:{number}: a link to {target}, whose page has no such heading")


def script_of(page, examples):
    """One bash script for the page's examples, each run announced with its line."""
    out = ["set -euo pipefail",
           "GLYPHMINT_EXAMPLE_LINE=0",
           "trap 'status=$?; [ $status -eq 0 ] || echo \"doc-examples: the example at %s:$GLYPHMINT_EXAMPLE_LINE "
           "failed (status $status)\"' EXIT" % page]
    for kind, line, _info, body, value in examples:
        if kind == "skip":
            # A skip for a command the tool lacks ends once the tool has it.
            needs = NEEDS_COMMAND.fullmatch(value)
            if needs:
                command = shlex.quote(needs.group(1))
                gone = f"doc-examples: {page}:{line}: glyphmint {needs.group(1)} exists now: remove the skip"
                out.append(f"GLYPHMINT_EXAMPLE_LINE={line}")
                out.append(f"if glyphmint {command} --help >/dev/null 2>&1; then echo {shlex.quote(gone)}; exit 1; fi")
            out.append(f"echo {shlex.quote(f'doc-examples: {page}:{line}: skipped: {value}')}")
        elif kind == "file":
            if any(b == END_OF_FILE for b in body):
                raise PageError(f"{page}:{line}: the block holds the line {END_OF_FILE}")
            out.append(f"GLYPHMINT_EXAMPLE_LINE={line}")
            out.append(f"cat > {shlex.quote(value)} <<'{END_OF_FILE}'")
            out.extend(body)
            out.append(END_OF_FILE)
        else:
            out.append(f"GLYPHMINT_EXAMPLE_LINE={line}")
            out.append(f"echo {shlex.quote(f'doc-examples: {page}:{line}')}")
            out.extend(body)
    out.append("echo " + shlex.quote(f"doc-examples: {page}: every example ran"))
    return "\n".join(out) + "\n"


def run_page(repo, build, scratch, page):
    """Runs one page's examples; returns (page, ok, output)."""
    path = repo / page
    try:
        text = path.read_text(encoding="utf-8")
        check_links(repo, page, text)
        examples = parse(page, text)
        script = script_of(page, examples)
    except PageError as e:
        return page, False, f"doc-examples: {e}\n"
    if not examples:
        return page, True, f"doc-examples: {page}: no examples\n"
    root = scratch / page.replace("/", "_").removesuffix(".md")
    if root.exists():
        shutil.rmtree(root)
    root.mkdir(parents=True)
    (root / "build").symlink_to(build)
    for name in ("java", "scripts"):
        (root / name).symlink_to(repo / name)
    env = dict(os.environ, LC_ALL="C.UTF-8", HOME=str(root), GLYPHMINT=str(root),
               PATH=str(root / "build" / "bin") + os.pathsep + os.environ.get("PATH", ""))
    done = subprocess.run(["bash", "-c", script], cwd=root, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    output = done.stdout.decode("utf-8", errors="replace")
    return page, done.returncode == 0, output


def pages_of(repo):
    pages = ["README.md"]
    if (repo / "CHANGELOG.md").is_file():
        pages.append("CHANGELOG.md")
    pages += sorted(str(p.relative_to(repo)) for p in (repo / "docs").glob("*.md"))
    return pages


def run(repo, build, scratch, pages=None):
    """Runs the pages' examples side by side; prints each page's output, returns the failures."""
    repo, build, scratch = pathlib.Path(repo).resolve(), pathlib.Path(build).resolve(), pathlib.Path(scratch)
    scratch.mkdir(parents=True, exist_ok=True)
    pages = pages or pages_of(repo)
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for page, ok, output in pool.map(lambda p: run_page(repo, build, scratch, p), pages):
            print(output, end="")
            if not ok:
                print(f"doc-examples: {page} FAILED")
                failed += 1
    return failed


def self_check():
    """Runs the check on small pages and expects it to fail exactly where a page is wrong."""
    good_tool = "#!/bin/sh\necho tool \"$@\"\n"
    cases = [
        ("examples run in order in one shell",
         "<!-- example file=in.txt -->\n```toml\nx = 1\n```\n\n<!-- example -->\n```sh\n"
         "mkdir -p w && cp in.txt w/ && cd w\n```\n\n<!-- example -->\n```sh\ngrep -q 'x = 1' in.txt\n"
         "tool ok | grep -qx 'tool ok'\n```\n",
         True, "every example ran"),
        ("a failing command fails the page", "<!-- example -->\n```sh\ntrue\n```\n\n<!-- example -->\n```sh\nfalse\n```\n",
         False, "the example at README.md:7 failed"),
        ("a failure inside a pipe fails the page", "<!-- example -->\n```sh\nfalse | cat\n```\n", False, "failed"),
        ("an unset variable fails the page", "<!-- example -->\n```sh\necho \"$NOT_SET_ANYWHERE\"\n```\n", False,
         "failed"),
        ("a skipped example is named, not run", "<!-- example skip=\"needs glyphmint make\" -->\n```sh\nfalse\n```\n",
         True, "skipped: needs glyphmint make"),
        ("a skip for a command the tool has fails", "<!-- example skip=\"needs glyphmint present\" -->\n```sh\n"
         "true\n```\n", False, "glyphmint present exists now: remove the skip"),
        ("a skip for a command the tool lacks is named", "<!-- example skip=\"needs glyphmint make\" -->\n```sh\n"
         "true\n```\n", True, "skipped: needs glyphmint make"),
        ("a shell block without a marker fails", "```sh\ntrue\n```\n", False, "without an example marker"),
        ("a marker without a block fails", "<!-- example -->\n\nsome words\n", False, "without a block"),
        ("a marker on a java block fails", "<!-- example -->\n```java\nint x;\n```\n", False, "must be a ```sh block"),
        ("an unknown attribute fails", "<!-- example after=2 -->\n```sh\ntrue\n```\n", False, "takes one of"),
        ("a text block needs no marker", "```text\nnot run\n```\n", True, "no examples"),
        ("a link to a missing page fails", "See [the page](docs/none.md).\n", False, "which does not exist"),
        ("a link to a missing heading fails", "See [this](#start-1) and [that](#elsewhere).\n\n## Start 1\n", False,
         "no such heading"),
        ("links to pages and headings that exist pass", "[java](java) and [here](#a-b-c).\n\n## A, b: c\n", True,
         "no examples"),
        ("build/bin and java are where a checkout has them", "<!-- example -->\n```sh\n"
         "test -x build/bin/tool\ntest -d java\n```\n", True, "every example ran"),
    ]
    failed = 0
    for name, text, want_ok, want_text in cases:
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            (root / "repo" / "java").mkdir(parents=True)
            (root / "repo" / "scripts").mkdir(parents=True)
            (root / "build" / "bin").mkdir(parents=True)
            tool = root / "build" / "bin" / "tool"
            tool.write_text(good_tool)
            tool.chmod(0o755)
            fake = root / "build" / "bin" / "glyphmint"
            fake.write_text("#!/bin/sh\n[ \"$1\" = present ]\n")
            fake.chmod(0o755)
            (root / "repo" / "README.md").write_text(text, encoding="utf-8")
            page, ok, output = run_page(root / "repo", root / "build", root / "scratch", "README.md")
            print(f"-- {name}\n{output}", end="")
            if ok != want_ok or want_text not in output:
                print(f"self-check '{name}': {'passed' if ok else 'failed'}, expected "
                      f"{'to pass' if want_ok else 'to fail'} saying '{want_text}'")
                failed += 1
    print("doc-examples self-check: " + ("failed" if failed else "every case as expected"))
    return 1 if failed else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-check":
        return self_check()
    if len(argv) not in (4, 5):
        print(__doc__.strip())
        return 2
    failed = run(argv[1], argv[2], argv[3], argv[4:] or None)
    print(f"doc-examples: {failed} page(s) failed" if failed else "doc-examples: every page's examples ran")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
