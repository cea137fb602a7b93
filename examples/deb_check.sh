#!/usr/bin/env bash
# Checks the Debian packages `cpack -G DEB` makes from a build:
#   - a runtime package (libraries, importer module, host) and a -dev package
#     (headers, CMake package, pkg-config files, link names), each with its
#     copyright file and changelog;
#   - binaries stripped, Installed-Size the size of the files, the -dev package
#     depending on the runtime of the same version, a maintainer with an address;
#   - lintian (when installed) finds no error in either; its report is printed.
#
# usage: deb_check.sh BUILD_DIR
set -euo pipefail
build=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "deb check: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack failed"; }
runtime=$(find "$work/deb" -maxdepth 1 -name 'libscene-assimp[0-9]*.deb' -print -quit)
dev=$(find "$work/deb" -maxdepth 1 -name 'libscene-assimp-dev_*.deb' -print -quit)
[ -n "$runtime" ] && [ -n "$dev" ] || fail "expected a runtime and a -dev package, got: $(ls "$work/deb")"

contains() {
    local deb=$1; shift
    dpkg-deb --contents "$deb" >"$work/contents"
    for want in "$@"; do
        grep -q -- "$want" "$work/contents" || fail "$(basename "$deb") lacks $want"
    done
}
contains "$runtime" 'libbase1\.so\.1 ' 'libscene\.so\.1 ' scene_assimp/plugins/scene_assimp.so \
    bin/scene-import share/doc/libscene-assimp1/copyright share/doc/libscene-assimp1/changelog.gz
grep -q 'include/' "$work/contents" && fail "the runtime package holds headers"
contains "$dev" include/scene_assimp/base/b_attrib_map.h include/scene_assimp/scene/scene_module.h \
    'libscene\.so ->' cmake/scene_assimp/scene_assimpConfig.cmake scene_assimpConfigVersion.cmake \
    pkgconfig/scene_assimp.pc share/doc/libscene-assimp-dev/copyright

for deb in "$runtime" "$dev"; do
    name=$(basename "$deb")
    dpkg-deb --field "$deb" Maintainer | grep -qE '^[^<]+ <[^@ ]+@[^@ ]+\.[^@ ]+>$' ||
        fail "$name: maintainer '$(dpkg-deb --field "$deb" Maintainer)' has no address"
    rm -rf "$work/x" && dpkg-deb -x "$deb" "$work/x"
    # dpkg's rule: each regular file rounded up to KiB, links and folders 1 KiB.
    kib=$(cd "$work/x" && find . ! -path . -printf '%y %s\n' |
          awk '{ s += ($1 == "f") ? int(($2 + 1023) / 1024) : 1 } END { print s + 0 }')
    declared=$(dpkg-deb --field "$deb" Installed-Size)
    [ "$declared" -eq "$kib" ] || fail "$name: Installed-Size $declared KiB, files take $kib KiB"
    while IFS= read -r file; do
        file "$file" | grep -q 'not stripped' && fail "$name: ${file#"$work"/x} is not stripped"
    done < <(find "$work/x" -type f \( -name '*.so*' -o -path '*/bin/*' \))
done
dpkg-deb --field "$dev" Depends | grep -q "libscene-assimp1 (= $(dpkg-deb --field "$runtime" Version))" ||
    fail "the -dev package does not depend on its runtime"
dpkg-deb --field "$runtime" Depends | grep -q libassimp5 || fail "the runtime does not depend on libassimp5"

if command -v lintian >/dev/null; then
    echo "lintian $(lintian --version | cut -d' ' -f2):"
    status=0
    lintian --fail-on error --info "$runtime" "$dev" || status=$?
    [ $status -eq 0 ] || fail "lintian reports errors (above)"
else
    echo "deb check: lintian not installed, its check skipped"
fi
echo "deb check: $(basename "$runtime") and $(basename "$dev") OK"
