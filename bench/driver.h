// driver.h - the one driver of both benchmark programs: each describes its
// direction and hands its command line over.
#pragma once

#include "direction.h"

namespace icv_bench {

// Parses the options (driver.cpp lists them), checks, runs and reports;
// the exit status. `d` must outlive the call.
int run_benchmarks(const direction &d, int argc, char **argv);

}  // namespace icv_bench
