#!/usr/bin/env bash
# Floor benchmark: each cost of the system against its physical reference,
# in one run, each ratio printed beside its target:
#   import     CPU time and peak memory of the import (module load, importer,
#              import into a factory) over assimp's ReadFile without its
#              vertex join (the parse every import pays), per grid model
#   json       the JSON writing's own CPU time, as MB of document a second,
#              in both layouts, each document to a new file
#   read       `scene-import --read` of the keyed document, whole process
#   playback   keyframe playback frame by frame (bench_keyframes' playback
#              case: 10,000 channels at one time, then the next time)
#   batch      `scene-import --batch -j 2` over 400 tiny models, CPU time of
#              the host and its children a file: a bound on the host-side
#              cost of isolation (fork, pipe, record, wait), which it holds
# The model cases run in fresh processes, interleaved per repetition, and
# their medians are compared; CPU time (user+sys) is used since other work
# shares the cores. The 1-minute load average is printed beside each figure.
#
# Environment: REPS (default 5), FORMATS (default "glb ply"), TRIANGLES
# (default "1000000 4000000"), SKIP_BUILD=1 to reuse the build in
# build/bench-release (or $BENCH_BUILD), PARTS (default "import playback
# batch"; import covers json and read; "cpu" runs only the read and the
# import, so that long series such as REPS=9 stay short), BASELINE=<build
# dir> to run that build's import_case import, and with "import" its keyed
# JSON writing, in the same series as an A/B (for instance a Release build of
# another branch). Minor page faults, which
# load does not disturb, are printed beside the import's ratios.
set -euo pipefail

reps=${REPS:-5}
formats=${FORMATS:-"glb ply"}
triangles=${TRIANGLES:-"1000000 4000000"}
parts=${PARTS:-"import playback batch"}

# shellcheck source=bench_common.sh
source "$(dirname "$0")/bench_common.sh"
if [[ "${SKIP_BUILD:-0}" != 1 ]]; then
    cmake --build "$build" -j2 --target scene-import bench_keyframes >/dev/null
fi
host="$build/host/scene-import"
keyed="$models/floor.keyed.json"
list="$models/floor.list.json"
timing="$models/floor.time"
trap 'rm -f "$keyed" "$list" "$timing"' EXIT

load() { cut -d' ' -f1 /proc/loadavg; }
# User plus system CPU seconds of a command and the children it waited for.
cpu_of() {
    /usr/bin/time -f '%U %S' -o "$timing" "$@" >/dev/null 2>&1
    # The last line: a failing command's status comes first.
    awk 'END { printf "%.4f\n", $1 + $2 }' "$timing"
}
# One line of the table: what, figure, unit, relation, target, load.
row() {
    awk -v w="$1" -v v="$2" -v u="$3" -v op="$4" -v t="$5" -v l="$6" 'BEGIN {
        ok = (op == "<=") ? v <= t : v >= t
        printf "%-34s %10.3f %-5s %s %-8s %-4s load %s\n", w, v, u, op, t, ok ? "ok" : "MISS", l }'
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores, medians of $reps"

grid_model() {
    local model="$models/grid_$2.$1"
    [[ -s "$model" ]] || "$generate" "$model" "$2" >/dev/null
    echo "$model"
}

if [[ " $parts " == *" import "* || " $parts " == *" cpu "* ]]; then
    full=0
    [[ " $parts " == *" import "* ]] && full=1
    for format in $formats; do
        for count in $triangles; do
            model=$(grid_model "$format" "$count")
            log="$models/floor_$count.$format.log"
            : >"$log"
            for ((r = 0; r < reps; ++r)); do
                "$run" read-plain "$model" >>"$log"
                "$run" import "$model" >>"$log"
                if [[ -n "${BASELINE:-}" ]]; then
                    "$BASELINE/bench/import_case" import "$model" | sed 's/^import /baseline /' >>"$log"
                    if ((full)); then
                        rm -f "$keyed"
                        "$BASELINE/bench/import_case" json "$model" --json "$keyed" |
                            sed 's/^json /baseline-json /' >>"$log"
                    fi
                fi
                ((full)) || continue
                # Each document goes to a new file: truncating the last one would
                # add the release of its pages (a tenth of the time of a 200 MB
                # document) to the writing.
                rm -f "$keyed" "$list"
                "$run" json "$model" --json "$keyed" >>"$log"
                "$run" json "$model" --json "$list" --layout list | sed 's/^json /list /' >>"$log"
                echo "read cpu=$(cpu_of "$host" --read "$keyed" -q)" >>"$log"
            done
            m() { grep "^$1 " "$log" | field "$2" | median; }
            name="$(basename "$model")"
            l=$(load)
            row "$name import CPU / read" "$(awk -v a="$(m import cpu)" -v b="$(m read-plain cpu)" \
                'BEGIN { print a / b }')" x "<=" 1.15 "$l"
            row "$name import memory / read" "$(awk -v a="$(m import peak_kib)" \
                -v b="$(m read-plain peak_kib)" 'BEGIN { print a / b }')" x "<=" 1.05 "$l"
            echo "$name minor faults: read $(m read-plain minflt), import $(m import minflt)"
            if [[ -n "${BASELINE:-}" ]]; then
                echo "$name baseline import: CPU $(m baseline cpu) s against $(m import cpu) s" \
                    "(read $(m read-plain cpu) s)"
            fi
            ((full)) || continue
            row "$name json keyed" "$(awk -v s="$(stat -c %s "$keyed")" -v c="$(m json export_cpu)" \
                'BEGIN { print s / 1e6 / c }')" MB/s ">=" 600 "$l"
            row "$name json list" "$(awk -v s="$(stat -c %s "$list")" -v c="$(m list export_cpu)" \
                'BEGIN { print s / 1e6 / c }')" MB/s ">=" 600 "$l"
            if [[ -n "${BASELINE:-}" ]]; then
                echo "$name baseline json keyed: CPU $(m baseline-json export_cpu) s against" \
                    "$(m json export_cpu) s"
            fi
            row "$name --read keyed" "$(awk -v s="$(stat -c %s "$keyed")" -v c="$(m read cpu)" \
                'BEGIN { print s / 1e6 / c }')" MB/s ">=" 300 "$l"
        done
    done
fi

if [[ " $parts " == *" playback "* ]]; then
    rate=$("$build/bench/bench_keyframes" --benchmark_filter='^playback<base::vec3f>/' \
        --benchmark_repetitions="$reps" --benchmark_display_aggregates_only=true 2>/dev/null |
        awk '/items_per_second/ && (!/_(mean|stddev|cv)/) { line = $0 } END { print line }' |
        sed -n 's/.*items_per_second=\([0-9.]*\)M.*/\1/p')
    row "playback frame by frame" "$rate" M/s ">=" 20 "$(load)"
fi

if [[ " $parts " == *" batch "* ]]; then
    tiny="$models/tiny"
    if [[ ! -s "$tiny/m400.off" ]]; then
        mkdir -p "$tiny"
        printf 'OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n' >"$tiny/m1.off"
        for i in $(seq 2 400); do cp "$tiny/m1.off" "$tiny/m$i.off"; done
    fi
    per_file=$(for ((r = 0; r < reps; ++r)); do
        cpu_of "$host" --batch "$tiny" -j 2 -q
    done | median)
    row "batch -j 2, CPU a file" "$(awk -v c="$per_file" 'BEGIN { print c * 1000 / 400 }')" ms \
        "<=" 15 "$(load)"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg) (per-run lines in $models/floor_*.log)"
