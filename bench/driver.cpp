// driver.cpp - the benchmark driver of either direction: checks that every
// converter writes the module's bytes, times each on each corpus (whole
// buffers of 1M characters and 64 rotating 4 KiB slices) and in calls by
// size (call_size.cpp), measures thread scaling where the direction asks
// for it, and prints the tables of throughput and of the module's ratios to
// each peer, from the fastest of the repetitions.
// Options besides Google Benchmark's own:
//   --icv_once=CORPUS         convert one corpus once and exit (for callgrind)
//   --icv_calls=E:CORPUS:N    make counted calls of N characters and exit (the same)
//   --icv_report=FILE         also write the tables as Markdown to FILE
//   --icv_plot_data=FILE      and the chart's data (GB/s per corpus and converter)
//   --icv_call_plot_data=FILE and the data of the chart by call size
//   --icv_instructions=FILE   instructions per call counted by bench/run, for the tables
//   --icv_call_min_time=S     minimum time of each benchmark of calls by size
//   --icv_no_scaling          leave out the thread-scaling runs

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "driver.h"

#include "call_size.h"
#include "corpora.h"
#include "icv/icv_module.h"
#include "peers.h"
#include "text_forms.h"

namespace icv_bench {
namespace {

constexpr size_t kSliceBytes = 4096;
constexpr size_t kSlices = 64;

const direction *g_direction;
std::vector<corpus> g_corpora;
std::vector<peer> g_peers;

const std::vector<unsigned char> &input_of(const corpus &c) { return c.*g_direction->input.bytes; }
size_t room_for(size_t input_bytes) { return g_direction->room_for(input_bytes); }

// The module's output is the yardstick; a peer that refuses a corpus is
// left out of it, one that writes other bytes stops the run.
bool accepts(const peer &p, const corpus &c, const std::vector<unsigned char> &expected,
             bool &differs) {
    const std::vector<unsigned char> &in = input_of(c);
    std::vector<unsigned char> out(room_for(in.size()));
    const size_t n = p.make()->convert(in.data(), in.size(), out.data(), out.size());
    differs = false;
    if (n == kFailed) return false;
    if (p.is_bound) return true;
    differs = n != expected.size() || memcmp(out.data(), expected.data(), n) != 0;
    return !differs;
}

std::map<std::string, std::vector<std::string>> g_accepted;  // corpus -> peers

bool was_accepted(const peer &p, const corpus &c) {
    const auto &ok = g_accepted[c.name];
    return std::find(ok.begin(), ok.end(), p.name) != ok.end();
}

bool check_identical_output() {
    bool all_same = true;
    for (const corpus &c : g_corpora) {
        const std::vector<unsigned char> &in = input_of(c);
        std::vector<unsigned char> expected(room_for(in.size()));
        const size_t n = g_peers[0].make()->convert(in.data(), in.size(), expected.data(), expected.size());
        if (n == kFailed) {
            std::fprintf(stderr, "the module refuses corpus %s\n", c.name.c_str());
            return false;
        }
        expected.resize(n);
        for (const peer &p : g_peers) {
            bool differs;
            if (accepts(p, c, expected, differs)) g_accepted[c.name].push_back(p.name);
            else if (differs) {
                std::fprintf(stderr, "%s writes other bytes than the module on %s\n", p.name.c_str(), c.name.c_str());
                all_same = false;
            } else {
                std::fprintf(stderr, "note: %s refuses %s; left out\n", p.name.c_str(), c.name.c_str());
            }
        }
    }
    return all_same;
}

// Characters a second beside bytes, where every character is as wide.
void set_rates(benchmark::State &state, size_t bytes) {
    state.SetBytesProcessed(int64_t(bytes));
    if (const size_t width = g_direction->input.width)
        state.counters["chars/s"] = benchmark::Counter(double(bytes / width), benchmark::Counter::kIsRate);
}

void whole_corpus(benchmark::State &state, const peer *p, const corpus *c) {
    auto conv = p->make();
    const std::vector<unsigned char> &in = input_of(*c);
    std::vector<unsigned char> out(room_for(in.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(conv->convert(in.data(), in.size(), out.data(), out.size()));
        benchmark::ClobberMemory();
    }
    set_rates(state, size_t(state.iterations()) * in.size());
}

struct slice {
    const unsigned char *at;
    size_t length;
};

// 64 slices from all over the corpus, each the whole characters in 4 KiB
// from the first character at or after its start.
std::vector<slice> slices_of(const std::vector<unsigned char> &in) {
    const text_form &form = g_direction->input;
    std::vector<slice> slices;
    for (size_t k = 0; k < kSlices; ++k) {
        size_t at = k * (in.size() / kSlices);
        while (at < in.size() && !form.starts_character(in.data(), at)) ++at;
        slices.push_back({in.data() + at, whole_characters_end(form, in.data(), in.size(), at, kSliceBytes) - at});
    }
    return slices;
}

// Small calls that the branch predictor cannot learn: the slices taken in
// turn.
void rotating_slices(benchmark::State &state, const peer *p, const corpus *c) {
    auto conv = p->make();
    std::vector<unsigned char> out(room_for(kSliceBytes));
    const std::vector<slice> slices = slices_of(input_of(*c));
    size_t k = 0, bytes = 0;
    for (auto _ : state) {
        const slice &s = slices[k++ % kSlices];
        if (conv->convert(s.at, s.length, out.data(), out.size()) == kFailed) {
            state.SkipWithError("a slice was refused");
            break;
        }
        benchmark::ClobberMemory();
        bytes += s.length;
    }
    set_rates(state, bytes);
}

// Each thread converts its own copy of the corpus on its own handle; the
// rate is over wall time, so it is the aggregate of all threads.
void scaling(benchmark::State &state, const peer *p, const corpus *c) {
    auto conv = p->make();
    const std::vector<unsigned char> own(input_of(*c));
    std::vector<unsigned char> out(room_for(own.size()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(conv->convert(own.data(), own.size(), out.data(), out.size()));
        benchmark::ClobberMemory();
    }
    set_rates(state, size_t(state.iterations()) * own.size());
}

// Keeps the rate of the fastest repetition of every benchmark, keyed by
// its name, and prints the aggregates; counts the runs that failed. On a machine shared with other work
// a repetition is only ever slowed down, never sped up, so the fastest one
// is the closest to what the code costs; the repetitions of all benchmarks
// run in random order, so every converter has the same chance of a quiet
// moment.
class fastest_keeper : public benchmark::ConsoleReporter {
public:
    explicit fastest_keeper(bool color)
        : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular) {}
    std::map<std::string, rates> fastest;
    size_t failed = 0;
    void ReportRuns(const std::vector<Run> &runs) override {
        std::vector<Run> shown;
        for (const Run &r : runs) {
            if (r.error_occurred) {
                ++failed;
                std::fprintf(stderr, "%s: %s\n", r.benchmark_name().c_str(), r.error_message.c_str());
            } else if (r.run_type == Run::RT_Iteration) {
                rates &f = fastest[name_of(r)];
                f.bytes_per_second = std::max(f.bytes_per_second, counter(r, "bytes_per_second"));
                f.calls_per_second = std::max(f.calls_per_second, counter(r, "items_per_second"));
            }
            if (r.run_type == Run::RT_Aggregate || r.repetitions <= 1) shown.push_back(r);
        }
        ConsoleReporter::ReportRuns(shown);
    }

private:
    static double counter(const Run &r, const char *name) {
        const auto it = r.counters.find(name);
        return it == r.counters.end() ? 0.0 : it->second.value;
    }
    // The name it was registered with: without a minimum time of its own.
    static std::string name_of(const Run &r) {
        benchmark::BenchmarkName n = r.run_name;
        n.min_time.clear();
        return n.str();
    }
};

std::string bench_name(const char *kind, const peer &p, const corpus &c) {
    return std::string(kind) + "/" + c.name + "/" + p.name;
}

const char *const kRatioPeers[] = {"glibc iconv", "ICU", "naive loop", "memcpy"};

std::string cell(double v, const char *unit) {
    char buf[64];
    if (v <= 0) return "n/a";
    std::snprintf(buf, sizeof buf, "%.2f%s", v, unit);
    return buf;
}

// The direction's goals for whole buffers and slices, as ratios to glibc
// iconv measured in the same run.
void write_goals(FILE *md, const rate_lookup &rate) {
    std::fprintf(md, "\n### Against the goals (module vs glibc iconv, same run)\n\n"
                     "| corpus | goal, 4 MiB | measured | goal, 4 KiB slices | measured |\n"
                     "|---|---:|---:|---:|---:|\n");
    auto ratio = [&](const char *kind, const char *corpus, const char *peer) {
        const double theirs = rate(std::string(kind) + "/" + corpus + "/" + peer).bytes_per_second;
        return theirs > 0 ? rate(std::string(kind) + "/" + corpus + "/icv").bytes_per_second / theirs : 0.0;
    };
    const goals &aims = g_direction->aims;
    for (const buffer_goal &g : aims.buffers) {
        const double whole = ratio("whole", g.corpus, "glibc iconv"), slices = ratio("slices", g.corpus, "glibc iconv");
        std::fprintf(md, "| %s | %.1f× | %.2f× %s | %.1f× | %.2f× %s |\n", g.corpus, g.whole, whole,
                     whole >= g.whole ? "met" : "**not met**", g.slices, slices,
                     slices >= g.slices ? "met" : "**not met**");
    }
    if (!(aims.ascii_vs_memcpy > 0)) return;
    const double bound = ratio("whole", "ascii", "memcpy");
    std::fprintf(md, "| ascii vs memcpy of the input | %.1f× | %.2f× %s | | |\n", aims.ascii_vs_memcpy, bound,
                 bound >= aims.ascii_vs_memcpy ? "met" : "**not met**");
}

std::vector<const peer *> buffer_peers() {
    std::vector<const peer *> shown;
    for (const peer &p : g_peers)
        if (p.tables & kBufferTables) shown.push_back(&p);
    return shown;
}

// The tables of whole buffers and slices, in Markdown; also the data file
// the chart is drawn from.
// The table of thread scaling, from the rates of the scaling runs.
void write_scaling(const rate_lookup &rate, FILE *md) {
    std::fprintf(md, "\n### Thread scaling, mixed corpus, %s (aggregate GB/s)\n\n| threads |", g_direction->whole);
    std::vector<int> counts;
    for (int t = 1; t < int(std::thread::hardware_concurrency()); t *= 2) counts.push_back(t);
    counts.push_back(int(std::thread::hardware_concurrency()));
    for (const peer &p : g_peers)
        if (p.name == "icv" || p.name == "glibc iconv") std::fprintf(md, " %s |", p.name.c_str());
    std::fprintf(md, "\n|---:|---:|---:|\n");
    for (int t : counts) {
        std::fprintf(md, "| %d |", t);
        for (const peer &p : g_peers)
            if (p.name == "icv" || p.name == "glibc iconv")
                std::fprintf(md, " %s |", cell(rate("scaling/mixed/" + p.name + "/real_time/threads:" + std::to_string(t)).bytes_per_second / 1e9, "").c_str());
        std::fprintf(md, "\n");
    }
}

void write_tables(const rate_lookup &rate, FILE *md, FILE *plot) {
    const std::vector<const peer *> peers = buffer_peers();
    const text_form &form = g_direction->input;
    const std::string per_character = form.width ? "; chars/s = that / " + std::to_string(form.width) : "";
    for (const char *kind : {"whole", "slices"}) {
        std::fprintf(md, "\n### Throughput, %s (GB/s of %s input%s)\n\n| corpus |",
                     std::strcmp(kind, "whole") == 0 ? g_direction->whole : "64 rotating 4 KiB slices", form.name,
                     per_character.c_str());
        for (const peer *p : peers) std::fprintf(md, " %s |", p->name.c_str());
        std::fprintf(md, "\n|---|");
        for (size_t i = 0; i < peers.size(); ++i) std::fprintf(md, "---:|");
        std::fprintf(md, "\n");
        for (const corpus &c : g_corpora) {
            std::fprintf(md, "| %s |", c.title.c_str());
            for (const peer *p : peers)
                std::fprintf(md, " %s |", cell(rate(bench_name(kind, *p, c)).bytes_per_second / 1e9, "").c_str());
            std::fprintf(md, "\n");
        }
        std::fprintf(md, "\n### The module's ratio to each peer, %s\n\n| corpus |",
                     std::strcmp(kind, "whole") == 0 ? g_direction->whole : "4 KiB slices");
        for (const char *q : kRatioPeers) std::fprintf(md, " vs %s |", q);
        std::fprintf(md, "\n|---|---:|---:|---:|---:|\n");
        for (const corpus &c : g_corpora) {
            const double mine = rate(bench_name(kind, g_peers[0], c)).bytes_per_second;
            std::fprintf(md, "| %s |", c.title.c_str());
            for (const char *q : kRatioPeers) {
                const double theirs = rate(std::string(kind) + "/" + c.name + "/" + q).bytes_per_second;
                std::fprintf(md, " %s |", cell(theirs > 0 ? mine / theirs : 0, "×").c_str());
            }
            std::fprintf(md, "\n");
        }
    }
    write_goals(md, rate);
    if (g_direction->thread_scaling) write_scaling(rate, md);
    if (plot) {
        std::fprintf(plot, "corpus");
        for (const peer *p : peers) std::fprintf(plot, "\t\"%s\"", p->name.c_str());
        std::fprintf(plot, "\n");
        for (const corpus &c : g_corpora) {
            std::fprintf(plot, "\"%s\"", c.name.c_str());
            for (const peer *p : peers) {
                const double r = rate(bench_name("whole", *p, c)).bytes_per_second;
                std::fprintf(plot, r > 0 ? "\t%.3f" : "\t-", r / 1e9);
            }
            std::fprintf(plot, "\n");
        }
    }
}

void register_all(bool with_scaling, double call_min_time) {
    for (const corpus &c : g_corpora)
        for (const peer &p : g_peers) {
            if (!(p.tables & kBufferTables) || !was_accepted(p, c)) continue;
            benchmark::RegisterBenchmark(bench_name("whole", p, c).c_str(), whole_corpus, &p, &c);
            benchmark::RegisterBenchmark(bench_name("slices", p, c).c_str(), rotating_slices, &p, &c);
        }
    register_call_benchmarks(*g_direction, g_corpora, g_peers, was_accepted, call_min_time);
    if (!with_scaling || !g_direction->thread_scaling) return;
    const corpus *mixed = nullptr;
    for (const corpus &c : g_corpora)
        if (c.name == "mixed") mixed = &c;
    for (const peer &p : g_peers)
        if (p.name == "icv" || p.name == "glibc iconv")
            benchmark::RegisterBenchmark(("scaling/mixed/" + p.name).c_str(), scaling, &p, mixed)
                ->ThreadRange(1, int(std::thread::hardware_concurrency()))
                ->UseRealTime();
}

// One conversion of one corpus through the linked module's _icv_iconv,
// nothing else timed: run under callgrind with --toggle-collect=_icv_iconv.
int convert_once(const std::string &name) {
    for (const corpus &c : g_corpora) {
        if (c.name != name) continue;
        const std::vector<unsigned char> &in = input_of(c);
        std::vector<unsigned char> out(room_for(in.size()));
        void *h = _icv_open();
        char *ip = const_cast<char *>(reinterpret_cast<const char *>(in.data()));
        char *op = reinterpret_cast<char *>(out.data());
        size_t left = in.size(), room = out.size();
        const size_t r = _icv_iconv(h, &ip, &left, &op, &room);
        _icv_close(h);
        std::printf("corpus %s: %zu characters, %zu bytes out, kernel %s\n", name.c_str(),
                    c.characters.size(), out.size() - room, g_direction->chosen_kernel);
        return r == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "no corpus %s\n", name.c_str());
    return 2;
}

std::string take_option(int &argc, char **argv, const char *prefix) {
    std::string value;
    const size_t n = std::strlen(prefix);
    int w = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix, n) == 0) value = argv[i] + n;
        else argv[w++] = argv[i];
    }
    argc = w;
    return value;
}

bool take_flag(int &argc, char **argv, const char *flag) {
    bool seen = false;
    int w = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], flag) == 0) seen = true;
        else argv[w++] = argv[i];
    }
    argc = w;
    return seen;
}

}  // namespace

int run_benchmarks(const direction &d, int argc, char **argv) {
    g_direction = &d;
    const bool bridge = use_build_folders();  // before any iconv_open or icv_open
    const std::string once = take_option(argc, argv, "--icv_once=");
    const std::string calls = take_option(argc, argv, "--icv_calls=");
    const std::string report = take_option(argc, argv, "--icv_report=");
    const std::string plot = take_option(argc, argv, "--icv_plot_data=");
    const std::string call_plot = take_option(argc, argv, "--icv_call_plot_data=");
    const std::string instructions = take_option(argc, argv, "--icv_instructions=");
    const std::string call_min_time = take_option(argc, argv, "--icv_call_min_time=");
    const bool no_scaling = take_flag(argc, argv, "--icv_no_scaling");
    const bool no_color = take_flag(argc, argv, "--benchmark_color=false");
    g_corpora = make_corpora();
    if (!once.empty()) return convert_once(once);

    g_peers = available_peers(d.peers);
    if (!calls.empty()) return count_calls(d, g_corpora, g_peers, calls);
    std::printf("%s: kernel chosen by the loader: %s; gconv bridge: %s\n", d.title, d.chosen_kernel,
                bridge ? "present" : "not built");
    if (!check_identical_output()) return 1;
    std::printf("byte-identical output checked on every corpus each converter accepts\n");

    benchmark::Initialize(&argc, argv);
    register_all(!no_scaling, call_min_time.empty() ? 0 : std::stod(call_min_time));
    fastest_keeper keeper(!no_color);
    benchmark::RunSpecifiedBenchmarks(&keeper);
    const rate_lookup rate = [&keeper](const std::string &name) {
        const auto it = keeper.fastest.find(name);
        return it == keeper.fastest.end() ? rates{} : it->second;
    };
    const auto write_report = [&](FILE *md, FILE *pd, FILE *call_pd) {
        write_tables(rate, md, pd);
        write_call_tables(d, rate, g_corpora, g_peers, md, call_pd, instructions);
    };
    write_report(stdout, nullptr, nullptr);
    if (!report.empty()) {
        FILE *md = std::fopen(report.c_str(), "w");
        FILE *pd = plot.empty() ? nullptr : std::fopen(plot.c_str(), "w");
        FILE *call_pd = call_plot.empty() ? nullptr : std::fopen(call_plot.c_str(), "w");
        if (!md) return 1;
        write_report(md, pd, call_pd);
        std::fclose(md);
        if (pd) std::fclose(pd);
        if (call_pd) std::fclose(call_pd);
    }
    benchmark::Shutdown();
    return keeper.failed == 0 ? 0 : 1;
}

}  // namespace icv_bench
