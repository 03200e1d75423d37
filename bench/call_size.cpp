// call_size.cpp - calls by size: their registration, the tables of cost
// per call and of throughput by call size, the chart's data, the goals for
// short calls (ratios measured in the same run, the direction's own) and the
// calls that bench/run counts instructions of under callgrind.

#include "call_size.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>

namespace icv_bench {
namespace {

// Measures what a conversion costs when input arrives in calls of a set size. Registration cuts
// each chosen corpus into calls and registers one benchmark per cut and converter; each benchmark
// walks its calls in a circle on one converter. After the run, the table writers find their
// figures again by rebuilding the benchmark's name, so names made at registration and at lookup
// must agree, and a name without a result shows as n/a. The counting entry replays a fixed number
// of the same kind of calls without the benchmark library, and its counts come back later through
// a text file.
constexpr const char *kCallCorpora[] = {"ascii", "cjk", "mixed"};
// Serves both registration and the rows of the cost table, so a count added here is measured and
// shown together. A goal for another count finds no figure unless its size in bytes happens to be
// in the sweep.
constexpr size_t kPerCallCharacters[] = {1, 4, 16, 64};
constexpr size_t kSmallestSweep = 16;  // the throughput tables start here
// Four bytes for each of the 2^20 characters, 4 MiB, which is a whole corpus in UCS-4; a UTF-8
// corpus can be shorter, and call_cuts then stops earlier.
constexpr size_t kLargestSweep = kCorpusCharacters * 4;
constexpr size_t kCountedCalls = 1000;

// A call of n characters; in a form of fixed width, the same as a call of
// so many bytes, so that both tables read one benchmark.
call_cut characters(const text_form &form, size_t n) {
    // With a width of 4, 16 characters become a cut of 64 bytes; with a width of 0 they stay a cut
    // of 16 characters.
    return form.width ? call_cut{n * form.width, false} : call_cut{n, true};
}

// The calls of 1 to 64 characters, then 16 B to 4 MiB, doubling, each
// once; a size of which half already takes the whole input is left out.
std::vector<call_cut> call_cuts(const text_form &form, size_t input_size) {
    std::vector<call_cut> cuts;
    // Two equal cuts would register two benchmarks under one name. With a width of 4 the character
    // counts give 4, 16, 64 and 256 bytes, so the sweep adds only the sizes other than 16, 64 and
    // 256.
    const auto add = [&cuts](call_cut c) {
        for (const call_cut &k : cuts)
            if (k.count == c.count && k.in_characters == c.in_characters) return;
        cuts.push_back(c);
    };
    for (size_t n : kPerCallCharacters) add(characters(form, n));
    // For 1 MiB of input the 1 MiB call is kept, since 512 KiB is less than the input, but 2 MiB
    // is not, since its half already covers everything.
    for (size_t b = kSmallestSweep; b <= kLargestSweep && b / 2 < input_size; b *= 2) add({b, false});
    return cuts;
}

// The only link between a registered benchmark and its row in a table: both sides must build the
// name here. A 64-byte cut gives calls/cjk/glibc iconv/64, a 16-character cut ends in 16ch, so
// equal counts of bytes and characters stay apart.
std::string call_name(const std::string &corpus, const std::string &peer, call_cut cut) {
    return "calls/" + corpus + "/" + peer + "/" + std::to_string(cut.count) + (cut.in_characters ? "ch" : "");
}

// One corpus cut into calls: where each starts, and the room the longest
// one's output needs. Made once, at registration, for every converter.
struct call_run {
    // Borrowed from the corpus, which must outlive the run.
    const std::vector<unsigned char> *input;
    // Call k covers the bytes from entry k up to entry k + 1, so n calls take n + 1 entries and
    // fewer than two entries mean no call at all.
    std::vector<uint32_t> offsets;
    size_t room;
};

// The direction's input form holds a pointer to a member of corpus, which selects the encoded
// bytes to cut; the same code thus serves either direction.
call_run cut_into_calls(const direction &d, const corpus &c, call_cut cut) {
    call_run run{&(c.*d.input.bytes), call_offsets(d.input, c.*d.input.bytes, cut), 0};
    // Calls of equal character count can differ in bytes when the width varies, so the output room
    // follows from the longest call found, not from the nominal size. With utf8_room, a longest
    // call of 64 bytes asks for 64 / 4 * 6 + 64 = 160 bytes.
    size_t longest = 0;
    for (size_t i = 1; i < run.offsets.size(); ++i) longest = std::max<size_t>(longest, run.offsets[i] - run.offsets[i - 1]);
    run.room = d.room_for(longest);
    return run;
}

// Each call in turn, and back at the start of the corpus after the last
// whole one.
class call_walk {
public:
    // Keeps a reference to the run's offsets, so the run must outlive the walk. It must also hold
    // at least one call, because next() reads two offsets before it checks for the end.
    explicit call_walk(const call_run &run) : begin_(run.input->data()), offsets_(run.offsets) {}
    struct piece {
        const unsigned char *at;
        size_t length;
    };
    piece next() {
        const uint32_t from = offsets_[k_], to = offsets_[k_ + 1];
        // The last call starts at the entry before the last. With offsets 0, 4, 8 the index goes
        // from 0 to 1, and at 1 the test 1 + 2 == 3 sends it back to 0.
        k_ = k_ + 2 == offsets_.size() ? 0 : k_ + 1;
        return {begin_ + from, size_t(to - from)};
    }

private:
    const unsigned char *begin_;
    const std::vector<uint32_t> &offsets_;
    size_t k_ = 0;
};

// Every call writes from the start of the same output buffer, so only one call's output has to
// fit.
void sized_calls(benchmark::State &state, const peer *p, const call_run *run) {
    // The converter, the buffer and the walk are made before the loop, which keeps their cost out
    // of the timing; the state of the stream carries over from call to call.
    auto conv = p->make();
    std::vector<unsigned char> out(run->room);
    call_walk walk(*run);
    size_t bytes = 0;
    for (auto _ : state) {
        const call_walk::piece c = walk.next();
        if (conv->call(c.at, c.length, out.data(), out.size()) == kFailed) {
            // The library does not leave a range-based loop by itself after an error, hence the
            // break.
            state.SkipWithError("a call was refused");
            break;
        }
        // Makes the compiler assume the output is read, so that the stores of a call cannot be
        // dropped.
        benchmark::ClobberMemory();
        // Adds the real length of each call, since a cut in bytes may hold less than its nominal
        // size when only whole characters fit.
        bytes += c.length;
    }
    state.SetBytesProcessed(int64_t(bytes));
    // One item is one call, so the library's item rate is the rate of calls.
    state.SetItemsProcessed(int64_t(state.iterations()));
}

bool is_call_corpus(const corpus &c) {
    for (const char *name : kCallCorpora)
        if (c.name == name) return true;
    return false;
}

std::string figure(const char *format, double v) {
    // Written as a negation so that NaN is caught along with zero, the value that stands for a
    // benchmark that did not run.
    if (!(v > 0)) return "n/a";
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// Divides only while nothing is lost: 65536 becomes 64 KiB, but 1536 stays 1536 B.
std::string size_label(size_t bytes) {
    static const char *const kUnits[] = {"B", "KiB", "MiB"};
    size_t unit = 0;
    while (bytes >= 1024 && bytes % 1024 == 0 && unit < 2) bytes /= 1024, ++unit;
    return std::to_string(bytes) + " " + kUnits[unit];
}

const char *verdict(bool met) { return met ? "met" : "**not met**"; }

// The figures of one run, looked up by corpus, converter and call size
// (bytes) or characters a call.
class call_figures {
public:
    // Stores references only; the lookup and the form must outlive this object.
    call_figures(const rate_lookup &rate, const text_form &form) : rate_(rate), form_(form) {}
    double bytes_per_second(const std::string &corpus, const std::string &peer, size_t bytes) const {
        return rate_(call_name(corpus, peer, {bytes, false})).bytes_per_second;
    }
    double ns_per_call(const std::string &corpus, const std::string &peer, size_t chars) const {
        // Goes through characters() as registration did, so a form of fixed width finds the
        // benchmark named by bytes. A rate of 20 million calls a second gives 50 ns; a missing
        // rate stays 0 and is not divided by.
        const double r = rate_(call_name(corpus, peer, characters(form_, chars))).calls_per_second;
        return r > 0 ? 1e9 / r : 0;
    }
    // The module's throughput over glibc iconv's at one call size.
    double vs_iconv(const std::string &corpus, size_t bytes) const {
        // Returns 0 when either side has no figure, which callers print as n/a.
        const double theirs = bytes_per_second(corpus, "glibc iconv", bytes);
        return theirs > 0 ? bytes_per_second(corpus, "_icv_iconv", bytes) / theirs : 0;
    }

private:
    const rate_lookup &rate_;
    const text_form &form_;
};

void write_per_call_table(const call_figures &f, const std::vector<const corpus *> &corpora,
                          const std::vector<const peer *> &peers, FILE *md) {
    std::fprintf(md, "\n### Cost per call (ns; calls of N characters, one after the other along the corpus)\n\n"
                     "| corpus | characters |");
    for (const peer *p : peers) std::fprintf(md, " %s |", p->name.c_str());
    std::fprintf(md, "\n|---|---:|");
    for (size_t i = 0; i < peers.size(); ++i) std::fprintf(md, "---:|");
    std::fprintf(md, "\n");
    for (const corpus *c : corpora)
        for (size_t chars : kPerCallCharacters) {
            std::fprintf(md, "| %s | %zu |", c->title.c_str(), chars);
            for (const peer *p : peers)
                std::fprintf(md, " %s |", figure("%.1f", f.ns_per_call(c->name, p->name, chars)).c_str());
            std::fprintf(md, "\n");
        }
}

// 16 B to 4 MiB, doubling: the rows of the throughput tables.
std::vector<size_t> sweep_sizes() {
    // Gives 19 sizes whatever the length of the corpus, so all tables have the same rows and a
    // size that was not registered for a short corpus shows n/a.
    std::vector<size_t> sizes;
    for (size_t b = kSmallestSweep; b <= kLargestSweep; b *= 2) sizes.push_back(b);
    return sizes;
}

void write_throughput_tables(const call_figures &f, const text_form &form, const std::vector<const corpus *> &corpora,
                             const std::vector<const peer *> &peers, FILE *md) {
    for (const corpus *c : corpora) {
        std::fprintf(md, "\n### Throughput by call size, %s (GB/s of %s input)\n\n| call size |",
                     c->title.c_str(), form.name);
        for (const peer *p : peers) std::fprintf(md, " %s |", p->name.c_str());
        std::fprintf(md, " _icv_iconv ÷ glibc iconv |\n|---:|");
        // Runs one past the peers, for the closing column of ratios.
        for (size_t i = 0; i <= peers.size(); ++i) std::fprintf(md, "---:|");
        std::fprintf(md, "\n");
        for (size_t bytes : sweep_sizes()) {
            std::fprintf(md, "| %s |", size_label(bytes).c_str());
            for (const peer *p : peers)
                std::fprintf(md, " %s |", figure("%.2f", f.bytes_per_second(c->name, p->name, bytes) / 1e9).c_str());
            std::fprintf(md, " %s |\n", figure("%.2f×", f.vs_iconv(c->name, bytes)).c_str());
        }
    }
}

void write_plot_data(const call_figures &f, const std::vector<const corpus *> &corpora,
                     const std::vector<const peer *> &peers, FILE *plot) {
    for (const corpus *c : corpora) {
        std::fprintf(plot, "\"call size\"");
        for (const peer *p : peers) std::fprintf(plot, "\t\"%s\"", p->name.c_str());
        std::fprintf(plot, "\n");
        for (size_t bytes : sweep_sizes()) {
            std::fprintf(plot, "%zu", bytes);
            for (const peer *p : peers) {
                const double r = f.bytes_per_second(c->name, p->name, bytes);
                // A missing figure becomes a dash so that later columns keep their place; printf
                // ignores the argument left over in that case.
                std::fprintf(plot, r > 0 ? "\t%.4f" : "\t-", r / 1e9);
            }
            std::fprintf(plot, "\n");
        }
        std::fprintf(plot, "\n\n");  // a new gnuplot index
    }
}

// Lower is better here, so the goal is an upper limit. As a ratio, 30 ns against 120 ns gives
// 0.25× and meets 0.3; as a difference, 34 ns against 30 ns gives +4.0 ns and meets 5. A negative
// difference also meets such a goal.
std::string judged(const per_call_goal &g, double mine, double theirs) {
    if (!(mine > 0 && theirs > 0)) return "n/a";
    const bool ratio = g.by == comparison::ratio;
    const double v = ratio ? mine / theirs : mine - theirs;
    char buf[64];
    // The verdict uses the unrounded value: 0.304 against a goal of 0.3 prints as 0.30× and is not
    // met.
    std::snprintf(buf, sizeof buf, ratio ? "%.2f× %s" : "%+.1f ns %s", v, verdict(v <= g.at_most));
    return buf;
}

// The names in a goal serve as lookup keys as well as headings, so they must match the converter
// and corpus names used at registration; otherwise the cell reads n/a.
void write_per_call_goals(const call_figures &f, const goals &aims, FILE *md) {
    std::fprintf(md, "\nCost per call:\n\n| corpus | characters |");
    for (const per_call_goal &g : aims.per_call)
        std::fprintf(md, g.by == comparison::ratio ? " %s ÷ %s, goal ≤ %.1f× |" : " %s − %s, goal ≤ %.0f ns |",
                     g.peer, g.yardstick, g.at_most);
    std::fprintf(md, "\n|---|---:|");
    for (size_t i = 0; i < aims.per_call.size(); ++i) std::fprintf(md, "---:|");
    std::fprintf(md, "\n");
    for (const char *corpus : aims.per_call_corpora)
        for (size_t chars : aims.per_call_characters) {
            std::fprintf(md, "| %s | %zu |", corpus, chars);
            for (const per_call_goal &g : aims.per_call)
                std::fprintf(md, " %s |", judged(g, f.ns_per_call(corpus, g.peer, chars),
                                                  f.ns_per_call(corpus, g.yardstick, chars)).c_str());
            std::fprintf(md, "\n");
        }
}

// No larger call slower than a smaller one while the input sits in the
// core's caches (a drop within kNoise is noise).
constexpr size_t kSteadyFrom = 16, kSteadyTo = 64 * 1024;
// A fraction, not a percentage; it is multiplied by 100 only for printing.
constexpr double kNoise = 0.05;

// The largest fall of the module's throughput from a smaller call size to
// a larger one within the steady range, with the two sizes.
struct drop {
    double fraction = 0;
    size_t from = 0, to = 0;
};

// Compares each size with the best smaller one, not with its neighbour, so that a slow decline
// adds up. Rates of 5, 4.8 and 4.6 GB/s fall by about 4% a step, within the noise, but the result
// is 8%, which is not.
drop largest_drop(const call_figures &f, const char *corpus) {
    drop worst;
    double best = 0;
    size_t best_at = 0;
    for (size_t bytes = kSteadyFrom; bytes <= kSteadyTo; bytes *= 2) {
        const double r = f.bytes_per_second(corpus, "_icv_iconv", bytes);
        // Tested before the best is updated, so a size is compared only with smaller ones. Sizes
        // without a figure are passed over, and of equal drops the first is kept.
        if (best > 0 && r > 0 && 1 - r / best > worst.fraction) worst = {1 - r / best, best_at, bytes};
        if (r > best) best = r, best_at = bytes;
    }
    return worst;
}

void write_size_goals(const call_figures &f, const goals &aims, FILE *md) {
    std::fprintf(md, "\nThroughput of `_icv_iconv` over glibc iconv's, and no larger call slower than a smaller one "
                     "from %s to %s (a drop within %.0f%% counts as noise):\n\n| corpus |",
                 size_label(kSteadyFrom).c_str(), size_label(kSteadyTo).c_str(), kNoise * 100);
    for (size_t bytes : kSizeGoalBytes) std::fprintf(md, " %s |", size_label(bytes).c_str());
    // The rule line has four columns for sizes, as the loop below has four steps; both must change
    // along with kSizeGoalBytes.
    std::fprintf(md, " largest drop |\n|---|---:|---:|---:|---:|---|\n");
    for (const size_goal &g : aims.by_size) {
        std::fprintf(md, "| %s |", g.corpus);
        for (size_t i = 0; i < 4; ++i) {
            // Here higher is better, so the goal is a lower limit, the reverse of the cost table.
            const double v = f.vs_iconv(g.corpus, kSizeGoalBytes[i]);
            if (v > 0) std::fprintf(md, " %.2f× of ≥ %.0f× %s |", v, g.vs_iconv[i], verdict(v >= g.vs_iconv[i]));
            else std::fprintf(md, " n/a |");
        }
        const drop d = largest_drop(f, g.corpus);
        if (d.fraction > 0)
            std::fprintf(md, " %.0f%% lower at %s than at %s, %s |\n", d.fraction * 100,
                         size_label(d.to).c_str(), size_label(d.from).c_str(), verdict(d.fraction <= kNoise));
        else
            std::fprintf(md, " none, met |\n");
    }
}

// Instructions per call, from the file bench/run writes: key "ENTRY CORPUS
// CHARACTERS".
std::map<std::string, double> read_instructions(const std::string &file) {
    // A file that cannot be opened leaves the map empty, and reading ends at the first line that
    // does not parse. If a key occurs twice, the later line wins.
    std::map<std::string, double> counts;
    std::ifstream in(file);
    std::string entry, corpus;
    size_t chars;
    double instructions;
    while (in >> entry >> corpus >> chars >> instructions)
        counts[entry + " " + corpus + " " + std::to_string(chars)] = instructions;
    return counts;
}

constexpr const char *kCountedEntries[] = {"_icv_iconv", "_icv_iconvstr"};
// The table's heading spells out these two counts, so a change here needs a change there.
constexpr size_t kCountedCharacters[] = {1, 16};

void write_instructions(const std::map<std::string, double> &counts, const goals &aims, FILE *md) {
    // The key must be built exactly as read_instructions builds it; a count that is not there
    // comes back as 0 and prints as n/a.
    auto count = [&](const std::string &entry, const char *corpus, size_t chars) {
        const auto it = counts.find(entry + " " + corpus + " " + std::to_string(chars));
        return it == counts.end() ? 0.0 : it->second;
    };
    std::fprintf(md, "\n### Instructions per call under callgrind (the shipped module, averaged over %zu calls "
                     "along the corpus)\n\nValgrind does not run AVX-512 code, so this is the widest kernel it "
                     "offers the module.\n\n| entry point | corpus | 1 character | 16 characters |\n|---|---|---:|---:|\n",
                 kCountedCalls);
    for (const char *entry : kCountedEntries)
        for (const char *corpus : kCallCorpora) {
            std::fprintf(md, "| `%s` | %s |", entry, corpus);
            for (size_t chars : kCountedCharacters)
                std::fprintf(md, " %s |", figure("%.0f", count(entry, corpus, chars)).c_str());
            std::fprintf(md, "\n");
        }
    if (aims.instructions.empty()) return;
    std::fprintf(md, "\nInstructions per call of `_icv_iconv`:\n\n| corpus | characters | goal | measured |\n"
                     "|---|---:|---:|---|\n");
    for (const instruction_goal &g : aims.instructions) {
        const double v = count("_icv_iconv", g.corpus, g.characters);
        // Without a measurement the verdict is left blank, so that a missing count is not taken
        // for a goal that was met.
        std::fprintf(md, "| %s | %zu | ≤ %.0f | %s %s |\n", g.corpus, g.characters, g.at_most,
                     figure("%.0f", v).c_str(), v > 0 ? verdict(v <= g.at_most) : "");
    }
}

}  // namespace

// The benchmarks keep plain pointers to the peers and, through the runs, to the corpora. Both
// vectors must therefore stay alive and unmoved until the benchmarks have run.
void register_call_benchmarks(const direction &d, const std::vector<corpus> &corpora,
                              const std::vector<peer> &peers, const accepts_fn &accepts, double min_time) {
    // Each run is allocated on its own, so its address stays the same while this vector grows; the
    // benchmarks already registered hold that address.
    static std::vector<std::unique_ptr<call_run>> runs;  // as long as the benchmarks
    for (const corpus &c : corpora) {
        if (!is_call_corpus(c)) continue;
        for (call_cut cut : call_cuts(d.input, (c.*d.input.bytes).size())) {
            auto run = std::make_unique<call_run>(cut_into_calls(d, c, cut));
            // No whole call came out of this cut, and call_walk needs at least one.
            if (run->offsets.size() < 2) continue;
            runs.push_back(std::move(run));
            for (const peer &p : peers) {
                if (!(p.tables & kCallTables) || !accepts(p, c)) continue;
                auto *b = benchmark::RegisterBenchmark(call_name(c.name, p.name, cut).c_str(), sized_calls, &p,
                                                       runs.back().get());
                // Zero or less leaves the global minimum time in force.
                if (min_time > 0) b->MinTime(min_time);
            }
        }
    }
}

void write_call_tables(const direction &d, const rate_lookup &rate, const std::vector<corpus> &corpora,
                       const std::vector<peer> &peers, FILE *md, FILE *plot,
                       const std::string &instructions) {
    const call_figures f(rate, d.input);
    // Both selections keep the order of the input and apply the same corpus and table tests as
    // registration, so rows and columns match what could have run.
    std::vector<const corpus *> shown_corpora;
    for (const corpus &c : corpora)
        if (is_call_corpus(c)) shown_corpora.push_back(&c);
    std::vector<const peer *> shown_peers;
    for (const peer &p : peers)
        if (p.tables & kCallTables) shown_peers.push_back(&p);

    write_per_call_table(f, shown_corpora, shown_peers, md);
    write_throughput_tables(f, d.input, shown_corpora, shown_peers, md);
    std::fprintf(md, "\n### Against the goals for short calls (same run)\n");
    write_per_call_goals(f, d.aims, md);
    if (!d.aims.by_size.empty()) write_size_goals(f, d.aims, md);
    if (!instructions.empty()) write_instructions(read_instructions(instructions), d.aims, md);
    if (plot) write_plot_data(f, shown_corpora, shown_peers, plot);
}

// Returns 0 when all calls were made, 1 when the converter refused one, and 2 when the request is
// malformed or matches nothing.
int count_calls(const direction &d, const std::vector<corpus> &corpora,
                const std::vector<peer> &peers, const std::string &request) {
    // If the first colon is missing, colon + 1 wraps to 0 and the second search fails as well, so
    // one test covers both.
    const size_t colon = request.find(':'), second = request.find(':', colon + 1);
    if (colon == std::string::npos || second == std::string::npos) {
        std::fprintf(stderr, "--icv_calls takes ENTRY:CORPUS:CHARACTERS\n");
        return 2;
    }
    // For _icv_iconv:cjk:16 the colons are at 10 and 14, which gives the entry from 0, the three
    // letters of cjk from 11, and 16 characters.
    const std::string entry = request.substr(0, colon), name = request.substr(colon + 1, second - colon - 1);
    const size_t chars = std::stoul(request.substr(second + 1));
    const peer *p = nullptr;
    for (const peer &q : peers)
        if (q.name == entry && (q.tables & kCallTables)) p = &q;
    for (const corpus &c : corpora) {
        // An unknown converter or a count of zero skips every corpus, and so reaches the message
        // at the end like an unknown corpus does.
        if (c.name != name || !p || chars == 0) continue;
        const call_run run = cut_into_calls(d, c, characters(d.input, chars));
        if (run.offsets.size() < 2) break;
        auto conv = p->make();
        std::vector<unsigned char> out(run.room);
        call_walk walk(run);
        // The walk starts over at the end of the corpus, so the number of calls is the same
        // however few the cut produced.
        for (size_t i = 0; i < kCountedCalls; ++i) {
            const call_walk::piece piece = walk.next();
            if (conv->call(piece.at, piece.length, out.data(), out.size()) == kFailed) return 1;
        }
        // Printed only after every call succeeded.
        std::printf("calls %zu\n", kCountedCalls);
        return 0;
    }
    std::fprintf(stderr, "no converter %s or corpus %s, or no call of that size\n", entry.c_str(), name.c_str());
    return 2;
}

}  // namespace icv_bench
