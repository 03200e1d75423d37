// direction.h - what sets one direction of the benchmark apart from the
// other: the form of the corpora it reads, the room its output needs, the
// converters it runs, and the goals it is judged by (ratios measured in the
// same run). Each driver program describes its one direction here.
#pragma once

#include <cstddef>
#include <vector>

#include "peers.h"
#include "text_forms.h"

namespace icv_bench {

// The module's throughput over glibc iconv's on one corpus, on whole
// buffers and on 4 KiB slices.
struct buffer_goal {
    const char *corpus;
    double whole, slices;
};

// Cost per call of a converter against a yardstick, as a ratio of times or
// as a difference in ns.
enum class comparison { ratio, difference };
struct per_call_goal {
    const char *peer;
    const char *yardstick;
    comparison by;
    double at_most;
};

// Throughput of _icv_iconv over glibc iconv's at each of kSizeGoalBytes.
constexpr size_t kSizeGoalBytes[] = {64, 256, 1024, 4096};
struct size_goal {
    const char *corpus;
    double vs_iconv[4];
};

struct instruction_goal {
    const char *corpus;
    size_t characters;
    double at_most;
};

struct goals {
    std::vector<buffer_goal> buffers;
    double ascii_vs_memcpy;  // 0: none
    std::vector<per_call_goal> per_call;
    std::vector<const char *> per_call_corpora;
    std::vector<size_t> per_call_characters;
    // Also judges that no larger call is slower than a smaller one while
    // the input sits in the core's caches; empty: neither.
    std::vector<size_goal> by_size;
    std::vector<instruction_goal> instructions;
};

struct direction {
    const char *title;              // "UCS-4 to UTF-8"
    const char *whole;              // what a whole corpus is, for the tables: "4 MiB buffers"
    const text_form &input;
    size_t (*room_for)(size_t input_bytes);  // output room enough for any input of so many bytes
    peer_recipe peers;
    const char *chosen_kernel;      // the linked module's, as its loader chose
    bool thread_scaling;            // whether the scaling runs and their table are made
    goals aims;
};

}  // namespace icv_bench
