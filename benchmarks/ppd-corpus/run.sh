#!/usr/bin/env bash
# The service's PPD reader beside libcups' PPD API on many PPDs; prints the
# disagreements by class and the time per file of both (README.md here).
#
#   run.sh --sample [--tool PATH]   our fixtures and the PPDs of cups-filters
#                                   (what the test run checks)
#   run.sh --full [--tool PATH]     every PPD of Debian's PPD packages and label
#                                   printer drivers; installs them when missing
#                                   (with sudo when not root)
#
# Extra arguments after -- go to the tool (for example -- --all).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

mode=""
tool=""
extra=()
while [[ $# -gt 0 ]]; do
    case "$1" in
    --sample | --full) mode=${1#--} ;;
    --tool)
        [[ $# -ge 2 ]] || { echo "--tool needs a path" >&2; exit 2; }
        tool=$2
        shift
        ;;
    --) shift; extra=("$@"); break ;;
    *) echo "usage: $0 --sample|--full [--tool PATH] [-- TOOL-ARGUMENTS]" >&2; exit 2 ;;
    esac
    shift
done
[[ -n "$mode" ]] || { echo "usage: $0 --sample|--full [--tool PATH]" >&2; exit 2; }

if [[ -z "$tool" ]]; then
    tool="$root/build/bench/benchmarks/ppd-corpus/ppd_corpus"
    if [[ ! -x "$tool" ]]; then
        (cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench --target ppd_corpus)
    fi
fi

if [[ "$mode" == sample ]]; then
    exec "$tool" "${extra[@]}" "$root/tests/ppd/fixtures" /usr/share/ppd/cupsfilters
fi

# The PPD packages, and the label printer drivers that `apt-cache search
# 'label printer'` lists with PPDs (LPrint, also listed, has none).
packages=(openprinting-ppds foomatic-db-compressed-ppds printer-driver-dymo printer-driver-ptouch)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# These packages ship most PPDs inside compressed driver programs; unpack them
# once into a cache so both readers see plain files.
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tessaly/ppd-corpus
drivers=()
for driver in /usr/lib/cups/driver/*; do
    head -c 200 "$driver" 2>/dev/null | grep -q python3 && drivers+=("$driver")
done
stamp="$cache/.drivers"
if [[ ! -f "$stamp" ]] || [[ "$(cat "$stamp")" != "$(ls -l "${drivers[@]}")" ]]; then
    rm -rf "$cache"
    mkdir -p "$cache"
    /usr/bin/python3 "$here/extract-driver-ppds.py" "$cache" "${drivers[@]}"
    ls -l "${drivers[@]}" >"$stamp"
fi
exec "$tool" "${extra[@]}" "$cache" /usr/share/ppd
