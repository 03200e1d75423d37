// call_size.h - the benchmarks of calls by size: an iteration is one
// conversion call of N input characters, or of the whole characters that
// fit in N bytes, taken in turn along a corpus, on a stream that is never
// reset. Owns their tables (cost per call, throughput by call size), the
// data of their chart, the goals for short calls and the calls counted
// under callgrind, for either direction.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "corpora.h"
#include "direction.h"
#include "peers.h"

namespace icv_bench {

// The rates of a benchmark's fastest repetition, 0 when it did not run.
struct rates {
    double bytes_per_second = 0;
    double calls_per_second = 0;  // only the calls by size count them
};
using rate_lookup = std::function<rates(const std::string &)>;
using accepts_fn = std::function<bool(const peer &, const corpus &)>;

// Registers calls/<corpus>/<converter>/<bytes> (and, in a form whose
// characters vary in width, calls/<corpus>/<converter>/<N>ch) for the
// converters of the call tables on the ASCII, CJK and mixed corpora in the direction's input
// form; a positive min_time (seconds) replaces the global one for these.
void register_call_benchmarks(const direction &d, const std::vector<corpus> &corpora,
                              const std::vector<peer> &peers, const accepts_fn &accepts, double min_time);

// The tables in Markdown and, when `plot` is open, the chart's data: one
// block per corpus, a row per call size, a column per converter (GB/s).
// `instructions` is the file bench/run writes from callgrind ("ENTRY CORPUS
// CHARACTERS INSTRUCTIONS" a line); empty leaves that table out.
void write_call_tables(const direction &d, const rate_lookup &rate, const std::vector<corpus> &corpora,
                       const std::vector<peer> &peers, FILE *md, FILE *plot,
                       const std::string &instructions);

// --icv_calls=ENTRY:CORPUS:CHARACTERS: that many calls, each of so many
// characters, through the shipped module's ENTRY (_icv_iconv on one handle
// or _icv_iconvstr), and nothing else; run under callgrind with
// --toggle-collect=ENTRY. Prints "calls N" and returns the exit status.
int count_calls(const direction &d, const std::vector<corpus> &corpora,
                const std::vector<peer> &peers, const std::string &request);

}  // namespace icv_bench
