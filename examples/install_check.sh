#!/usr/bin/env bash
# Checks the SDK as an outside consumer sees it:
#   - `cmake --install` into a fresh prefix; every public header compiles on
#     its own and none includes assimp;
#   - the libraries export only names their installed headers declare;
#   - examples/embed builds out of tree with only that prefix on
#     CMAKE_PREFIX_PATH (and once more through pkg-config), finds the module in
#     the installed layout and prints the same world positions as the installed
#     host's `--list nodes`;
#   - the program of the README's Embedding section builds with pkg-config's
#     flags alone and runs without LD_LIBRARY_PATH;
#   - the installed Python package (when built) imports the sample.
# The Debian packages are checked by deb_check.sh.
#
# usage: install_check.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(readlink -f "$1")
source=$(readlink -f "$2")
sample=$source/samples/sample.gltf
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "install check: $*" >&2; exit 1; }
# The sanitized build's leak checker needs the same allowance as the host's tests.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}use_tls=0"

cmake --install "$build" --prefix "$prefix" >/dev/null
includes=$prefix/include
libdir=$(dirname "$(find "$prefix" -name 'libscene.so.1' -print -quit)")
[ -n "$libdir" ] && [ -d "$libdir" ] || fail "libscene.so.1 not installed"

# Headers: each alone, two at a time.
mapfile -t headers < <(cd "$includes" && find . -name '*.h' | sort)
[ ${#headers[@]} -gt 10 ] || fail "only ${#headers[@]} public headers installed"
if grep -lE '#[[:space:]]*include[[:space:]]*[<"]assimp/' "${headers[@]/#/$includes/}"; then
    fail "public headers include assimp"
fi
printf '%s\0' "${headers[@]}" | xargs -0 -n 1 -P 2 sh -c \
    'printf "#include <%s>\n" "${1#./}" | g++ -std=c++20 -fsyntax-only -Wall -Wextra -I"$0" -x c++ - ||
     { echo "install check: $1 does not compile alone" >&2; exit 255; }' "$includes"

# Exports: the libraries are built with hidden visibility, so each name they
# export from their namespaces (its first scope and its own name, template
# arguments left out) must be declared in an installed header; a name only
# the sources know is an internal symbol that leaked.
grep -ohw '[A-Za-z_][A-Za-z0-9_]*' "${headers[@]/#/$includes/}" $(find "$includes" -name '*.def') |
    sort -u >"$work/header_words"
for lib in "$libdir"/libbase1.so.1 "$libdir"/libscene.so.1; do
    nm -D --defined-only -C "$lib" | sed -E 's/^[0-9a-f]+ [A-Za-z] //; s/^(typeinfo name|typeinfo|vtable|VTT|guard variable) for //' |
        grep -E '^(base|scene)::' | sed -E 's/\(.*$//; :a; s/<[^<>]*>//g; ta' |
        awk -F'::' '{ print $2; print $NF }' | grep -E '^[A-Za-z_][A-Za-z0-9_]*$' |
        sort -u >"$work/exported"
    [ -s "$work/exported" ] || fail "$(basename "$lib") exports nothing of its namespace"
    leaked=$(comm -23 "$work/exported" "$work/header_words")
    [ -z "$leaked" ] || fail "$(basename "$lib") exports internal symbols: $(head -5 <<<"$leaked" | tr '\n' ' ')"
done
[ -f "$libdir/scene_assimp/plugins/scene_assimp.so" ] || fail "module not under lib/scene_assimp/plugins"

# The example against the installed package, then through pkg-config.
cmake -S "$source/examples/embed" -B "$work/embed" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/embed" >/dev/null
"$work/embed/embed_import" "$sample" >"$work/embed.txt"
grep -q '^ *mesh ' "$work/embed.txt" || fail "the example printed no mesh"
# pkg-config's flags carry the rpath: no LD_LIBRARY_PATH is needed to run.
pc_flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs scene_assimp)
# shellcheck disable=SC2086
g++ -o "$work/embed_pc" "$source/examples/embed/main.cpp" $pc_flags
env -u LD_LIBRARY_PATH "$work/embed_pc" "$sample" | cmp -s - "$work/embed.txt" ||
    fail "pkg-config build prints otherwise"

# The README's program, exactly as the page shows it.
awk '/^## Embedding/ { on = 1 } on && /^```cpp/ { copy = 1; next } copy && /^```/ { exit }
     copy { print }' "$source/README.md" >"$work/readme.cpp"
[ -s "$work/readme.cpp" ] || fail "the README's Embedding section shows no program"
# shellcheck disable=SC2086
g++ -Wall -Wextra -Werror -o "$work/readme_program" "$work/readme.cpp" $pc_flags ||
    fail "the README's program does not compile"
env -u LD_LIBRARY_PATH -u SCENE_ASSIMP_MODULE "$work/readme_program" "$sample" >"$work/readme.txt" ||
    fail "the README's program fails on the sample"
grep -q '^mesh .*: [1-9][0-9]* positions$' "$work/readme.txt" || fail "the README's program printed no mesh"

# The Python package, from the prefix's site-packages, finds the installed module.
site=$(find "$prefix" -type d -path '*-packages/scene_assimp' -print -quit)
if [ -n "$site" ]; then
    preload=""
    # (grep reads all of ldd's output: an early exit would fail the pipeline.)
    if ldd "$site"/_native*.so | grep libasan >/dev/null; then
        preload="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
    fi
    env -u SCENE_ASSIMP_MODULE PYTHONPATH="$(dirname "$site")" LD_PRELOAD="$preload" \
        ASAN_OPTIONS=detect_leaks=0 /usr/bin/python3 -c \
        'import sys, scene_assimp; assert scene_assimp.load(sys.argv[1]).meshes' "$sample" ||
        fail "the installed Python package cannot load the sample"
fi

# The installed host finds its module in the installed layout too; its node
# listing gives the same world positions as the example.
installed_host=$prefix/bin/scene-import
env -u SCENE_ASSIMP_MODULE "$installed_host" -q "$sample" --list nodes --no-header \
    >"$work/host.nodes" ||
    fail "the installed host cannot import the sample"
awk '$1 == "node" {print $2 "\t" $3 "\t" $4 "\t" $5}' "$work/embed.txt" >"$work/embed.nodes"
python3 - "$work/embed.nodes" "$work/host.nodes" <<'PY' ||
import sys
def load(path):
    rows = {}
    for line in open(path):
        name, *xyz = line.rstrip('\n').split('\t')
        rows[name] = [float(v) for v in xyz]
    return rows
embed, host = load(sys.argv[1]), load(sys.argv[2])
if not embed or set(embed) != set(host):
    sys.exit(f"node names differ: {sorted(set(embed) ^ set(host))[:5]}")
for name, p in embed.items():
    if any(abs(a - b) > 1e-6 * max(1.0, abs(b)) for a, b in zip(p, host[name])):
        sys.exit(f"{name}: example {p}, host {host[name]}")
PY
    fail "the example and the host disagree on world positions"

echo "install check: ${#headers[@]} headers, example, README program and Python package OK"
