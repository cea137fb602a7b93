#!/usr/bin/env bash
# Hand-run robustness sweep: feeds N seeded hostile inputs to scene-import and
# counts how the host ends. The host must never die by a signal or run past
# its time limit, never write outside the folder it was given, and never
# leave a temporary file behind, whatever the bytes: an input that makes it
# do so is kept as a reproducer.
#
# usage: bench/mutation_sweep.sh SCENE_IMPORT N [SEED_FILE...]
# Environment: FIRST_SEED (1), JOBS (2), TIMEOUT per import (10 s, the host's
#              --timeout; the outer guard is that plus 20 s), KEEP (folder for
#              reproducers, ./mutation-reproducers), MODES (the kinds of input
#              taken in turn, default "model read merge archive extract").
# The kinds: "model" imports a mutant of a model file; "read" reads back a
# mutated scene document (-o), in both layouts; "merge" merges a mutated
# batch report with an intact one; "archive" imports a mutated zip (a member
# named inside it) or a mutated .gz/.zst of a model; "extract" runs
# --extract-textures on a mutant of a model with embedded images into a
# folder where symbolic links to a canary file outside already wait. Every
# run writes only below its own folder's "box"; its "outside" folder holds the
# canary, and its TMPDIR must be empty afterwards. Without seed files the
# models are binary and text models of several formats from assimp's corpus
# (/usr/share/assimp/models). Input i of the run uses seed FIRST_SEED + i, so
# any line of the log can be made again with host/tests/mutate.py.
set -uo pipefail

host=$(readlink -f "$1")
count=$2
shift 2
here=$(cd "$(dirname "$0")/.." && pwd)
mutate="$here/host/tests/mutate.py"
corpus=/usr/share/assimp/models
if [ $# -eq 0 ]; then
    set -- "$corpus"/PLY/cube_binary.ply "$corpus"/PLY/cube.ply "$corpus"/MD5/*.md5mesh \
        "$corpus"/3MF/*.3mf "$corpus"/X/test.x "$corpus"/X/anim_test.x "$corpus"/Collada/duck.dae \
        "$corpus"/Collada/cube_triangulate.dae "$corpus"/LWO/LWO2/*.lwo "$corpus"/OBJ/box.obj \
        "$corpus"/STL/Spider_binary.stl "$corpus"/3DS/fels.3ds "$corpus"/glTF2/BoxTextured-glTF-Binary/*.glb
fi
seeds=()
for f in "$@"; do [ -f "$f" ] && seeds+=("$(readlink -f "$f")"); done
[ ${#seeds[@]} -gt 0 ] || { echo "mutation sweep: no seed files" >&2; exit 2; }
first=${FIRST_SEED:-1}
jobs=${JOBS:-2}
limit=${TIMEOUT:-10}
read -r -a modes <<<"${MODES:-model read merge archive extract}"
keep=$(readlink -f "${KEEP:-mutation-reproducers}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The intact inputs the kinds mutate, made once.
base="$work/base"
mkdir -p "$base"
sample="$here/samples/sample.gltf"
"$host" -q "$sample" --json-layout keyed -o "$base/keyed.json" >/dev/null 2>&1
"$host" -q "$sample" -o "$base/list.json" >/dev/null 2>&1
"$host" -q --shard 1/2 "$sample" "$corpus/PLY/cube.ply" --report "$base/report.json" >/dev/null 2>&1
"$host" -q --shard 2/2 "$sample" "$corpus/PLY/cube.ply" --report "$base/report2.json" >/dev/null 2>&1
python3 - "$base" "$corpus" <<'EOF'
import gzip, os, sys, zipfile
base, corpus = sys.argv[1:]
with zipfile.ZipFile(os.path.join(base, "models.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for name in ("OBJ/box.obj", "OBJ/spider.obj", "OBJ/spider.mtl", "PLY/cube.ply"):
        z.write(os.path.join(corpus, name), "m/" + os.path.basename(name))
with open(os.path.join(corpus, "PLY/cube_binary.ply"), "rb") as f:
    ply = f.read()
with open(os.path.join(base, "cube.ply.gz"), "wb") as f:
    f.write(gzip.compress(ply))
EOF
command -v zstd >/dev/null && zstd -q "$corpus/PLY/Wuson.ply" -o "$base/wuson.ply.zst"
textured=()
for f in "$corpus/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb" "$corpus/MDL/MDL (HL1)/chrome_sphere.mdl" \
    "$corpus/FBX/box_orphant_embedded_texture.fbx"; do
    [ -f "$f" ] && textured+=("$f")
done
archives=("$base/models.zip" "$base/cube.ply.gz")
[ -f "$base/wuson.ply.zst" ] && archives+=("$base/wuson.ply.zst")
export host mutate limit keep work base

one() {
    local i=$1 mode=$2 file=$3 seed=$4
    local dir="$work/$i"
    local box="$dir/box" outside="$dir/outside"
    mkdir -p "$box/tmp" "$outside"
    echo canary >"$outside/canary"
    local name ext args=()
    name=$(basename "$file")
    ext=${name##*.}
    case $mode in
    model)
        python3 "$mutate" "$seed" "$file" "$box/m.$ext"
        args=("$box/m.$ext" -o "$box/out.json") ;;
    read)
        python3 "$mutate" --json "$seed" "$file" "$box/doc.json"
        args=(--read "$box/doc.json" -o "$box/out.json") ;;
    merge)
        python3 "$mutate" --json "$seed" "$file" "$box/r1.json"
        args=(--merge-reports "$box/merged.json" "$box/r1.json" "$base/report2.json" \
            --report-html "$box/merged.html") ;;
    archive)
        local packed="$box/m.${name#*.}"
        python3 "$mutate" "$seed" "$file" "$packed"
        if [ "$ext" = zip ]; then args=("$packed/m/$( (echo box.obj; echo spider.obj; echo cube.ply) |
            sed -n "$((seed % 3 + 1))p")" -o "$box/out.json")
        else args=("$packed" -o "$box/out.json"); fi ;;
    extract)
        python3 "$mutate" "$seed" "$file" "$box/m.$ext"
        mkdir -p "$box/tex"
        # Links an earlier hostile user left: to the canary and dangling.
        for n in CesiumLogoFlat.png chrome_texture.png texture.png; do
            ln -s "$outside/canary" "$box/tex/$n"
        done
        ln -s "$outside/created" "$box/tex/texture-1.png"
        args=("$box/m.$ext" --extract-textures "$box/tex") ;;
    esac
    local start=$(date +%s%N)
    TMPDIR="$box/tmp" timeout -k 5 $((limit + 20)) "$host" -q --timeout "$limit" "${args[@]}" \
        >/dev/null 2>"$dir/err"
    local code=$?
    local ms=$((($(date +%s%N) - start) / 1000000))
    local kind=other
    if [ $code -eq 124 ] || [ $code -eq 137 ]; then kind=host-hang
    elif [ $code -gt 128 ]; then kind=host-signal
    elif grep -q 'crashed reading' "$dir/err"; then kind=assimp-crash
    elif grep -q 'gave up on\|gave up after' "$dir/err"; then kind=timeout
    elif [ $code -eq 0 ]; then kind=accepted
    elif [ $code -le 3 ]; then kind=refused
    fi
    [ $ms -gt $(((limit + 5) * 1000)) ] && kind="$kind+past-limit"
    # Nothing outside the box, nothing left behind but finished files.
    if [ "$(ls -A "$outside")" != canary ] || [ "$(cat "$outside/canary")" != canary ]; then
        kind="$kind+outside"
    fi
    if [ -n "$(find "$box" -name '*.tmp')" ] || [ -n "$(ls -A "$box/tmp")" ]; then
        kind="$kind+leftover"
    fi
    if [[ $kind == host-* || $kind == *+* ]]; then
        mkdir -p "$keep"
        cp -r "$box" "$keep/$mode-seed$seed-$name"
        cp "$dir/err" "$keep/$mode-seed$seed-$name.stderr"
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s ms\n' "$kind" "$code" "$mode" "$seed" "$name" "$ms"
    rm -rf "$dir"
}
export -f one

start=$(date +%s)
for ((i = 0; i < count; ++i)); do
    mode=${modes[$((i % ${#modes[@]}))]}
    k=$((i / ${#modes[@]}))
    case $mode in
    model) file=${seeds[$((k % ${#seeds[@]}))]} ;;
    read) if ((k % 2)); then file="$base/list.json"; else file="$base/keyed.json"; fi ;;
    merge) file="$base/report.json" ;;
    archive) file=${archives[$((k % ${#archives[@]}))]} ;;
    extract) file=${textured[$((k % ${#textured[@]}))]} ;;
    esac
    printf '%s\0%s\0%s\0%s\0' "$i" "$mode" "$file" "$((first + i))"
done | xargs -0 -n 4 -P "$jobs" bash -c 'one "$@"' _ >"$work/log"
seconds=$(($(date +%s) - start))

echo "mutation sweep: $count inputs ($(echo "${modes[@]}" | tr ' ' ',')) in $seconds s"
echo "by kind of input and end:"
cut -f1,3 "$work/log" | sort | uniq -c | sort -k3,3 -k1,1rn
echo "host exit codes:"
cut -f2 "$work/log" | sort -n | uniq -c
grep -E '^(assimp-crash|timeout|host-)|\+' "$work/log" | sort >"${LOG:-/dev/null}"
deaths=$(grep -cE '^host-' "$work/log")
past=$(grep -c 'past-limit' "$work/log")
outside=$(grep -c '+outside' "$work/log")
leftovers=$(grep -c 'leftover' "$work/log")
echo "host deaths or hangs: $deaths, runs past the limit: $past, files outside the target: $outside, leftovers: $leftovers"
[ "$deaths" -eq 0 ] && [ "$past" -eq 0 ] && [ "$outside" -eq 0 ] && [ "$leftovers" -eq 0 ]
