#!/usr/bin/env bash
# Python binding benchmark: the import of a generated 1M-triangle glb through
# scene_assimp.load() against the same import in C++ (import_case import: scene
# types, module load, importer, import into a factory), each run in a fresh
# process, cases interleaved; and the time to get a mesh's positions as numpy
# (a view: microseconds whatever the size). Target: python/import <= 1.05.
#
# Environment: REPS (default 5), TRIANGLES (default 1000000), SKIP_BUILD=1.
set -euo pipefail
reps=${REPS:-5}
count=${TRIANGLES:-1000000}
# shellcheck source=bench_common.sh
source "$(dirname "$0")/bench_common.sh"
if [[ "${SKIP_BUILD:-0}" != 1 ]]; then
    cmake --build "$build" -j2 --target scene_assimp_python >/dev/null
fi
python=${PYTHON:-/usr/bin/python3}
model="$models/grid_$count.glb"
[[ -s "$model" ]] || "$generate" "$model" "$count" >/dev/null
log="$models/python_$count.log"
: >"$log"
for ((r = 0; r < reps; ++r)); do
    "$run" import "$model" >>"$log"
    PYTHONPATH="$build/python" SCENE_ASSIMP_MODULE="$build/scene_assimp/scene_assimp.so" \
        "$python" "$(dirname "$0")/bench_python_load.py" "$model" >>"$log"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores; $reps runs each"
for c in import python; do
    printf '%-7s wall %.3f s  cpu %.3f s\n' "$c" "$(grep "^$c " "$log" | field seconds | median)" \
        "$(grep "^$c " "$log" | field cpu | median)"
done
for f in seconds cpu; do
    awk -v f="$f" -v p="$(grep '^python ' "$log" | field $f | median)" \
        -v c="$(grep '^import ' "$log" | field $f | median)" \
        'BEGIN { printf "python/import %-7s %.3f (target <= 1.05)\n", f, p / c }'
done
echo "positions as numpy: $(grep '^python ' "$log" | field positions_us | median) us per access"
