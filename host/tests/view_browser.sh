#!/usr/bin/env bash
# The 3D view pages in a real browser: a batch over 20 corpus models (8 of
# them animated or skinned) with --report-html writes a view page per card;
# one headless Chromium then loads every page in turn (check_views.mjs): no
# console errors, the bounding box three.js loaded equal to the host's, a
# node that moves between two times of an animation. The report, the pages
# and a screenshot per model stay in the build folder.
#
# usage: view_browser.sh SCENE_IMPORT CORPUS_DIR ARTEFACT_DIR
set -uo pipefail

host=$(readlink -f "$1")
corpus=$2
artefacts=$3
viewer=$(dirname "$(readlink -f "$0")")/../../tools/viewer
browser=$(command -v chromium || command -v chromium-browser || true)
skip() {
    echo "3D views in a browser: $1, skipped"
    exit 77
}
[ -n "$browser" ] || skip "chromium not found (scripts/setup.sh installs it)"
[ -d "$corpus" ] || skip "$corpus not found (package assimp-testmodels)"
command -v node >/dev/null || skip "node not found"
[ -s "$viewer/dist/viewer.js" ] || skip "the viewer script is not built (scripts/setup.sh)"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

moving=(X/anim_test.x BVH/01_01.bvh FBX/huesitos.fbx FBX/animation_with_skeleton.fbx
        3DS/RotatingCube.3DS ASE/anim.ASE Collada/box_nested_animation.dae)
skinned=(MD5/SimpleCube.md5mesh)
still=(OBJ/box.obj OBJ/WusonOBJ.obj PLY/cube.ply STL/Spider_ascii.stl
       3DS/fels.3ds Collada/duck.dae Collada/teapots.DAE AC/Wuson.ac OFF/Wuson.off
       MD2/faerie.md2 glTF2/BoxTextured-glTF/BoxTextured.gltf)
inputs=()
for m in "${moving[@]}" "${skinned[@]}" "${still[@]}"; do
    [ -f "$corpus/$m" ] && inputs+=("$corpus/$m")
done

out="$artefacts/views"
rm -rf "$out"
mkdir -p "$out/shots"
out=$(readlink -f "$out")
"$host" -q -j 2 --report-html "$out/report.html" "${inputs[@]}" >"$out/table.txt"
code=$?
links=$(grep -c 'class="view"' "$out/report.html" 2>/dev/null)
if [ "$code" -ne 0 ] || [ "${links:-0}" -ne "${#inputs[@]}" ]; then
    echo "FAILED: the batch answered $code and linked ${links:-no} views for ${#inputs[@]} files"
    cat "$out/table.txt"
    exit 1
fi
pages=()
for ((i = 0; i < ${#inputs[@]}; ++i)); do
    pages+=("$out/report_views/$i.html")
done
timeout 600 node --experimental-websocket "$viewer/check_views.mjs" "$browser" "$out/shots" \
    "${pages[@]}" 2>&1 | tee "$out/check.txt"
result=${PIPESTATUS[0]}
moved=$(grep -c '^ok.*moves' "$out/check.txt")
echo "3D views: ${#inputs[@]} pages, $moved with moving animations, screenshots in $out/shots"
if [ "$moved" -lt "${#moving[@]}" ]; then
    echo "FAILED: only $moved animations moved (${#moving[@]} expected)"
    result=1
fi
[ "$result" -eq 0 ]
