#!/usr/bin/env bash
# Imports every file of assimp's model corpus with scene-import, two at a time,
# each in its own process under a time limit, and checks that
#   - the host never crashes, hangs or leaks (sanitizer reports fail it),
#   - it exits 0 exactly when assimp itself reads the file with the same flags,
#   - its JSON document parses and, once it holds meshes, the meshes that
#     assimp's nodes reference appear with the vertex and face counts of
#     assimp's own vertex join: at least 99 % of them, and every file whose
#     meshes differ is listed with its reason in weld_differences.txt,
#   - its cameras and lights (scene-import --list) sit at the world positions
#     and look along the directions that assimp's scene implies, and each
#     camera has the lens of assimp's full field of view,
#   - every material but assimp's default one is there with its textures,
#   - animated nodes, played at five times per animation, take the poses
#     that interpolating assimp's keys gives, and the cameras and lights
#     below them follow,
#   - the document read back with --read and written again is the same bytes,
#   - the scene exported as .glb by the same import (--export) passes the
#     Khronos glTF validator with no error (one node process validates every
#     file at the end; warnings are counted by code), and imported again it
#     keeps its nodes, counts, material values, camera and light frames and
#     skins (joints, weights, bind poses), and played at the animated files'
#     five times per animation poses its animated nodes as the model does
#     (gltf_round_trip.py).
#
# usage: corpus_sweep.sh SCENE_IMPORT ASSIMP_REFERENCE CORPUS_DIR
# Environment: SWEEP_JOBS (2), SWEEP_TIMEOUT seconds per file (300),
#              SWEEP_FILTER (a grep -E pattern to run a subset),
#              SWEEP_PLAIN_HOST (a scene-import built without sanitizers).
#
# invalid/OutOfMemory.off makes assimp allocate without bound. It is left out
# of the sanitized sweep by name and covered by capped runs below.
set -uo pipefail

host=$(readlink -f "$1")
reference=$(readlink -f "$2")
corpus=$3
jobs=${SWEEP_JOBS:-2}
limit=${SWEEP_TIMEOUT:-300}
unbounded="invalid/OutOfMemory.off"
# Broken files on which assimp reads uninitialised vertex data: FindInstances
# then merges meshes or not depending on heap contents, which differ between
# the sanitized host and the plain reference. Their mesh counts are shown,
# not judged.
unstable="glTF/IncorrectVertexArrays/Cube_v1.gltf glTF2/IncorrectVertexArrays/Cube.gltf"
# Files on which the host's vertex welding keeps more vertices than assimp's
# join, on purpose: "path<TAB>reason" lines.
explained=$(dirname "$(readlink -f "$0")")/weld_differences.txt
tripcheck=$(dirname "$(readlink -f "$0")")/gltf_round_trip.py
validator=$(dirname "$(readlink -f "$0")")/../../tools/gltf/validate.mjs

if [ ! -d "$corpus" ]; then
    echo "corpus sweep: $corpus not found (package assimp-testmodels), skipped"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gltfdir=$work/gltf
mkdir -p "$gltfdir"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}exitcode=86:detect_leaks=1"
# use_tls=0: the leak checker's walk of the thread-local blocks of a dlopened
# assimp crashes (bogus DTLS ranges) after some loaders (MS3D, XGL); without it
# a block reachable only from thread-local storage is reported, never hidden.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}use_tls=0:suppressions=$(dirname "$(readlink -f "$0")")/assimp_leaks.supp:print_suppressions=0"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:print_stacktrace=1:exitcode=87"

# One file: prints "verdict<TAB>host code<TAB>reference code<TAB>file<TAB>detail".
# Plays a file with node animations at the times the reference chose and lets
# the reference compare every animated node's pose, and every camera and
# light below one, with assimp's keys.
# Prints the reference's summary; fails when a pose differs or the run breaks.
playback_one() {
    local file=$1 times=$2 poses=$3
    # shellcheck disable=SC2086 # the times are separate arguments
    timeout -k 10 "$limit" "$host" -q "$file" --time $times --list poses,cameras,lights \
        >"$poses" 2>/dev/null || { echo "playback: host failed ($?)"; return 1; }
    timeout -k 10 "$limit" "$reference" --poses "$file" "$poses" 2>&1
}
export -f playback_one

sweep_one() {
    local file=$1 rel=${1#"$corpus"/}
    local out json err
    out=$(mktemp -d "$work/f.XXXXXX")
    json=$out/scene.json
    err=$out/stderr
    local glb="$gltfdir/${rel//\//__}.glb"
    # The reference and the round-trip check walk the keyed layout.
    timeout -k 10 "$limit" "$host" -q "$file" --json-layout keyed -o "$json" --export "$glb" \
        --list cameras,lights,nodes >"$out/all" 2>"$err"
    local hc=$?
    grep -E $'^(camera|light)\t' "$out/all" >"$out/listing"
    local rc detail="" again=ok trip="" times="" played="" playok=1
    if [ $hc -eq 0 ]; then
        detail=$(timeout -k 10 "$limit" "$reference" "$file" "$json" "$out/listing" 2>&1)
        rc=$?
        timeout -k 10 "$limit" "$host" -q --read "$json" --json-layout keyed -o "$out/again.json" >/dev/null 2>>"$err"
        local ac=$?
        if [ $ac -ne 0 ]; then again="read back: exit $ac"
        elif ! cmp -s "$json" "$out/again.json"; then again="read back: $(cmp "$json" "$out/again.json" | head -1)"
        else again="ok $(stat -c %s "$json")"; fi
        if [[ "$detail" == *"playback-times:"* ]]; then
            times=${detail##*playback-times: }
            times=${times%%$'\n'*}
            played=$(playback_one "$file" "$times" "$out/poses") || playok=0
        fi
        # The .glb imported again, compared with what went out, and played
        # at the model's times when the model played right. These read our
        # own output, so they skip the isolating child process.
        trip="gltf: mismatch no .glb written"
        if [ -s "$glb" ]; then
            timeout -k 10 "$limit" "$host" -q --no-isolation "$glb" --json-layout keyed -o "$out/back.json" --summary \
                --list cameras,lights,nodes >"$out/back.listing" 2>"$out/back.summary"
            local bc=$?
            local posed=()
            if [ $bc -eq 0 ] && [ -n "$times" ] && [ $playok -eq 1 ]; then
                # shellcheck disable=SC2086 # the times are separate arguments
                timeout -k 10 "$limit" "$host" -q --no-isolation "$glb" --time $times \
                    --list poses >"$out/back.poses" 2>/dev/null
                posed=("$out/poses" "$out/back.poses")
            fi
            if [ $bc -eq 0 ]; then
                trip=$(python3 -S "$tripcheck" "$json" "$out/all" "$glb" "$out/back.json" \
                    "$out/back.listing" "$out/back.summary" "${posed[@]}")
            else
                trip="gltf: mismatch the .glb did not import (exit $bc)"
            fi
        fi
    else
        timeout -k 10 "$limit" "$reference" "$file" >/dev/null 2>&1
        rc=$?
    fi
    local verdict reason=""
    [ $rc -eq 4 ] && reason=$(awk -F'\t' -v f="$rel" '$1 == f { print $2; exit }' "$explained")
    if [ $hc -eq 124 ] || [ $hc -eq 137 ]; then
        verdict=hang
    elif [ $hc -ne 0 ] && [ $hc -ne 1 ]; then
        verdict=crash
        detail=$(grep -m3 -E 'ERROR|runtime error|SUMMARY|leak|Sanitizer|signal' "$err" | tr '\t\n' '  ')
    elif [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
        verdict=reference-hang
    elif [ $hc -eq 0 ] && [ $rc -eq 1 ]; then
        verdict=mismatch
        detail="host imported, assimp rejects"
    elif [ $hc -eq 1 ] && [ $rc -ne 1 ]; then
        verdict=mismatch
        detail="host rejected: $(head -c 200 "$err" | tr '\t\n' '  ')"
    elif [ $hc -eq 0 ] && [ $rc -eq 5 ]; then
        verdict=bad-json
    elif [ $hc -eq 0 ] && [ $rc -eq 4 ] && [[ " $unstable " == *" $rel "* ]]; then
        verdict=mesh-unstable
    elif [ $hc -eq 0 ] && [ $rc -eq 4 ] && [ -n "$reason" ]; then
        verdict=mesh-differs
        detail="$detail; $reason"
    elif [ $hc -eq 0 ] && [ $rc -eq 4 ]; then
        verdict=mesh-mismatch
    elif [ $hc -eq 0 ] && [ $rc -eq 6 ]; then
        verdict=frame-mismatch
    elif [ $hc -eq 0 ] && [ $rc -eq 7 ]; then
        verdict=material-mismatch
    elif [ $hc -eq 0 ] && [[ $again != ok* ]]; then
        verdict=round-trip
        detail=$again
    elif [ $hc -eq 0 ] && [[ $trip == "gltf: mismatch"* ]]; then
        verdict=gltf-mismatch
        detail=$trip
    elif [ $hc -eq 0 ] && [ -n "$times" ]; then
        verdict=imported
        [ $playok -eq 1 ] || verdict=playback-mismatch
        detail="${detail%%playback-times:*} $played; round trip $again; $trip"
    elif [ $hc -eq 0 ]; then
        verdict=imported
        detail="$detail; round trip $again; $trip"
    else
        verdict=rejected
    fi
    printf '%s\t%s\t%s\t%s\t%s\n' "$verdict" "$hc" "$rc" "$rel" "${detail//$'\n'/ }"
    rm -rf "$out"
}
export -f sweep_one
export host reference corpus limit work unstable explained tripcheck gltfdir

start=$(date +%s)
find "$corpus" -type f ! -path "$corpus/$unbounded" | sort |
    { if [ -n "${SWEEP_FILTER:-}" ]; then grep -E "$SWEEP_FILTER"; else cat; fi; } |
    tr '\n' '\0' | xargs -0 -r -n 1 -P "$jobs" bash -c 'sweep_one "$1"' _ >"$work/results"

# The unbounded file: capped runs, never part of the sanitized sweep. The
# sanitizer allocator cannot throw bad_alloc, so under it the cap (its size and
# RSS limits) ends the process; a cap hit counts as a rejection. An
# uninstrumented host (SWEEP_PLAIN_HOST) runs under an address-space cap.
if [ -f "$corpus/$unbounded" ] && [ -z "${SWEEP_FILTER:-}" ]; then
    capped() {
        local code=$1 log=$2
        if [ "$code" -eq 86 ] && grep -qE 'allocation-size-too-big|out-of-memory|hard rss limit' "$log"; then
            echo 1
        else
            echo "$code"
        fi
    }
    prlimit --as=$((4 << 30)) timeout -k 10 120 "$reference" "$corpus/$unbounded" \
        >/dev/null 2>&1
    rc=$?
    ASAN_OPTIONS="$ASAN_OPTIONS:max_allocation_size_mb=2048:hard_rss_limit_mb=6144" \
        timeout -k 10 120 "$host" -q "$corpus/$unbounded" -o "$work/oom.json" \
        >/dev/null 2>"$work/oom.err"
    hc=$(capped $? "$work/oom.err")
    detail="capped run"
    if [ -n "${SWEEP_PLAIN_HOST:-}" ]; then
        prlimit --as=$((4 << 30)) timeout -k 10 120 "$SWEEP_PLAIN_HOST" -q \
            "$corpus/$unbounded" -o "$work/oom.json" >/dev/null 2>&1
        pc=$?
        detail="capped run; uninstrumented host $pc"
        [ $pc -eq 1 ] || hc=$pc
    fi
    if [ $rc -eq 1 ] && [ "$hc" -eq 1 ]; then verdict=rejected
    elif [ "$hc" -eq 124 ] || [ "$hc" -eq 137 ]; then verdict=hang
    elif [ "$hc" -ne 0 ] && [ "$hc" -ne 1 ]; then verdict=crash
    else verdict=mismatch; fi
    printf '%s\t%s\t%s\t%s\t%s\n' "$verdict" "$hc" "$rc" "$unbounded" "$detail" \
        >>"$work/results"
fi
# Every exported .glb through the Khronos validator, in one node process.
exported=$(find "$gltfdir" -name '*.glb' | wc -l)
validated=0
if [ ! -f "$(dirname "$validator")/node_modules/gltf-validator/package.json" ]; then
    echo "corpus sweep: the glTF validator is not installed (scripts/setup.sh)"
    invalid=1
else
    find "$gltfdir" -name '*.glb' | sort | node "$validator" >"$work/validation"
    validated=$(wc -l <"$work/validation")
    invalid=$(awk -F'\t' '$2 > 0' "$work/validation" | wc -l)
    awk -F'\t' '$2 > 0 { print "gltf-invalid: " $1 ": " $4 }' "$work/validation" |
        sed "s|$gltfdir/||"
fi
seconds=$(($(date +%s) - start))

count() { awk -F'\t' -v v="$1" '$1 == v' "$work/results" | wc -l; }
files=$(wc -l <"$work/results")
imported=$(($(count imported) + $(count mesh-mismatch) + $(count mesh-differs) +
    $(count mesh-unstable) + $(count bad-json) +
    $(count frame-mismatch) + $(count playback-mismatch) + $(count material-mismatch) +
    $(count round-trip) + $(count gltf-mismatch)))
roundtrip=$(count round-trip)
same=$(grep -c 'round trip ok' "$work/results")
bytes=$(grep -o 'round trip ok [0-9]*' "$work/results" | awk '{ s += $4 } END { print s + 0 }')
rejected=$(count rejected)
mismatches=$(count mismatch)
crashes=$(count crash)
hangs=$(($(count hang) + $(count reference-hang)))
badjson=$(count bad-json)
meshdiff=$(count mesh-mismatch)
materialdiff=$(count material-mismatch)
materialschecked=$(grep -c 'materials: [0-9]* expected' "$work/results")
checked=$(grep -c $'\tmeshes: [0-9]* compared' "$work/results")
# Meshes compared and differing, over the files judged.
read -r compared differ < <(awk -F'\t' '$1 != "mesh-unstable" && match($5, /meshes: [0-9]+ compared, [0-9]+ differ/) {
        split(substr($5, RSTART, RLENGTH), w, " "); c += w[2]; d += w[4] }
    END { print c + 0, d + 0 }' "$work/results")
framediff=$(count frame-mismatch)
# "frames: cameras N lights M (K on animated nodes)" of every imported file,
# summed; the K objects under animated nodes are judged by the playback check.
read -r cameras lights onanimated < <(grep -o 'frames: cameras [0-9]* lights [0-9]* ([0-9]*' \
    "$work/results" | tr -d '(' | awk '{c += $3; l += $5; a += $6} END {print c + 0, l + 0, a + 0}')
playdiff=$(count playback-mismatch)
played=$(grep -c 'playback: [0-9]* checked' "$work/results")
objectsplayed=$(grep -o 'cameras and lights [0-9]* checked' "$work/results" |
    awk '{ s += $4 } END { print s + 0 }')

awk -F'\t' '$1 != "imported" && $1 != "rejected"' "$work/results" | sort |
    while IFS=$'\t' read -r verdict hc rc rel detail; do
        echo "$verdict: $rel (host $hc, assimp $rc) $detail"
    done
echo "corpus sweep: files $files, imported $imported, rejected $rejected," \
     "mismatches $mismatches, crashes $crashes, hangs $hangs, bad JSON $badjson," \
     "mesh counts checked $checked, mesh-count mismatches $meshdiff," \
     "cameras $cameras, lights $lights ($onanimated on animated nodes)," \
     "camera/light frame mismatches $framediff," \
     "animated files played $played (camera and light frames played $objectsplayed)," \
     "playback mismatches $playdiff," \
     "materials checked $materialschecked, material mismatches $materialdiff," \
     "read back identical $same ($bytes bytes), read-back differences $roundtrip, seconds $seconds"
gltfdiff=$(count gltf-mismatch)
gltftrips=$(grep -c 'gltf: ok' "$work/results")
gltfplayed=$(grep -c 'gltf playback: ok' "$work/results")
gltfposes=$(grep -o 'gltf playback: ok [0-9]*' "$work/results" | awk '{ s += $4 } END { print s + 0 }')
read -r skinned skinsback < <(grep -o 'gltf: ok skins [0-9]*/[0-9]*' "$work/results" | tr '/' ' ' |
    awk '{ a += $4; b += $5 } END { print a + 0, b + 0 }')
echo "gltf: $exported files exported, $validated validated, $invalid with validator errors," \
     "$gltftrips round trips identical, $gltfdiff round-trip mismatches," \
     "animated files played back $gltfplayed ($gltfposes poses), skins $skinned read back as $skinsback"
if [ -s "$work/validation" ]; then
    echo "gltf validator issues by code (files with each):"
    tr '\t' '\n' <"$work/validation" | tr ' ' '\n' | grep -E '^(error|warning):' |
        awk -F= '{ n[$1] += $2; f[$1]++ } END { for (k in n) printf "  %s %d (%d files)\n", k, n[k], f[k] }' | sort
fi
echo "welding: $compared meshes compared with assimp's join, $differ differ" \
     "($(awk -v c="$compared" -v d="$differ" 'BEGIN { printf "%.2f", c ? 100 * (c - d) / c : 100 }') % agree)"

[ $((mismatches + crashes + hangs + badjson + meshdiff + framediff + playdiff + materialdiff +
    roundtrip + gltfdiff + invalid)) -eq 0 ] &&
    [ $((differ * 100)) -le "$compared" ]
