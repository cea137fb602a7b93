#!/usr/bin/env bash
# glTF export benchmark: on the grid models of run_import_bench.sh (1 and 4
# million triangles, PLY and glb), each run in a fresh process:
#   import   module load + importer + import into a factory
#   glb      the same import, then the scene written as .glb (its export CPU
#            time is measured on its own)
#   assimp   assimp's command-line tool: `assimp export MODEL OUT.glb -fglb2`
# Prints the median wall time, CPU time and peak RSS of each case, then
#   export/import   the export's CPU over the import's (target <= 0.5)
#   ours/assimp     import+export CPU over assimp's glb2 export (target <= 0.3)
#   peak over       glb peak RSS minus (import peak + output size), in MiB
#                   (target <= 0)
# Environment: REPS (default 3), FORMATS (default "ply glb"),
# TRIANGLES (default "1000000 4000000"), SKIP_BUILD=1 to reuse the build.
set -euo pipefail

reps=${REPS:-3}
formats=${FORMATS:-"ply glb"}
triangles=${TRIANGLES:-"1000000 4000000"}

# shellcheck source=bench_common.sh
source "$(dirname "$0")/bench_common.sh"
out="$models/out.glb"
trap 'rm -f "$out" "$models/assimp.glb" "$models/time.txt"' EXIT

run_case() {
    local c=$1 model=$2
    case $c in
    import) "$run" import "$model" ;;
    glb)
        local line
        line=$("$run" glb "$model" --glb "$out")
        echo "$line bytes=$(stat -c %s "$out")"
        ;;
    assimp)
        /usr/bin/time -f 'assimp %e %U %S %M' -o "$models/time.txt" \
            assimp export "$model" "$models/assimp.glb" -fglb2 >/dev/null 2>&1
        awk '{ printf "assimp seconds=%s cpu=%.2f peak_kib=%s\n", $2, $3 + $4, $5 }' \
            "$models/time.txt"
        ;;
    esac
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
printf '%-22s %-7s %8s %8s %9s %11s\n' model case wall_s cpu_s peak_MiB export_cpu
for format in $formats; do
    for count in $triangles; do
        model="$models/grid_$count.$format"
        [[ -s "$model" ]] || "$generate" "$model" "$count" >/dev/null
        log="$models/export_$count.$format.log"
        : >"$log"
        for ((r = 0; r < reps; ++r)); do
            for c in import glb assimp; do
                run_case "$c" "$model" >>"$log"
            done
        done
        declare -A m=()
        for c in import glb assimp; do
            for f in seconds cpu peak_kib export_cpu bytes; do
                m[$c.$f]=$(grep "^$c " "$log" | field "$f" | median)
            done
            printf '%-22s %-7s %8.2f %8.2f %9.0f %11s\n' "grid_$count.$format" "$c" \
                "${m[$c.seconds]}" "${m[$c.cpu]}" "$(echo "${m[$c.peak_kib]} / 1024" | bc -l)" \
                "${m[$c.export_cpu]:--}"
        done
        awk -v e="${m[glb.export_cpu]}" -v i="${m[import.cpu]}" -v g="${m[glb.cpu]}" \
            -v a="${m[assimp.cpu]}" -v gp="${m[glb.peak_kib]}" -v ip="${m[import.peak_kib]}" \
            -v b="${m[glb.bytes]}" 'BEGIN {
                printf "  export/import %.2f   ours/assimp %.2f   peak over %.1f MiB (output %.1f MiB)\n",
                    e / i, g / a, (gp - ip) / 1024 - b / 1048576, b / 1048576 }'
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
