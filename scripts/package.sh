#!/usr/bin/env bash
# Builds the Debian packages tessaly and scoutel from the working tree (the
# files git tracks or would track, committed or not) into build/package/, or
# into the folder given. The build happens on a copy, so the tree itself
# gains nothing but that folder. Needs the packages of
# scripts/packages/packaging.txt and the build dependencies (install-deps.sh).
#
#   scripts/package.sh [OUTPUT_FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/package}
mkdir -p "$out"
out=$(cd "$out" && pwd)

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
work="$out/work"
src="$work/tessaly-$version"
rm -rf "$work"
mkdir -p "$src"
# Only the project's own files: no earlier builds, no npm folders.
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [[ -e "$file" ]] && printf '%s\0' "$file"; done |
    tar --null -T - -cf -) | tar -xf - -C "$src"

# Parallel build with what the machine has, and ccache when it is there.
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=$(nproc) nocheck}"
if command -v ccache >/dev/null; then
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
(cd "$src" && dpkg-buildpackage -us -uc -b)

rm -f "$out"/*.deb "$out"/*.buildinfo "$out"/*.changes
mv "$work"/*.deb "$work"/*.buildinfo "$work"/*.changes "$out"/
rm -rf "$work"
echo "built into $out:"
ls -1 "$out"/*.deb
