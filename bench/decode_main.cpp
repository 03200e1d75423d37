// decode_main.cpp - the benchmark of the way back, UTF-8 to UCS-4: the
// decoding module (the kernel the loader chose, and each kernel this
// processor runs) against glibc's iconv(3) UTF-8 -> UCS-4BE, ICU's
// ucnv_convertEx UTF-8 -> UTF-32BE, a naive decoding loop and memcpy, on the
// benchmark's corpora as UTF-8, in one run. Whole buffers, 64 rotating
// 4 KiB slices, and calls of 1 to 64 characters. Before timing, every
// converter must write the module's bytes on every corpus it accepts.
// Usage: icv_decode_bench [--quick] [--report FILE]   (the Markdown tables)

#include <iconv.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corpora.h"
#include "icv/icv_module.h"
#include "kernels/decode_catalog.h"
#include "utf8_to_ucs4.h"

namespace {

using bytes = std::vector<unsigned char>;
constexpr size_t kFailed = size_t(-1);

bytes utf8_of(const std::vector<uint32_t> &characters) {
    static const unsigned char lead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    bytes out;
    for (uint32_t c : characters) {
        const int n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : c < 0x200000 ? 4 : c < 0x4000000 ? 5 : 6;
        if (n == 1) {
            out.push_back(static_cast<unsigned char>(c));
            continue;
        }
        out.push_back(static_cast<unsigned char>(lead[n] | (c >> (6 * (n - 1)))));
        for (int k = n - 2; k >= 0; --k) out.push_back(static_cast<unsigned char>(0x80 | ((c >> (6 * k)) & 0x3F)));
    }
    return out;
}

// A converter: bytes written for the whole input, or kFailed.
using convert_fn = std::function<size_t(const unsigned char *, size_t, unsigned char *, size_t)>;

struct peer {
    std::string name;
    bool is_module;
    bool is_bound;  // memcpy: not UCS-4, no identity check
    convert_fn convert;
};

convert_fn module_call(size_t (*iconv_fn)(void *, char **, size_t *, char **, size_t *)) {
    std::shared_ptr<void> h(_icv_open(), _icv_close);
    return [h, iconv_fn](const unsigned char *in, size_t length, unsigned char *out, size_t room) {
        char *ip = const_cast<char *>(reinterpret_cast<const char *>(in));
        char *op = reinterpret_cast<char *>(out);
        size_t left = length, out_left = room;
        iconv_fn(h.get(), nullptr, nullptr, nullptr, nullptr);
        if (iconv_fn(h.get(), &ip, &left, &op, &out_left) != 0) return kFailed;
        return room - out_left;
    };
}

convert_fn glibc_call() {
    std::shared_ptr<void> cd(iconv_open("UCS-4BE", "UTF-8"), [](void *p) { iconv_close(p); });
    return [cd](const unsigned char *in, size_t length, unsigned char *out, size_t room) {
        char *ip = const_cast<char *>(reinterpret_cast<const char *>(in));
        char *op = reinterpret_cast<char *>(out);
        size_t left = length, out_left = room;
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd.get(), &ip, &left, &op, &out_left) == size_t(-1) || left != 0) return kFailed;
        return room - out_left;
    };
}

struct icu_pair {
    UConverter *from = nullptr, *to = nullptr;
    UChar pivot[1024];
    ~icu_pair() {
        if (from) ucnv_close(from);
        if (to) ucnv_close(to);
    }
};

convert_fn icu_call() {
    auto p = std::make_shared<icu_pair>();
    UErrorCode e = U_ZERO_ERROR;
    p->from = ucnv_open("UTF-8", &e);
    p->to = ucnv_open("UTF-32BE", &e);
    ucnv_setToUCallBack(p->from, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    ucnv_setFromUCallBack(p->to, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    return [p](const unsigned char *in, size_t length, unsigned char *out, size_t room) {
        UErrorCode e = U_ZERO_ERROR;
        const char *ip = reinterpret_cast<const char *>(in);
        char *op = reinterpret_cast<char *>(out);
        UChar *source = p->pivot, *target = p->pivot;
        ucnv_convertEx(p->to, p->from, &op, op + room, &ip, ip + length, p->pivot, &source, &target,
                       p->pivot + 1024, true, true, &e);
        return U_FAILURE(e) ? kFailed : size_t(op - reinterpret_cast<char *>(out));
    };
}

// A plain decoder: one sequence at a time, shortest form and the legal
// range checked, no tables, no vectors.
size_t naive_decode(const unsigned char *in, size_t length, unsigned char *out, size_t room) {
    static const uint32_t smallest[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    size_t o = 0;
    for (size_t i = 0; i < length;) {
        const unsigned char b = in[i];
        const int n = b < 0x80 ? 1 : b < 0xC0 ? 0 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : b < 0xFE ? 6 : 0;
        if (n == 0 || length - i < size_t(n) || room - o < 4) return kFailed;
        uint32_t c = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n; ++k) {
            if ((in[i + size_t(k)] & 0xC0) != 0x80) return kFailed;
            c = c << 6 | (in[i + size_t(k)] & 0x3F);
        }
        if (c < smallest[n] || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) return kFailed;
        out[o] = static_cast<unsigned char>(c >> 24);
        out[o + 1] = static_cast<unsigned char>(c >> 16);
        out[o + 2] = static_cast<unsigned char>(c >> 8);
        out[o + 3] = static_cast<unsigned char>(c);
        o += 4;
        i += size_t(n);
    }
    return o;
}

std::vector<peer> peers() {
    std::vector<peer> all{{"icv", true, false, module_call(_icv_iconv)}};
    for (size_t i = 0; i < icv::kDecodeKernelCount; ++i) {
        const icv::decode_kernel_info &k = icv::kDecodeKernelCatalog[i];
        if (k.runs_here()) all.push_back({std::string("icv[") + k.name + "]", true, false, module_call(k.iconv)});
    }
    all.push_back({"glibc iconv", false, false, glibc_call()});
    all.push_back({"ICU", false, false, icu_call()});
    all.push_back({"naive loop", false, false, naive_decode});
    all.push_back({"memcpy", false, true, [](const unsigned char *in, size_t length, unsigned char *out, size_t room) {
                       if (room < length) return kFailed;
                       memcpy(out, in, length);
                       return length;
                   }});
    return all;
}

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Median over `reps` of the time one round of `work` takes, each sample
// repeating it for at least `min_time` seconds.
double median_seconds(const std::function<void()> &work, int reps, double min_time) {
    std::vector<double> samples;
    for (int r = 0; r < reps; ++r) {
        size_t rounds = 0;
        const double start = seconds_now();
        double now;
        do {
            work();
            ++rounds;
        } while ((now = seconds_now()) - start < min_time);
        samples.push_back((now - start) / double(rounds));
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Slices of about `size` bytes, each ending at a character boundary.
std::vector<std::pair<size_t, size_t>> slices_of(const bytes &utf8, size_t size, size_t count) {
    std::vector<std::pair<size_t, size_t>> s;
    size_t at = 0;
    while (s.size() < count && at < utf8.size()) {
        size_t end = std::min(utf8.size(), at + size);
        while (end < utf8.size() && (utf8[end] & 0xC0) == 0x80) --end;
        s.push_back({at, end - at});
        at = end;
    }
    return s;
}

struct row {
    std::string corpus;
    std::vector<double> whole, slices;  // GB/s of UTF-8 input per peer, 0: refused
};

std::string cell(double v) {
    if (v <= 0) return "n/a";
    char b[32];
    snprintf(b, sizeof b, "%.2f", v);
    return b;
}

// One table of GB/s, a row per corpus and a column per peer, from one of
// the figures of each row.
std::string throughput_table(const std::string &title, const std::vector<peer> &peers,
                             const std::vector<row> &rows, const std::vector<std::string> &titles,
                             std::vector<double> row::*figures) {
    std::string md = "### " + title + " (GB/s of UTF-8 input)\n\n| corpus |";
    for (const peer &p : peers) md += " " + p.name + " |";
    md += "\n|---|";
    for (size_t i = 0; i < peers.size(); ++i) md += "---:|";
    md += "\n";
    for (size_t k = 0; k < rows.size(); ++k) {
        md += "| " + titles[k] + " |";
        for (double v : rows[k].*figures) md += " " + cell(v) + " |";
        md += "\n";
    }
    return md;
}

std::string ratio(double a, double b) {
    if (a <= 0 || b <= 0) return "n/a";
    char t[32];
    snprintf(t, sizeof t, "%.1f×", a / b);
    return t;
}

}  // namespace

int main(int argc, char **argv) {
    bool quick = false;
    std::string report;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--quick")) quick = true;
        else if (!strcmp(argv[i], "--report") && i + 1 < argc) report = argv[++i];
    }
    const int reps = quick ? 1 : 5;
    const double min_time = quick ? 0.02 : 0.2;
    const std::vector<peer> all = peers();
    size_t glibc = 0;
    for (size_t p = 0; p < all.size(); ++p)
        if (all[p].name == "glibc iconv") glibc = p;

    std::vector<row> rows;
    std::vector<std::string> titles;
    for (const icv_bench::corpus &c : icv_bench::make_corpora()) {
        const bytes utf8 = utf8_of(c.characters);
        bytes out(utf8.size() * 4 + 64), expected(utf8.size() * 4 + 64);
        const size_t want = all[0].convert(utf8.data(), utf8.size(), expected.data(), expected.size());
        if (want == kFailed) {
            fprintf(stderr, "the module refused the %s corpus\n", c.name.c_str());
            return 1;
        }
        row r{c.name, {}, {}};
        titles.push_back(c.title);
        const auto pieces = slices_of(utf8, 4096, 64);
        for (const peer &p : all) {
            const size_t got = p.convert(utf8.data(), utf8.size(), out.data(), out.size());
            if (got == kFailed) {
                r.whole.push_back(0);
                r.slices.push_back(0);
                continue;
            }
            if (!p.is_bound && (got != want || memcmp(out.data(), expected.data(), want) != 0)) {
                fprintf(stderr, "%s writes other bytes than the module on %s\n", p.name.c_str(), c.name.c_str());
                return 1;
            }
            const double t = median_seconds([&] { p.convert(utf8.data(), utf8.size(), out.data(), out.size()); },
                                            reps, min_time);
            r.whole.push_back(double(utf8.size()) / t / 1e9);
            size_t sliced = 0;
            for (const auto &s : pieces) sliced += s.second;
            const double ts = median_seconds([&] {
                for (const auto &s : pieces) p.convert(utf8.data() + s.first, s.second, out.data(), out.size());
            }, reps, min_time);
            r.slices.push_back(double(sliced) / ts / 1e9);
        }
        rows.push_back(r);
        fprintf(stderr, "%s done\n", c.name.c_str());
    }

    // Calls of 1 to 64 characters of the mixed corpus, one call each.
    std::vector<std::pair<size_t, double>> short_calls;
    {
        const icv_bench::corpus mixed = icv_bench::make_corpora()[5];
        for (size_t n : {1, 2, 4, 8, 16, 32, 64}) {
            const bytes utf8 = utf8_of(std::vector<uint32_t>(mixed.characters.begin(), mixed.characters.begin() + long(n)));
            bytes out(utf8.size() * 4 + 64);
            const double mine = median_seconds([&] { all[0].convert(utf8.data(), utf8.size(), out.data(), out.size()); },
                                               reps, min_time);
            const double theirs = median_seconds([&] { all[glibc].convert(utf8.data(), utf8.size(), out.data(), out.size()); },
                                                 reps, min_time);
            short_calls.push_back({n, mine / theirs});
        }
    }

    std::string md;
    md += throughput_table("Throughput, 4 MiB of characters", all, rows, titles, &row::whole);
    md += "\n" + throughput_table("Throughput, 64 rotating 4 KiB slices", all, rows, titles, &row::slices);
    md += "\n### Against the goals (icv ÷ glibc iconv UTF-8 to UCS-4BE, same run)\n\n";
    md += "| corpus | 4 MiB (goal ≥ 8×) | 4 KiB slices (goal ≥ 4×) | icv ÷ ICU, 4 MiB | icv ÷ naive loop, 4 MiB |\n|---|---:|---:|---:|---:|\n";
    size_t icu = 0, naive = 0;
    for (size_t p = 0; p < all.size(); ++p) {
        if (all[p].name == "ICU") icu = p;
        if (all[p].name == "naive loop") naive = p;
    }
    for (size_t k = 0; k < rows.size(); ++k)
        md += "| " + titles[k] + " | " + ratio(rows[k].whole[0], rows[k].whole[glibc]) + " | " +
              ratio(rows[k].slices[0], rows[k].slices[glibc]) + " | " + ratio(rows[k].whole[0], rows[k].whole[icu]) +
              " | " + ratio(rows[k].whole[0], rows[k].whole[naive]) + " |\n";
    md += "\n| characters a call (mixed corpus) |";
    for (const auto &s : short_calls) md += " " + std::to_string(s.first) + " |";
    md += "\n|---|";
    for (size_t i = 0; i < short_calls.size(); ++i) md += "---:|";
    md += "\n| icv's time ÷ glibc's (goal ≤ 0.3) |";
    for (const auto &s : short_calls) {
        char b[32];
        snprintf(b, sizeof b, " %.2f |", s.second);
        md += b;
    }
    md += "\n";
    fputs(md.c_str(), stdout);
    if (!report.empty()) {
        FILE *f = fopen(report.c_str(), "w");
        if (!f) return 1;
        fputs(md.c_str(), f);
        fclose(f);
    }
    return 0;
}
