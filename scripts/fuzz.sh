#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 60), starting
# from its corpus and dictionary in tests/fuzz. Prints executions, coverage and
# findings per target; crash inputs land in build/fuzz/findings/TARGET/.
# FUZZ_JOBS (default 1) targets run at once; set it to the number of cores.
# Usage: scripts/fuzz.sh [TARGET|all] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
target="${1:-all}"
seconds="${2:-60}"
targets=(http-request requests print-params ppd image text)
jobs="${FUZZ_JOBS:-1}"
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

# One target, start to end: new inputs go to the scratch corpus; the seeds in
# the tree stay as they are.
fuzz_one() {
    local t="$1"
    local exe="build/fuzz/tests/fuzz/fuzz_${t//-/_}"
    local findings="build/fuzz/findings/$t"
    mkdir -p "build/fuzz/corpus/$t" "$findings"
    local dict=()
    [[ -f "tests/fuzz/$t.dict" ]] && dict=(-dict="tests/fuzz/$t.dict")
    "$exe" "build/fuzz/corpus/$t" "tests/fuzz/corpus/$t" "${dict[@]}" -max_total_time="$seconds" \
        -max_len=65536 -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$findings/" >"build/fuzz/$t.log" 2>&1
}

status=0
running=0
for t in "${targets[@]}"; do
    if ((running >= jobs)); then
        wait -n || status=1
        running=$((running - 1))
    fi
    fuzz_one "$t" &
    running=$((running + 1))
done
while ((running > 0)); do
    wait -n || status=1
    running=$((running - 1))
done

printf '%-14s %12s %8s %8s %s\n' target executions cov ft findings
for t in "${targets[@]}"; do
    log="build/fuzz/$t.log"
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo '?')
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo '?')
    found=$(find "build/fuzz/findings/$t" -type f | wc -l)
    printf '%-14s %12s %8s %8s %s\n' "$t" "$runs" "$cov" "$ft" "$found"
done
exit "$status"
