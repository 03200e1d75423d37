// main.cpp - icvconv: converts files or standard input between encodings
// through the host library. Owns the run as a whole: opening the
// conversion, walking the inputs in order, messages and the exit status.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "failure.h"
#include "icv/icv.h"
#include "options.h"
#include "output_sink.h"
#include "path_links.h"
#include "progress_meter.h"
#include "quoted_name.h"
#include "standard_streams.h"
#include "stream_converter.h"

namespace icvconv {
namespace {

constexpr char kUcs4Source[] = "UCS-4-BIG-ENDIAN";  // the source whose input may carry a mark

bool is_stdin(const std::string &name) { return name == "-"; }
std::string display_name(const std::string &name) { return is_stdin(name) ? "standard input" : quoted(name); }

// A path to one of descriptors 0-2 that the caller closed names that closed
// descriptor, not the /dev/null holding its place.
int open_input(const std::string &name) {
    const link_end end = follow_links(name);
    if (end.what == link_end::own_descriptor && inherited_descriptor(end.descriptor) < 0) return -1;
    return open(name.c_str(), O_RDONLY | O_CLOEXEC);
}

// An open input; standard input is borrowed, files are closed at the end.
class input_file {
public:
    explicit input_file(const std::string &name) : name_(display_name(name)) {
        fd_ = is_stdin(name) ? inherited_descriptor(STDIN_FILENO) : open_input(name);
        if (fd_ < 0) throw input_failure(system_failure(name_, errno));
    }
    ~input_file() {
        if (fd_ != STDIN_FILENO) close(fd_);
    }
    input_file(const input_file &) = delete;
    input_file &operator=(const input_file &) = delete;
    int fd() const { return fd_; }
    const std::string &name() const { return name_; }

private:
    std::string name_;
    int fd_ = STDIN_FILENO;
};

// The sum of the inputs' sizes, or 0 when one of them has no known size.
uint64_t total_size(const options &opts) {
    uint64_t total = 0;
    for (const std::string &name : opts.inputs) {
        struct stat st;
        const int r = is_stdin(name) ? fstat(STDIN_FILENO, &st) : stat(name.c_str(), &st);
        if (r != 0 || !S_ISREG(st.st_mode)) return 0;
        total += uint64_t(st.st_size);
    }
    return total;
}

// "NAME: illegal character at byte offset 8 (bytes 00 00 D8 00)": the bytes
// as they stand in the input, since only the module knows how to read them.
std::string describe(const stream_result &r, const std::string &name) {
    char text[160];
    int n = r.outcome == stream_result::illegal
                ? snprintf(text, sizeof text, ": illegal character at byte offset %" PRIu64, r.offset)
                : snprintf(text, sizeof text,
                           ": incomplete character at end of input, byte offset %" PRIu64, r.offset);
    for (unsigned i = 0; i < r.at_count; ++i)
        n += snprintf(text + n, sizeof text - size_t(n), "%s%02X", i == 0 ? " (bytes " : " ", r.at[i]);
    if (r.at_count > 0) snprintf(text + n, sizeof text - size_t(n), ")");
    return name + std::string(text);
}

void flush_quietly(output_sink &out) {
    try {
        out.flush();
    } catch (const failure &) {
        // the failure being reported already ends the run
    }
}

// ": FILE: REASON" when the last open found the module file and refused it.
std::string refusal_note() {
    const std::string why = icv_last_error();
    return why.empty() ? why : ": " + why;
}

// Each pair of canonical names found in the module folders, once, with the
// folder searched first.
using conversion_list = std::map<std::pair<std::string, std::string>, std::string>;

conversion_list found_conversions() {
    conversion_list found;
    icv_list_conversions(
        [](const char *from, const char *to, const char *folder, void *arg) {
            static_cast<conversion_list *>(arg)->emplace(std::make_pair(from, to), folder);
            return 0;
        },
        &found);
    return found;
}

// What this installation converts, for the refusal of a pair it does not:
// names people try first (UTF-32, UCS-4LE) are not other names of these.
std::string installed_conversions() {
    const conversion_list found = found_conversions();
    if (found.empty()) return "no conversion is installed (icvconv -l lists the module folders' conversions)";
    std::string pairs;
    bool reads_ucs4 = false;
    for (const auto &entry : found) {
        pairs += (pairs.empty() ? "" : ", ") + entry.first.first + " to " + entry.first.second;
        reads_ucs4 = reads_ucs4 || entry.first.first == kUcs4Source;
    }
    std::string text = "this installation converts " + pairs +
                       " (icvconv -l lists the conversions, icvconv(1) the other names of each)";
    if (reads_ucs4)
        text += "\nlittle-endian UCS-4 is read as UCS-4 when it starts with the byte-order mark FF FE 00 00";
    return text;
}

class conversion {
public:
    explicit conversion(const options &opts)
        : cd_(icv_open_attr(opts.to.c_str(), opts.from.c_str(), opts.flags)) {
        if (cd_ == reinterpret_cast<icv_t>(-1)) {
            const std::string refused = refusal_note();
            throw failure(kTrouble, "conversion from " + quoted(opts.from) + " to " + quoted(opts.to) +
                                        " is not supported" +
                                        (refused.empty() ? "\n" + installed_conversions() : refused));
        }
    }
    ~conversion() { icv_close(cd_); }
    conversion(const conversion &) = delete;
    conversion &operator=(const conversion &) = delete;
    icv_t get() const { return cd_; }

private:
    icv_t cd_;
};

// Keeps what was written: a file target is replaced only when every input
// converted; standard output and targets written in place get everything
// up to the failure.
exit_status end_output(output_sink &out, exit_status status) {
    if (status == kSuccess) {
        out.commit();
    } else {
        out.flush();
        out.abandon();
    }
    return status;
}

// Every input in order. One that cannot be read is reported and passed
// over; illegal or incomplete input ends the run.
exit_status convert_all(const options &opts) {
    conversion cd(opts);
    stream_converter converter(cd.get(), opts.buffer_size);
    output_sink out(opts.output, converter.output_room());
    progress_meter meter(opts.progress, opts.progress ? total_size(opts) : 0);
    const auto say = [&meter](const std::string &message) {
        meter.end_line();
        report(message);
    };
    exit_status status = kSuccess;
    for (const std::string &name : opts.inputs) {
        stream_result r;
        try {
            input_file in(name);
            if (out.writes_into(in.fd()))
                throw input_failure(failure(kTrouble, in.name() + ": input file is output file"));
            r = converter.convert(in.fd(), in.name().c_str(), out, meter);
        } catch (const input_failure &f) {
            say(f.what());
            status = kTrouble;
            continue;
        } catch (const failure &) {
            meter.finish();
            flush_quietly(out);  // what the earlier inputs gave
            throw;
        }
        if (r.outcome != stream_result::converted) {
            if (!opts.silent) say(describe(r, display_name(name)));
            status = std::max(status, kBadInput);
            break;
        }
        if (opts.verbose)
            say(display_name(name) + ": " + std::to_string(r.substitutions) + " substitution" +
                (r.substitutions == 1 ? "" : "s"));
    }
    meter.finish();
    return end_output(out, status);
}

// "\tunusable: FILE: REASON" when the module for the pair cannot be opened.
std::string usability_note(const std::string &from, const std::string &to) {
    const icv_t cd = icv_open(to.c_str(), from.c_str());
    if (cd != reinterpret_cast<icv_t>(-1)) {
        icv_close(cd);
        return "";
    }
    const std::string why = icv_last_error();
    return "\tunusable: " + (why.empty() ? std::string(strerror(errno)) : why);
}

// -l: each pair once, in name order, with the folder searched first (the
// file an open uses) and a note when that file cannot be used.
exit_status list_conversions() {
    const conversion_list found = found_conversions();
    if (writable_descriptor(STDOUT_FILENO) < 0) throw system_failure("standard output", errno);
    for (const auto &[pair, folder] : found)
        printf("%s -> %s\t(%s)%s\n", pair.first.c_str(), pair.second.c_str(), quoted(folder).c_str(),
               usability_note(pair.first, pair.second).c_str());
    if (fflush(stdout) != 0 || ferror(stdout))
        throw system_failure("write error on standard output", errno);
    return kSuccess;
}

}  // namespace
}  // namespace icvconv

int main(int argc, char **argv) {
    using namespace icvconv;
    if (!hold_standard_descriptors()) return kTrouble;
    options opts;
    switch (parse_options(argc, argv, opts)) {
    case parse_outcome::done:
        return fflush(stdout) == 0 && writable_descriptor(STDOUT_FILENO) >= 0 ? kSuccess : kTrouble;
    case parse_outcome::usage_error: return kTrouble;
    case parse_outcome::run: break;
    }
    try {
        return opts.list ? list_conversions() : convert_all(opts);
    } catch (const failure &f) {
        report(f.what());
        return f.status;
    } catch (const std::bad_alloc &) {
        report("out of memory");
        return kTrouble;
    }
}
