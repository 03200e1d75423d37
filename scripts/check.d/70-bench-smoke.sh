# Builds the benchmark preset and runs every benchmark of both directions
# once, briefly: the byte-identity check before timing must pass, the
# tables, the charts' data and the counted calls for callgrind are written;
# speed is not judged here.
set -euo pipefail
cmake --preset bench
cmake --build --preset bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for bin in build/bench/bench/icv_bench build/bench/bench/icv_decode_bench; do
  "$bin" --benchmark_min_time=0.001 --icv_call_min_time=0.001 --benchmark_filter='^(whole|slices|calls)/' \
    --icv_no_scaling --benchmark_color=false --icv_report="$work/tables.md" \
    --icv_plot_data="$work/plot.dat" --icv_call_plot_data="$work/calls.dat" >/dev/null
  grep -q '^### Throughput, 64 rotating 4 KiB slices' "$work/tables.md"
  grep -q '^### Cost per call' "$work/tables.md"
  grep -q '^### Against the goals for short calls' "$work/tables.md"
  [ -s "$work/plot.dat" ]
  [ -s "$work/calls.dat" ]
  "$bin" --icv_once=mixed
  for entry in _icv_iconv _icv_iconvstr; do
    "$bin" --icv_calls="$entry:cjk:16" | grep -q '^calls '
  done
done
