#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-19, ASan + UBSan) and runs each for a
# while on its corpus. Usage: fuzz.sh [seconds per target] [target ...]
# New inputs go to build-fuzz/corpus/<target>; the seeds in fuzz/corpus stay
# as they are. A crash leaves its reproducer in build-fuzz/crashes/<target>/
# and makes the script fail; keep it as a seed after fixing the fault.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-30}
shift || true
dir=build-fuzz
all_targets=$(sed -n 's/^tavro_fuzz_target(\([a-z_]*\) .*/\1/p' fuzz/CMakeLists.txt)
targets=${*:-$all_targets}

# Warnings stay warnings here: clang reports deprecations inside libstdc++ 12
# (std::get_temporary_buffer under std::stable_sort) that g++ does not.
if [[ ! -f "$dir/build.ninja" ]]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  CC=clang-19 CXX=clang++-19 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVRO_FUZZ=ON -DTAVRO_BUILD_TESTS=OFF -DTAVRO_BUILD_SHELL=OFF "${launcher[@]}"
fi
# shellcheck disable=SC2086
cmake --build "$dir" -j "${TAVRO_BUILD_JOBS:-$(nproc)}" --target $targets

failed=()
for target in $targets; do
  work="$dir/corpus/$target"
  crashes="$dir/crashes/$target"
  mkdir -p "$work" "$crashes"
  options=(-max_total_time="$seconds" -print_final_stats=1 -timeout=20 -rss_limit_mb=4096
           -artifact_prefix="$crashes/" -max_len=65536)
  [[ $target == fuzz_json_records || $target == fuzz_service_answers || $target == fuzz_recognition_answers ]] &&
    options+=(-dict=fuzz/json.dict)
  env=(ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
  # libarchive asks malloc for terabytes on some broken 7z headers; in the
  # program that allocation fails and the unpack reports an error
  [[ $target == fuzz_component_unpack ]] && env=(ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
  log="$dir/$target.log"
  echo "== $target (${seconds}s)"
  if env "${env[@]}" "$dir/fuzz/$target" "${options[@]}" "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
    echo "   ok: ${runs:-?} executions, ${cov:-cov ?}"
  else
    echo "   FAILED: see $log"
    grep -m1 -E 'ERROR|runtime error|deadly signal|Timeout' "$log" || tail -5 "$log"
    failed+=("$target")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz targets failed: ${failed[*]}"
  exit 1
fi
