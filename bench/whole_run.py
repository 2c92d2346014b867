#!/usr/bin/env python3
"""Whole-run benchmark tables: glyphmint against the FreeType floor.

For every family of typefaces (a pack holding them under the built-in fonts'
entry names) and every table (a scale of all eleven fonts on the GB2312 list,
or the single-font run), runs the command-line tool and the floor program in
turn, RUNS times each, and prints the medians of wall time, CPU time (user +
system), peak resident set and glyphs per second; then a rerun with unchanged
inputs into the last run's directory against the full runs and, in a table at
3.0, after each full run a run at 3.0 into a directory a run at 2.0 wrote, with
the median of their CPU against the full run beside each; in the text tables
the built-in fonts in --format text against the game's files; the page bytes
of the game's files and of one --format text run, the largest standard page
and the one of fewest rows beside the bytes zopflipng writes for their pixels; then the ratios
CPU / floor CPU, wall / (CPU / cores) and the peak RSS against their targets
where a family's table has them,
and, with --profile, the shares of the run's CPU by library from one run under
perf. Every run's output directory is compared with the reference tool's output
for the same inputs: descriptors and .gmnt byte for byte, PNG pages by decoded
pixels. Any difference fails the script.

Called by bench/run.sh, which builds the inputs and the reference tool.
"""

import argparse
import filecmp
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# CPU / floor CPU: the demo fonts, every other family.
TARGET_CPU_RATIO = {"demo": 1.45}
TARGET_CPU_RATIO_OTHER = 1.9
# Peak RSS by scale.
TARGET_RSS_MIB = {"2.0": 128.0, "3.0": 200.0}
# The standard text form against the game's files of the same table.
TARGET_TEXT_CPU = 1.1
TARGET_TEXT_RSS = 1.1
TARGET_TEXT_WALL = 1.2
# Bytes of a standard page against what zopflipng writes for the same pixels.
TARGET_PAGE_BYTES_RATIO = 1.1


def target_wall_ratio(cores, online):
    """wall / (CPU / cores): 1.15 on 2 cores, 1.25 on 4, 1.5 on all of them."""
    if cores <= 2:
        return 1.15
    if cores <= 4:
        return 1.25
    return 1.5


def cpu_list(cpus):
    """'0-3,8' style list of CPU numbers."""
    cpus = sorted(cpus)
    parts = []
    start = prev = cpus[0]
    for c in cpus[1:] + [None]:
        if c is not None and c == prev + 1:
            prev = c
            continue
        parts.append(str(start) if start == prev else f"{start}-{prev}")
        if c is not None:
            start = prev = c
    return ",".join(parts)


# bench/rusage_of, which runs each measured command: a child of this script
# would count the script's own pages in its peak RSS (those of the process it
# was forked from, until its exec).
RUSAGE_OF = None


def measure(cmd):
    """Runs cmd; returns (wall s, CPU s, peak RSS MiB, exit status, stdout text)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile(mode="r") as usage:
        start = time.monotonic()
        proc = subprocess.run([RUSAGE_OF, usage.name] + cmd, stdout=out, stderr=err)
        wall = time.monotonic() - start
        code = proc.returncode
        user, system, maxrss = (float(v) for v in usage.read().split())
        out.seek(0)
        err.seek(0)
        text = out.read().decode(errors="replace")
        if code != 0:
            sys.stderr.write(err.read().decode(errors="replace"))
    return wall, user + system, maxrss / 1024.0, code, text


def digest(paths):
    h = hashlib.sha256()
    for p in paths:
        with open(p, "rb") as f:
            h.update(f.read())
    return h.hexdigest()[:12]


def set_files(path):
    """The files of a run's output directory, without the fonts' hidden reuse records."""
    return sorted(n for n in os.listdir(path) if not (n.startswith(".") and n.endswith(".reuse")))


def compare_dirs(ref, out, page_compare):
    """List of differences between the reference output directory and a run's."""
    ref_files = set_files(ref)
    out_files = set_files(out)
    problems = []
    for name in sorted(set(ref_files) - set(out_files)):
        problems.append(f"missing {name}")
    for name in sorted(set(out_files) - set(ref_files)):
        problems.append(f"not in the reference: {name}")
    pages = []
    for name in sorted(set(ref_files) & set(out_files)):
        a, b = os.path.join(ref, name), os.path.join(out, name)
        if name.endswith(".png"):
            pages += [a, b]
        elif not filecmp.cmp(a, b, shallow=False):
            problems.append(f"{name} differs")
    if pages:
        r = subprocess.run([page_compare] + pages, capture_output=True, text=True)
        if r.returncode != 0:
            problems += [line for line in r.stdout.splitlines() if line] or ["page comparison failed"]
    return problems, len(set(ref_files) & set(out_files))


# One font of the mode rows: both sources the face at 12 px in one render mode
# (the floor's --face form describes the same font).
MODE_FONT = """[[font]]
name = "mode"
size = 12
line_height = 16
base = 12
[font.latin]
file = "face"
size = 12
{lines}
[font.cjk]
file = "face"
size = 12
{lines}
"""
MODE_LINES = {"smooth": "", "mono": 'render = "mono"', "pixel": 'render = "pixel"',
              "sdf": 'render = "sdf"\nspread = 4'}


def generate_cmd(tool, inputs, table, out, log, scale=None, fmt="game"):
    if table.get("mode"):
        fonts = out + ".toml"
        with open(fonts, "w") as f:
            f.write(MODE_FONT.format(lines=MODE_LINES[table["mode"]]))
        return [tool, "generate", "--fonts", fonts, "--typeface", "face=" + inputs["face"], "--chars",
                table["chars"], "--out", out, "--format", "text", "--scale", scale or table["scale"], "--log", log]
    cmd = [tool, "generate", "--pack", inputs["pack"], "--chars", table["chars"], "--out", out,
           "--scale", scale or table["scale"], "--log", log]
    if fmt != "game":
        # The built-in fonts as a table, written in a standard form.
        cmd += ["--format", fmt, "--fonts", inputs["builtin_toml"]]
    if table["filter"]:
        cmd += ["--filter", table["filter"]]
    return cmd


def floor_cmd(floor, inputs, table):
    if table.get("mode"):
        return [floor, "--face", inputs["face"], "--mode", table["mode"], "--chars", table["chars"],
                "--scale", table["scale"]]
    cmd = [floor, "--pack", inputs["pack"], "--chars", table["chars"], "--scale", table["scale"]]
    if table["filter"]:
        cmd += ["--filter", table["filter"]]
    return cmd


def reference_output(args, inputs, table):
    """Output directory of the reference tool for this table, generated once."""
    key = digest([inputs["pack"], table["chars"]])
    ref = os.path.join(args.ref_cache, f"{inputs['family']}-{table['name']}-{key}")
    if os.path.isfile(ref + ".done"):
        return ref
    shutil.rmtree(ref, ignore_errors=True)
    os.makedirs(ref)
    print(f"  (generating the reference output of {args.ref_label} for this table)", flush=True)
    r = subprocess.run(generate_cmd(args.ref_tool, inputs, table, ref, ref + ".log"),
                       stdout=subprocess.DEVNULL)
    if r.returncode != 0:
        sys.exit(f"bench: the reference tool failed on {table['name']} (status {r.returncode})")
    open(ref + ".done", "w").close()
    return ref


def fmt_int(x):
    return f"{x:,.0f}"


# Shares of a profile, by the library a sample fell in.
PROFILE_GROUPS = [
    ("FreeType", re.compile(r"libfreetype")),
    ("zlib", re.compile(r"libz\.so")),
    ("kernel", re.compile(r"\[kernel")),
    ("C/C++ runtime", re.compile(r"lib(c|m|stdc\+\+|gcc_s)[.-]")),
]
# Own symbols that are raster work (squaring, dilation, Lanczos, the canvas path).
OWN_RASTER = re.compile(r"(?i)lanczos|squareMax|widenRow|dilat|resampleGlyphCanvas|rowInk|columns(Avx2|Sse2|Scalar)"
                        r"|line(Avx2|Sse2|Scalar)|glyph_canvas|GlyphCanvas|extractAlpha")
# Own symbols that are page encoding (the run-length deflate encoder, its checksum, rows made for it).
OWN_PNG = re.compile(r"Deflater|deflateRuns|adler32(Avx2|Of)|PngPageEncoder|expandRow|subFilter")


def profile_shares(cmd, tool):
    """{group: percent} of one run of cmd under perf, or None when perf cannot run."""
    if shutil.which("perf") is None:
        return None
    with tempfile.TemporaryDirectory(prefix="glyphmint-perf-") as tmp:
        data = os.path.join(tmp, "perf.data")
        r = subprocess.run(["perf", "record", "-q", "-F", "499", "-o", data, "--"] + cmd,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if r.returncode != 0:
            return None
        r = subprocess.run(["perf", "report", "-i", data, "--no-children", "--sort", "dso,sym", "--stdio", "-q"],
                           capture_output=True, text=True)
        if r.returncode != 0:
            return None
    shares = {name: 0.0 for name, _ in PROFILE_GROUPS}
    shares.update({"own raster work": 0.0, "own PNG encoding": 0.0, "own, other": 0.0, "other": 0.0})
    own = os.path.basename(tool)
    for line in r.stdout.splitlines():
        m = re.match(r"\s*([\d.]+)%\s+(\S+)\s+\[.\]\s+(.*)", line)
        if not m:
            continue
        pct, dso, sym = float(m.group(1)), m.group(2), m.group(3)
        if dso == own or dso.startswith("liborlamund_glyphmint"):
            if OWN_RASTER.search(sym):
                shares["own raster work"] += pct
            elif OWN_PNG.search(sym):
                shares["own PNG encoding"] += pct
            else:
                shares["own, other"] += pct
            continue
        for name, pattern in PROFILE_GROUPS:
            if pattern.search(dso):
                shares[name] += pct
                break
        else:
            shares["other"] += pct
    return shares


def run_once(args, inputs, table, out, scale=None):
    """One timed run of the tool into out; (measurement, problems against the reference)."""
    log = out + ".log"
    try:
        m = measure(generate_cmd(args.tool, inputs, table, out, log, scale))
    finally:
        for extra in (log, out + ".toml"):
            if os.path.exists(extra):
                os.remove(extra)
    problems = [] if m[3] == 0 else [f"glyphmint exited with status {m[3]}"]
    return m, problems


def png_rows(path):
    """Rows of a PNG page, from its header."""
    with open(path, "rb") as f:
        return int.from_bytes(f.read(24)[20:24], "big")


def png_sizes(path):
    """Bytes of each .png page in `path`, by file name."""
    return {n: os.path.getsize(os.path.join(path, n)) for n in sorted(os.listdir(path)) if n.endswith(".png")}


def page_bytes(args, inputs, table, game_pages):
    """Prints the table's page bytes: the game's pages, the standard pages of
    one --format text run, and for the largest standard page and the one of
    fewest rows the bytes zopflipng writes for their pixels (checked to decode
    the same)."""
    out = tempfile.mkdtemp(prefix="glyphmint-bench-")
    try:
        m = measure(generate_cmd(args.tool, inputs, table, out, out + ".log", fmt="text"))
        if m[3] != 0:
            print(f"  page bytes: glyphmint --format text exited with status {m[3]}")
            return
        pages = png_sizes(out)
        line = f"  page bytes: game {sum(game_pages.values()):,} in {len(game_pages)} pages; " \
               f"standard {sum(pages.values()):,} in {len(pages)} pages"
        zopfli = shutil.which("zopflipng")
        if not pages or zopfli is None:
            print(line + ("; zopflipng not installed" if pages else ""))
            return
        def zopfli_bytes(name):
            page = os.path.join(out, name)
            optimised = os.path.join(out, "zopfli.png")
            done = subprocess.run([zopfli, "-y", page, optimised], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            same = done.returncode == 0 and subprocess.run([args.page_compare, page, optimised],
                                                            stdout=subprocess.DEVNULL).returncode == 0
            return os.path.getsize(optimised) if same else None

        # The largest page, and the one of fewest rows (a thin strip) when that is another.
        largest = max(pages, key=lambda n: pages[n])
        thinnest = min(pages, key=lambda n: (png_rows(os.path.join(out, n)), n))
        for kind, name in [("largest", largest)] + ([("thinnest", thinnest)] if thinnest != largest else []):
            z = zopfli_bytes(name)
            if z is None:
                line += f"; zopflipng failed on {name}"
                continue
            line += f"; {kind} page {name} ({png_rows(os.path.join(out, name))} rows) {pages[name]:,}, " \
                    f"zopflipng {z:,} (x {pages[name] / z:.3f})"
        print(line + f"; target <= {TARGET_PAGE_BYTES_RATIO}")
    finally:
        shutil.rmtree(out, ignore_errors=True)
        if os.path.exists(out + ".log"):
            os.remove(out + ".log")


def run_table(args, inputs, table, cores, online):
    # The reference build has no render modes: mode rows are timed, not compared.
    ref = None if table.get("mode") else reference_output(args, inputs, table)

    def compare(out):
        return compare_dirs(ref, out, args.page_compare) if ref is not None else ([], 0)

    tool_runs, floor_runs, glyphs, failures, files = [], [], None, [], 0
    # At 3.0, after each full run, a run at 3.0 into a directory a run at 2.0
    # wrote: each is set against the full run beside it, so that the ratio
    # does not follow the machine's pace from one moment to the next.
    scale_change = table["scale"] == "3.0" and not table["filter"] and not table.get("mode")
    changed_runs, changed_ratios = [], []
    last_out = None
    game_pages = {}
    try:
        for i in range(args.runs):
            out = tempfile.mkdtemp(prefix="glyphmint-bench-")
            m, problems = run_once(args, inputs, table, out)
            tool_runs.append(m)
            more, files = compare(out)
            failures += [f"run {i + 1}: {p}" for p in problems + more]
            if last_out:
                shutil.rmtree(last_out, ignore_errors=True)
            last_out = out
            game_pages = png_sizes(out)
            f = measure(floor_cmd(args.floor, inputs, table))
            if f[3] != 0:
                sys.exit(f"bench: the floor program failed on {table['name']} (status {f[3]})")
            glyphs = int(f[4].split()[1])
            floor_runs.append(f)
            if scale_change:
                after = tempfile.mkdtemp(prefix="glyphmint-bench-")
                try:
                    _, problems = run_once(args, inputs, table, after, scale="2.0")
                    changed, more = run_once(args, inputs, table, after)
                    more += compare(after)[0]
                    failures += [f"3.0 after 2.0, run {i + 1}: {p}" for p in problems + more]
                finally:
                    shutil.rmtree(after, ignore_errors=True)
                changed_runs.append(changed)
                changed_ratios.append(changed[1] / m[1])

        # The same inputs again, into the directory the last run wrote.
        rerun, problems = run_once(args, inputs, table, last_out)
        more, _ = compare(last_out)
        failures += [f"rerun: {p}" for p in problems + more]
    finally:
        if last_out:
            shutil.rmtree(last_out, ignore_errors=True)

    def med(runs, k):
        return statistics.median(r[k] for r in runs)

    wall, cpu, rss = med(tool_runs, 0), med(tool_runs, 1), med(tool_runs, 2)
    fwall, fcpu, frss = med(floor_runs, 0), med(floor_runs, 1), med(floor_runs, 2)
    print(f"                         wall s    CPU s  peak RSS MiB    glyphs/s  CPU / full run")
    print(f"  glyphmint            {wall:8.2f} {cpu:8.2f} {rss:13.1f} {fmt_int(glyphs / wall):>11}")
    print(f"  FreeType floor       {fwall:8.2f} {fcpu:8.2f} {frss:13.1f} {fmt_int(glyphs / fwall):>11}")
    print(f"  rerun, same inputs   {rerun[0]:8.2f} {rerun[1]:8.2f} {rerun[2]:13.1f} {'':>11}  {rerun[1] / cpu:6.2f}")
    if changed_runs:
        print(f"  3.0 after 2.0        {med(changed_runs, 0):8.2f} {med(changed_runs, 1):8.2f} "
              f"{med(changed_runs, 2):13.1f} {'':>11}  {statistics.median(changed_ratios):6.2f}")
    cpu_ratio = cpu / fcpu
    wall_ratio = wall / (cpu / cores)
    # The targets hold for a family's tables: CPU / floor at 1.0 and 2.0, the
    # wall at every scale, the peak RSS of all eleven fonts at 2.0 and 3.0. A
    # mode row (one face in one render mode, runs of a tenth of a second) has none.
    family_table = not table.get("mode")
    cpu_target = TARGET_CPU_RATIO.get(inputs["family"], TARGET_CPU_RATIO_OTHER)
    cpu_note = f" (target <= {cpu_target})" if family_table and table["scale"] in ("1.0", "2.0") else ""
    wall_note = f" (target <= {target_wall_ratio(cores, online)})" if family_table else ""
    rss_target = TARGET_RSS_MIB.get(table["scale"])
    rss_note = f" (target <= {rss_target:.0f})" if rss_target and family_table and table["filter"] == "" else ""
    print(f"  CPU / floor CPU {cpu_ratio:.2f}{cpu_note}; wall / (CPU / cores) {wall_ratio:.2f}{wall_note}; "
          f"peak RSS {rss:.1f} MiB{rss_note}")
    if table.get("text"):
        text_runs = []
        for i in range(args.runs):
            out = tempfile.mkdtemp(prefix="glyphmint-bench-")
            try:
                m = measure(generate_cmd(args.tool, inputs, table, out, out + ".log", fmt="text"))
                if m[3] != 0:
                    failures.append(f"run {i + 1}: glyphmint --format text exited with status {m[3]}")
                text_runs.append(m)
            finally:
                shutil.rmtree(out, ignore_errors=True)
                if os.path.exists(out + ".log"):
                    os.remove(out + ".log")
        twall, tcpu, trss = med(text_runs, 0), med(text_runs, 1), med(text_runs, 2)
        print(f"  --format text        {twall:8.2f} {tcpu:8.2f} {trss:13.1f} {fmt_int(glyphs / twall):>11}")
        print(f"  text / game: CPU {tcpu / cpu:.2f} (target <= {TARGET_TEXT_CPU}), "
              f"peak RSS {trss / rss:.2f} (target <= {TARGET_TEXT_RSS}), "
              f"wall {twall / wall:.2f} (target <= {TARGET_TEXT_WALL})")
    page_bytes(args, inputs, table, game_pages)
    spread = max(r[1] for r in tool_runs) - min(r[1] for r in tool_runs)
    print(f"  {glyphs:,} glyphs rendered; CPU spread over the runs {spread:.2f} s")
    if args.profile:
        out = tempfile.mkdtemp(prefix="glyphmint-bench-")
        try:
            shares = profile_shares(generate_cmd(args.tool, inputs, table, out, out + ".log"), args.tool)
        finally:
            shutil.rmtree(out, ignore_errors=True)
            if os.path.exists(out + ".log"):
                os.remove(out + ".log")
        if shares is None:
            print("  profile: perf could not run")
        else:
            print("  profile (perf, one run), share of the run's CPU: " +
                  ", ".join(f"{name} {pct:.1f} %" for name, pct in shares.items()))
    if failures:
        print(f"  OUTPUT DIFFERS from the reference ({args.ref_label}):")
        for f in failures[:20]:
            print(f"    {f}")
        if len(failures) > 20:
            print(f"    ... {len(failures) - 20} more")
    elif ref is None:
        print("  output: not compared (the reference build has no render modes)")
    else:
        print(f"  output: {files} files identical to the reference ({args.ref_label}) in all {args.runs} runs "
              f"and the rerun" + (" and the runs after 2.0" if changed_runs else ""))
    return not failures


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tool", required=True)
    p.add_argument("--floor", required=True)
    p.add_argument("--rusage-of", required=True, help="bench/rusage_of, which runs the measured commands")
    p.add_argument("--page-compare", required=True)
    p.add_argument("--ref-tool", required=True)
    p.add_argument("--ref-label", required=True)
    p.add_argument("--ref-cache", required=True)
    p.add_argument("--family", action="append", required=True, metavar="NAME|PACK|DESCRIPTION",
                   help="a family of typefaces: its name, its pack and what it holds; repeatable")
    p.add_argument("--gb2312", required=True)
    p.add_argument("--unified", required=True)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--face", required=True, help="face of the mode rows (one with strikes at 12 px)")
    p.add_argument("--tables", default="1.0 1.5 2.0 3.0 single modes")
    p.add_argument("--profile", action="store_true", help="one more run per table under perf")
    p.add_argument("--text-tables", default="1.5 2.0 single",
                   help="tables that also run the built-in fonts in --format text")
    args = p.parse_args()
    global RUSAGE_OF
    RUSAGE_OF = args.rusage_of

    builtin_toml = os.path.join(tempfile.mkdtemp(prefix="glyphmint-bench-"), "builtin.toml")
    with open(builtin_toml, "w", encoding="utf-8") as f:
        subprocess.run([args.tool, "fonts", "--toml"], stdout=f, check=True)

    cpus = os.sched_getaffinity(0)
    cores = len(cpus)
    online = os.cpu_count()

    def count(path):
        with open(path, encoding="utf-8") as f:
            return len({c for line in f if not line.startswith("//") for c in line.rstrip("\n") if ord(c) >= 32})

    ok = True
    for family in args.family:
        name, pack, description = family.split("|", 2)
        inputs = {"pack": pack, "family": name, "builtin_toml": builtin_toml, "face": args.face}
        print(f"\n#### family {name}: {description}", flush=True)
        names = []
        for table_name in args.tables.split():
            # The mode rows read one face, not the family's pack: once, with the demo family.
            if table_name == "modes":
                names += [f"mode-{m}" for m in MODE_LINES] if name == "demo" else []
            else:
                names.append(table_name)
        for table_name in names:
            if table_name.startswith("mode-"):
                mode = table_name[len("mode-"):]
                table = {"name": table_name, "scale": "2.0", "chars": args.gb2312, "filter": "", "mode": mode}
                what = (f"render = \"{mode}\": one font, both sources {os.path.basename(args.face)} at 12 px, "
                        f"{count(args.gb2312):,} characters (GB2312), scale 2.0, --format text")
            elif table_name == "single":
                table = {"name": "single", "scale": "2.0", "chars": args.unified, "filter": "insignia15LTaa"}
                what = (f"insignia15LTaa alone, {count(args.unified):,} characters "
                        f"(U+0020..U+007E, U+4E00..U+9FFF), scale 2.0")
            else:
                table = {"name": f"scale{table_name}", "scale": table_name, "chars": args.gb2312, "filter": ""}
                what = f"all 11 fonts, {count(args.gb2312):,} characters (GB2312), scale {table_name}"
            table["text"] = name == "demo" and table_name in args.text_tables.split()
            load = os.getloadavg()[0]
            print(f"\n== {name}: {what}; {cores} of {online} CPUs ({cpu_list(cpus)}); "
                  f"median of {args.runs}; load {load:.1f} at start", flush=True)
            ok = run_table(args, inputs, table, cores, online) and ok
    if not ok:
        print("\nbench: FAILED, an output differs from the reference")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
