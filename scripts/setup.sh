#!/usr/bin/env bash
# Installs what the project needs on a Debian 12 machine. Idempotent: when every
# package is already there it only checks and returns.
set -euo pipefail

packages=(cmake g++ make libassimp-dev assimp-utils assimp-testmodels rapidjson-dev
          libpugixml-dev libfmt-dev googletest libgtest-dev libbenchmark-dev pkgconf python3
          libpng-dev libzip-dev zlib1g-dev liblz4-dev liblzma-dev libzstd-dev
          chromium parallel python3-dev python3-pybind11 python3-numpy python3-pytest
          python3-setuptools python3-pip python3-wheel lintian libstb-dev libtinygltf-dev nodejs jq)
# npm comes with Debian's nodejs as its own package; a node that brings its own npm keeps it.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -ne 0 ]; then
    echo "setup: installing ${missing[*]}"
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "setup: need root or sudo to install ${missing[*]}" >&2; exit 1; }
        sudo="sudo"
    fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Khronos glTF validator, pinned by tools/gltf/package-lock.json, in
# tools/gltf/node_modules (never globally).
tools=$(cd "$(dirname "$0")/../tools/gltf" && pwd)
if [ ! -f "$tools/node_modules/gltf-validator/package.json" ]; then
    echo "setup: installing the glTF validator into $tools/node_modules"
    npm ci --prefix "$tools" --no-audit --no-fund --loglevel=error
fi

# The 3D view's script: three.js (pinned by tools/viewer/package-lock.json)
# bundled by esbuild into tools/viewer/dist/viewer.js, one classic script that
# scene-import puts into its view pages.
viewer=$(cd "$(dirname "$0")/../tools/viewer" && pwd)
if [ ! -f "$viewer/node_modules/three/package.json" ] || [ ! -x "$viewer/node_modules/.bin/esbuild" ]; then
    echo "setup: installing three.js and esbuild into $viewer/node_modules"
    npm ci --prefix "$viewer" --no-audit --no-fund --loglevel=error
fi
if [ ! -s "$viewer/dist/viewer.js" ] || [ "$viewer/viewer.mjs" -nt "$viewer/dist/viewer.js" ] ||
    [ "$viewer/package-lock.json" -nt "$viewer/dist/viewer.js" ]; then
    (cd "$viewer" && npm run build --silent)
fi
