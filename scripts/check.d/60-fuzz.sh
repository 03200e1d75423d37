# Each fuzz target for a bounded time (ICV_FUZZ_SECONDS, default 60) from
# its seed corpus, under AddressSanitizer and UBSan. Any crash, leak,
# timeout or mismatch with the reference fails the stage and leaves the
# input in build/fuzz/artifacts/.
set -euo pipefail
seconds=${ICV_FUZZ_SECONDS:-60}
cmake --preset fuzz
cmake --build --preset fuzz
work=build/fuzz/runs
mkdir -p "$work" build/fuzz/artifacts
for target in fuzz_iconv fuzz_decode fuzz_oneshot fuzz_ctl fuzz_names; do
  mkdir -p "$work/$target"   # new inputs go here; the seed corpus stays as it is
  log="$work/$target.log"
  dict=()
  case $target in
    fuzz_iconv|fuzz_oneshot) dict=(-dict=fuzz/ucs4.dict) ;;
    fuzz_decode) dict=(-dict=fuzz/utf8.dict) ;;
  esac
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "${dict[@]}" -artifact_prefix=build/fuzz/artifacts/"$target"- \
      "$work/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$target failed; the input is in build/fuzz/artifacts/"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "$target: $runs executions in $seconds s, no fault"
done
