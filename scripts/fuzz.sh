#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 60), starting
# from its corpus and dictionary in tests/fuzz. Prints executions, coverage and
# findings per target; crash inputs land in build/fuzz/findings/TARGET/.
# Usage: scripts/fuzz.sh [TARGET|all] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
target="${1:-all}"
seconds="${2:-60}"
targets=(http-request requests ppd image text)
if [[ "$target" != all ]]; then
    targets=("$target")
fi

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
    -DTESSALY_FUZZ=ON -DTESSALY_BUILD_BENCHMARKS=OFF -DTESSALY_BUILD_SCOUTEL=OFF >/dev/null
for t in "${targets[@]}"; do
    cmake --build build/fuzz --target "fuzz_${t//-/_}"
done

status=0
printf '%-14s %12s %8s %8s %s\n' target executions cov ft findings
for t in "${targets[@]}"; do
    exe="build/fuzz/tests/fuzz/fuzz_${t//-/_}"
    work="build/fuzz/corpus/$t"
    findings="build/fuzz/findings/$t"
    mkdir -p "$work" "$findings"
    log="build/fuzz/$t.log"
    dict=()
    [[ -f "tests/fuzz/$t.dict" ]] && dict=(-dict="tests/fuzz/$t.dict")
    # New inputs go to the scratch corpus; the seeds in the tree stay as they are.
    "$exe" "$work" "tests/fuzz/corpus/$t" "${dict[@]}" -max_total_time="$seconds" \
        -max_len=65536 -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$findings/" >"$log" 2>&1 || status=1
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo '?')
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo '?')
    found=$(find "$findings" -type f | wc -l)
    printf '%-14s %12s %8s %8s %s\n' "$t" "$runs" "$cov" "$ft" "$found"
done
exit "$status"
