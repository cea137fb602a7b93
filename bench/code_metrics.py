#!/usr/bin/env python3
"""Size figures of the tree, for comparing it before and after a restructuring.

Prints, per library folder, the lines of C++ code and of C++ tests (.cpp and
.h files; a file under a tests/ folder is a test), their ratio and the tests'
share of all those lines; the longest functions of the .cpp files; the files
over 800 lines; and, given a configured build folder, the ctest entries
without a readable name (parameterised cases without a name generator).

usage: bench/code_metrics.py [--build DIR] [--top N]
"""

import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["base", "scene", "gltf", "scene_assimp", "host", "python"]
SUFFIXES = (".cpp", ".h")
LONG_FILE = 800


def cpp_files(folder):
    for top, dirs, files in os.walk(os.path.join(ROOT, folder)):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d != "__pycache__")
        for name in sorted(files):
            if name.endswith(SUFFIXES):
                path = os.path.join(top, name)
                yield path, "tests" in os.path.relpath(path, ROOT).split(os.sep)[:-1]


def line_count(path):
    with open(path, "rb") as f:
        return f.read().count(b"\n")


# ---- Function lengths: a brace scan over the text with comments and literals blanked ----

def blank_comments_and_literals(text):
    """The text with comments and string/char literals replaced by spaces, newlines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "#" and text[text.rfind("\n", 0, i) + 1:i].strip() == "":
            # A preprocessor line, with its continuations.
            j = i
            while True:
                j = text.find("\n", j)
                if j < 0 or text[j - 1] != "\\":
                    break
                j += 1
            j = n if j < 0 else j
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not text[i - 1].isalnum()):
            open_paren = text.find("(", i + 2)
            delim = text[i + 2:open_paren]
            j = text.find(")" + delim + '"', open_paren)
            j = n if j < 0 else j + len(delim) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            # A digit separator (1'000) is not a literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum() \
                    and not text[i - 1] in "uUL8":
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + c)
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


CONTROL = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype", "alignof",
           "static_assert", "noexcept", "requires", "co_return"}
SCOPE = re.compile(r"^\s*(?:template\s*<.*>\s*)?(?:inline\s+)?(namespace|class|struct|union|enum|"
                   r"extern\s+\"\s*\")\b", re.S)
NAME_BEFORE_PAREN = re.compile(r"((?:~|operator\s*\S+?|[A-Za-z_]\w*)(?:\s*<[^(){};]*>)?"
                               r"(?:\s*::\s*~?[A-Za-z_]\w*(?:\s*<[^(){};]*>)?)*)\s*$")


def function_name(header):
    """The function's name when the text before a '{' opens a function body."""
    header = header.strip()
    if not header or SCOPE.match(header) or "(" not in header:
        return None
    first = header.index("(")
    before = header[:first]
    if before.rstrip().endswith("]") or "=" in before.replace("operator=", "").replace(
            "operator==", "").replace("operator<=", "").replace("operator>=", "").replace(
            "operator!=", ""):
        return None  # a lambda, or a variable initialised with braces
    match = NAME_BEFORE_PAREN.search(before)
    if not match:
        return None
    name = re.sub(r"\s+", "", match.group(1))
    if name.split("::")[-1] in CONTROL or name in CONTROL:
        return None
    if name.startswith("TEST") or name.startswith("TYPED_TEST"):
        # A test's name is in its macro's arguments.
        close = header.find(")", first)
        name += "(" + re.sub(r"\s+", " ", header[first + 1:close]).strip() + ")"
    return name, match.start(1)


def functions(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = blank_comments_and_literals(f.read())
    results = []
    stack = []  # (kind, start line, name)
    header_start = 0
    for i, c in enumerate(text):
        if c == "{":
            header = text[header_start:i]
            inside_function = any(kind == "function" for kind, _, _ in stack)
            found = None if inside_function else function_name(header)
            if found:
                # Counted from the line of the name.
                name, at = found
                offset = header_start + len(header) - len(header.lstrip()) + at
                start = text.count("\n", 0, offset) + 1
                stack.append(("function", start, name))
            else:
                stack.append(("scope" if SCOPE.match(header) or not stack or
                              stack[-1][0] == "scope" else "block", 0, None))
            header_start = i + 1
        elif c == "}":
            if stack:
                kind, start, name = stack.pop()
                if kind == "function":
                    end = text.count("\n", 0, i) + 1
                    results.append((end - start + 1, name, start))
            header_start = i + 1
        elif c == ";":
            header_start = i + 1
        elif c == ":" and not inside_parens(text, header_start, i) and \
                text[i - 1] != ":" and (i + 1 >= len(text) or text[i + 1] != ":"):
            # "public:" and the like end a header; a constructor's ':' does not
            # matter, the name is found before the first '('.
            head = text[header_start:i].strip()
            if head in ("public", "private", "protected") or head.startswith("case ") or \
                    head == "default":
                header_start = i + 1
    return results


def inside_parens(text, start, at):
    return text.count("(", start, at) > text.count(")", start, at)


# ---- ctest entries without a readable name ----

# A case without a name generator is "/<index>" in GoogleTest; CMake's test
# discovery may put the printed parameter in place of the index, which for a
# struct is a byte dump ("/12-byte object <00-01 ...>").
UNNAMED = re.compile(r"/(\d+|\d+-byte object <.*|\(.*byte object.*\))$")


def gtest_numbered(build):
    """Cases the GoogleTest programs themselves name "/<index>" (CMake may show
    a printed parameter instead, readable or not)."""
    run = subprocess.run(["ctest", "--test-dir", build, "-N", "-V"], capture_output=True,
                         text=True)
    programs = sorted(set(re.findall(r"Test command: (\S+) \S*--gtest_filter", run.stdout)))
    total = 0
    for program in programs:
        listed = subprocess.run([program, "--gtest_list_tests"], capture_output=True, text=True)
        total += len(re.findall(r"^  \S+/\d+(?:\s|$)", listed.stdout, re.M))
    return total


def unnamed_cases(build):
    run = subprocess.run(["ctest", "--test-dir", build, "-N"], capture_output=True, text=True)
    if run.returncode != 0:
        return None, None
    # Discovery may also append "  # GetParam() = ..." to a named case.
    names = [m.group(1).split("  # GetParam()")[0].strip()
             for m in re.finditer(r"Test\s+#\d+: (.*)", run.stdout)]
    return names, [n for n in names if UNNAMED.search(n)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", help="a configured build folder, for the ctest entries")
    parser.add_argument("--top", type=int, default=10, help="how many longest functions")
    args = parser.parse_args()

    print(f"{'folder':<14} {'code':>7} {'tests':>7} {'tests/code':>10}")
    all_code = all_tests = 0
    long_files, all_functions = [], []
    for folder in FOLDERS:
        code = tests = 0
        for path, is_test in cpp_files(folder):
            lines = line_count(path)
            if is_test:
                tests += lines
            else:
                code += lines
            if lines > LONG_FILE:
                long_files.append((lines, os.path.relpath(path, ROOT)))
            if path.endswith(".cpp"):
                rel = os.path.relpath(path, ROOT)
                all_functions += [(length, name, f"{rel}:{line}", is_test)
                                  for length, name, line in functions(path)]
        all_code += code
        all_tests += tests
        ratio = f"{tests / code:.2f}" if code else "-"
        print(f"{folder:<14} {code:>7} {tests:>7} {ratio:>10}")
    print(f"{'all':<14} {all_code:>7} {all_tests:>7} {all_tests / all_code:>10.2f}")
    print(f"tests are {100 * all_tests / (all_code + all_tests):.1f} % of all C++ lines")

    # Lines from the one holding the name to the closing brace.
    ranked = sorted(all_functions, key=lambda f: (-f[0], f[2]))
    for label, tests, top in (("code", False, args.top), ("tests", True, (args.top + 1) // 2)):
        print(f"\nlongest functions ({label}, .cpp):")
        for length, name, where, _ in [f for f in ranked if f[3] == tests][:top]:
            print(f"{length:>6}  {name}  {where}")
    over60 = sum(1 for f in ranked if not f[3] and f[0] > 60)
    print(f"code functions over 60 lines: {over60}")

    print(f"\nfiles over {LONG_FILE} lines:")
    for lines, path in sorted(long_files, reverse=True):
        print(f"{lines:>6}  {path}")
    if not long_files:
        print("  none")

    if args.build:
        names, unnamed = unnamed_cases(args.build)
        if names is None:
            print(f"\nctest -N failed in {args.build}", file=sys.stderr)
            return 1
        print(f"\nctest entries: {len(names)}; without a readable case name: {len(unnamed)}")
        print(f"cases the test programs name only by an index (/N): {gtest_numbered(args.build)}")
        suites = {}
        for name in unnamed:
            suite = name.split(".")[0]
            suites[suite] = suites.get(suite, 0) + 1
        for suite, count in sorted(suites.items(), key=lambda s: -s[1]):
            print(f"{count:>6}  {suite}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
