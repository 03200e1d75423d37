# Builds the benchmark preset and runs every benchmark once, briefly: the
# byte-identity check before timing must pass; speed is not judged here.
set -euo pipefail
cmake --preset bench
cmake --build --preset bench
build/bench/bench/icv_bench --benchmark_min_time=0.001 --benchmark_filter='^(whole|slices)/' \
  --icv_no_scaling --benchmark_color=false >/dev/null
build/bench/bench/icv_bench --icv_once=mixed
