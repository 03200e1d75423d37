// skip_unless_runs.h - the visible skip of a test on a conversion call or
// kernel this processor cannot run: the test is reported skipped with the
// name and what the processor lacks, so a green run never hides a kernel
// that was not executed.
#pragma once

#include <gtest/gtest.h>

// In a test body, for anything with `name` and `lacking` (implementation).
#define ICV_SKIP_UNLESS_RUNS_HERE(what)                                                    \
    if (!(what).runs_here())                                                                \
    GTEST_SKIP() << (what).name << " does not run here: this processor lacks " << (what).lacking
