#!/usr/bin/env python3
"""Hand-picked code mutants: how much of the real logic the tests guard.

Each row of code_mutants.tsv names a small fault (an operator flipped, a bound
off by one, a branch dropped) as a piece of source text and its replacement,
plus the ctest regex of the fast tests that should notice it. The script puts
one mutant at a time into the working tree, rebuilds incrementally (only the
test programs the regex runs, with what they link), runs those tests and puts
the file back, and tells for each mutant:

  caught        the build passed and at least one selected test failed
  survived      the build passed and every selected test passed
  build-failed  the mutant does not compile (a broken row, not a catch)
  n/a           the text is missing from the area's sources or not unique
  no-tests      the regex selects no test

The text is looked up in every source of the area's folder (tests excluded),
not in one named file, so a row keeps working when code moves between files
of the same library. Rows are fixed points for comparing two trees: after a
restructuring, a mutant the baseline caught must still be caught.

usage: bench/code_mutants.py [--area A] [--id X] [--build DIR] [--jobs N]
                             [--timeout T] [--check] [--compare FILE]
  --area    base, scene, gltf, module or host (repeatable)
  --id      one mutant id (repeatable)
  --build   build folder (default build/mut; configured on first use as an
            unoptimised build with tests, without sanitizers or debug
            information, which compiles and links fastest)
  --jobs    parallel jobs of ninja and ctest (default 2)
  --timeout seconds per test (default 120; a hang counts as caught)
  --check   only tell whether every row applies; builds and runs nothing
  --compare an earlier output of this script: lists the mutants it caught
            that this run did not
  --no-clean-run  skip running the selected tests once on the unchanged
            tree (by default a test failing there stops the run)

code_mutants_baseline.txt holds the results on the tree as it stands after the
restructuring; `--area A --compare bench/code_mutants_baseline.txt` tells
whether a change lost any of them.

The table is printed on stdout, progress on stderr; the exit status is 0 once
the tree is back as it was (2 on a usage error, a failing build of the
unchanged tree, or tests failing without any mutant).
"""

import argparse
import collections
import hashlib
import os
import re
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "bench", "code_mutants.tsv")
AREAS = {
    "base": "base",
    "scene": "scene",
    "gltf": "gltf",
    "module": "scene_assimp",
    "host": "host",
}
SOURCE_SUFFIXES = (".cpp", ".h", ".hpp", ".inl")

Row = collections.namedtuple("Row", "id area find replace tests")


class Stopped(Exception):
    """SIGTERM turned into an exception so the mutated file is restored."""


def unescape(text):
    # The table is one line per row: tabs, newlines and backslashes inside the
    # texts are written \t, \n and \\.
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text) and text[i + 1] in "tn\\":
            out.append({"t": "\t", "n": "\n", "\\": "\\"}[text[i + 1]])
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def read_table(path):
    rows, seen = [], set()
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != 5:
                sys.exit(f"{path}:{number}: {len(fields)} fields, expected 5 "
                         "(id, area, find, replace, tests)")
            row = Row(fields[0], fields[1], unescape(fields[2]), unescape(fields[3]), fields[4])
            if row.area not in AREAS:
                sys.exit(f"{path}:{number}: unknown area {row.area!r}")
            if row.id in seen:
                sys.exit(f"{path}:{number}: id {row.id} used twice")
            if row.find == row.replace:
                sys.exit(f"{path}:{number}: the replacement equals the text")
            seen.add(row.id)
            rows.append(row)
    return rows


def area_sources(area):
    top = os.path.join(ROOT, AREAS[area])
    for folder, dirs, files in os.walk(top):
        dirs[:] = sorted(d for d in dirs if d != "tests" and not d.startswith("."))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(folder, name)


def locate(row):
    """The one file holding the row's text, or (None, why not)."""
    hits = []
    for path in area_sources(row.area):
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            count = f.read().count(row.find)
        hits.extend([path] * count)
    if len(hits) == 1:
        return hits[0], ""
    if not hits:
        return None, "text not found"
    places = sorted({os.path.relpath(p, ROOT) for p in hits})
    return None, f"text found {len(hits)} times ({', '.join(places)})"


def git_status():
    # Only the areas the mutants touch: the table may be edited meanwhile.
    return subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--", *AREAS.values()],
                          check=True, capture_output=True, text=True).stdout


def ensure_build(build, jobs, rows):
    """Configures the folder on first use and builds what the rows' tests run
    (the whole tree while no test program exists yet)."""
    if not os.path.exists(os.path.join(build, "build.ninja")):
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_CXX_FLAGS_DEBUG=-O0",
                        "-DSCENE_TESTS=ON", "-DSCENE_SANITIZE=OFF",
                        "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"], check=True,
                       stdout=subprocess.DEVNULL)
    return build_tree(build, jobs, test_targets(build, every_test(build, rows)))


def every_test(build, rows):
    tests = {}
    for row in rows:
        tests.update(selected(build, row.tests))
    return tests


def build_tree(build, jobs, targets=()):
    run = subprocess.run(["ninja", "-C", build, f"-j{jobs}", *targets], capture_output=True,
                         text=True)
    return run.returncode == 0, run.stdout[-3000:] + run.stderr[-2000:]


def selected(build, regex, known={}):
    """{test number: program} of the tests the regex selects."""
    if regex not in known:
        run = subprocess.run(["ctest", "--test-dir", build, "-N", "-V", "-R", regex],
                             capture_output=True, text=True)
        known[regex] = {int(n): os.path.realpath(p)
                        for n, p in re.findall(r"^(\d+): Test command: (\S+)", run.stdout, re.M)}
    return known[regex]


def test_targets(build, tests):
    """The build's executables that the tests run, so that a mutant rebuilds
    and relinks only those (with what they depend on); () when a test runs
    something else (a script), which the whole build then stands for."""
    root = os.path.realpath(build)
    programs = set(tests.values())
    inside = {p for p in programs if os.path.isfile(p) and p.startswith(root + os.sep)}
    if not programs or inside != programs:
        return ()
    return tuple(sorted(os.path.relpath(p, root) for p in inside))


def run_tests(build, regex, jobs, timeout, numbers=None):
    """'pass', 'fail' or 'none' (nothing selected), with the failing names.
    'numbers' picks tests by number instead: ctest's regexes take at most
    nine groups, too few for a union of rows."""
    if numbers is not None:
        if not numbers:
            return "none", []
        select = ["-I", "0,0,0," + ",".join(map(str, sorted(numbers)))]
    else:
        select = ["-R", regex]
    run = subprocess.run(["ctest", "--test-dir", build, *select, "-j", str(jobs),
                          "--timeout", str(timeout), "--no-tests=error"],
                         capture_output=True, text=True)
    if "No tests were found" in run.stdout + run.stderr:
        return "none", []
    tail = run.stdout.partition("The following tests FAILED:")[2]
    # Names without the parameter dump test discovery may add.
    failed = [line.split(" - ", 1)[1].rsplit(" (", 1)[0].split("  # GetParam()")[0].strip()
              for line in tail.splitlines() if " - " in line]
    return ("pass" if run.returncode == 0 else "fail"), failed


def run_one(row, build, jobs, timeout):
    path, why = locate(row)
    if path is None:
        return "n/a", why, ""
    with open(path, "rb") as f:
        original = f.read()
    digest = hashlib.sha256(original).hexdigest()
    text = original.decode("utf-8", errors="surrogateescape")
    where = os.path.relpath(path, ROOT)
    try:
        with open(path, "wb") as f:
            f.write(text.replace(row.find, row.replace, 1).encode("utf-8", "surrogateescape"))
        built, log = build_tree(build, jobs, test_targets(build, selected(build, row.tests)))
        if not built:
            first = next((l for l in log.splitlines() if "error" in l), "")
            return "build-failed", first.strip()[:120], where
        outcome, failed = run_tests(build, row.tests, jobs, timeout)
    finally:
        with open(path, "wb") as f:
            f.write(original)
        with open(path, "rb") as f:
            if hashlib.sha256(f.read()).hexdigest() != digest:
                sys.exit(f"could not restore {path}: put it back with git")
    if outcome == "none":
        return "no-tests", f"regex {row.tests!r} selects nothing", where
    if outcome == "fail":
        shown = ", ".join(failed[:3]) + (" …" if len(failed) > 3 else "")
        return "caught", shown, where
    return "survived", "", where


def read_results(path):
    results = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 3 and fields[1] in AREAS:
                results[fields[0]] = fields[2]
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--area", action="append", choices=sorted(AREAS))
    parser.add_argument("--id", action="append")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "mut"))
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--timeout", type=int, default=120)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--compare")
    parser.add_argument("--no-clean-run", action="store_true")
    parser.add_argument("--table", default=TABLE)
    args = parser.parse_args()

    rows = read_table(args.table)
    if args.area:
        rows = [r for r in rows if r.area in args.area]
    if args.id:
        unknown = set(args.id) - {r.id for r in rows}
        if unknown:
            parser.error("no such mutant: " + ", ".join(sorted(unknown)))
        rows = [r for r in rows if r.id in args.id]

    if args.check:
        bad = 0
        for row in rows:
            path, why = locate(row)
            where = os.path.relpath(path, ROOT) if path else why
            bad += path is None
            print(f"{row.id:<8} {row.area:<7} {'ok' if path else 'n/a':<4} {where}")
        print(f"{len(rows) - bad} of {len(rows)} rows apply")
        return 0

    build = os.path.abspath(args.build)
    before = git_status()
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(Stopped()))
    started = time.monotonic()
    print(f"building the unchanged tree in {build}", file=sys.stderr)
    built, log = ensure_build(build, args.jobs, rows)
    selected.__defaults__[0].clear()  # the build may have found new tests
    every = every_test(build, rows)
    if not built:
        print(log, file=sys.stderr)
        print("the unchanged tree does not build", file=sys.stderr)
        return 2
    if not args.no_clean_run:
        # A test that fails already would count every mutant as caught.
        print("running the selected tests on the unchanged tree", file=sys.stderr)
        outcome, failed = run_tests(build, "", args.jobs, args.timeout, numbers=set(every))
        if outcome == "fail":
            print("tests fail without any mutant: " + ", ".join(failed), file=sys.stderr)
            return 2
        print(f"  {time.monotonic() - started:.0f} s", file=sys.stderr)

    results = []
    # Each row is printed when its mutant is done, so a stopped run still
    # leaves its results.
    print(f"{'id':<8} {'area':<7} {'result':<13} {'s':>4}  file / detail", flush=True)
    try:
        for number, row in enumerate(rows, 1):
            t0 = time.monotonic()
            print(f"[{number}/{len(rows)}] {row.id} ({row.area})", file=sys.stderr, flush=True)
            state, detail, where = run_one(row, build, args.jobs, args.timeout)
            seconds = time.monotonic() - t0
            results.append((row, state, detail, where, seconds))
            print(f"{row.id:<8} {row.area:<7} {state:<13} {seconds:4.0f}  {where}"
                  + (f"  {detail}" if detail else ""), flush=True)
    except (KeyboardInterrupt, Stopped):
        print("\nstopped: the results so far follow", file=sys.stderr)
    finally:
        if git_status() != before:
            print("the working tree differs from before the run: check `git status`",
                  file=sys.stderr)
            return 2
        # The build should match the tree again for whoever uses it next.
        build_tree(build, args.jobs, test_targets(build, every))

    print()
    states = ["caught", "survived", "build-failed", "n/a", "no-tests"]
    print(f"{'area':<7} " + " ".join(f"{s:>12}" for s in states))
    for area in list(AREAS) + ["total"]:
        picked = [s for r, s, *_ in results if area in ("total", r.area)]
        if picked:
            print(f"{area:<7} " + " ".join(f"{picked.count(s):>12}" for s in states))
    print(f"\n{len(results)} mutants in {time.monotonic() - started:.0f} s")

    if args.compare:
        earlier = read_results(args.compare)
        lost = [r.id for r, s, *_ in results if earlier.get(r.id) == "caught" and s != "caught"]
        print("caught before, not now: " + (", ".join(lost) if lost else "none"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
