// call_size.h - the benchmarks of calls by size: an iteration is one
// conversion call of N input bytes, taken in turn along a corpus, on a
// stream that is never reset. Owns their tables (cost per call, throughput
// by call size), the data of their chart, the goals for short calls and
// the calls counted under callgrind.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "corpora.h"
#include "peers.h"

namespace icv_bench {

// The bytes/s of a benchmark by its name, 0 when it did not run.
using rate_lookup = std::function<double(const std::string &)>;
using accepts_fn = std::function<bool(const peer &, const corpus &)>;

// Registers calls/<corpus>/<converter>/<bytes> for the converters of the
// call tables on the ASCII, CJK and mixed corpora; a positive min_time
// (seconds) replaces the global one for these.
void register_call_benchmarks(const std::vector<corpus> &corpora, const std::vector<peer> &peers,
                              const accepts_fn &accepts, double min_time);

// The tables in Markdown and, when `plot` is open, the chart's data: one
// block per corpus, a row per call size, a column per converter (GB/s).
// `instructions` is the file bench/run writes from callgrind ("ENTRY CORPUS
// CHARACTERS INSTRUCTIONS" a line); empty leaves that table out.
void write_call_tables(const rate_lookup &rate, const std::vector<corpus> &corpora,
                       const std::vector<peer> &peers, FILE *md, FILE *plot,
                       const std::string &instructions);

// --icv_calls=ENTRY:CORPUS:CHARACTERS: that many calls, each of so many
// characters, through the shipped module's ENTRY (_icv_iconv on one handle
// or _icv_iconvstr), and nothing else; run under callgrind with
// --toggle-collect=ENTRY. Prints "calls N" and returns the exit status.
int count_calls(const std::vector<corpus> &corpora, const std::vector<peer> &peers,
                const std::string &request);

}  // namespace icv_bench
