// options.cpp - parsing icvconv's command line.
// Owns the option table, the --illegal mode names and the help text; the
// flags chosen here are the conversion's flag word.

#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "icv/icv.h"
#include "quoted_name.h"

namespace icvconv {
namespace {

// Turns argv into the options record that main then acts on. parse_options loops over getopt_long,
// which matches arguments against the long option table and the short option string; helpers check
// the values of --illegal and --buffer-size and write to the record only when they accept them.
// The first bad argument prints a message with a hint and ends parsing, and --help or --version
// ends it after printing. What remains after the options becomes the input list.
constexpr int kIllegalFlags = ICV_ILLEGAL_DROP | ICV_ILLEGAL_HEX | ICV_SUBST_INVALID;
constexpr size_t kMaxBufferSize = size_t(1) << 24;

struct illegal_mode {
    const char *name;
    int flags;
};

// "fail" sets no flag: choosing it only clears what an earlier mode set. A new mode's flag must
// also join kIllegalFlags, or a later mode would not clear it.
constexpr illegal_mode kIllegalModes[] = {
    {"fail", 0},
    {"drop", ICV_ILLEGAL_DROP},
    {"hex", ICV_ILLEGAL_HEX},
    {"replace", ICV_SUBST_INVALID},
};

// Starts at 256, above every character value, so these codes cannot collide with the short option
// letters or with the ':' and '?' that getopt_long returns.
enum long_only {
    kIllegal = 256,
    kUnhex,
    kUnhexNi,
    kProgress,
    kHelp,
    kVersion,
    kBufferSize,
};

// With a null flag pointer, getopt_long returns the last field, so a long option with a letter
// there shares the short option's case. The all-zero entry ends the table.
constexpr option kLongOptions[] = {
    {"from-code", required_argument, nullptr, 'f'},
    {"to-code", required_argument, nullptr, 't'},
    {"output", required_argument, nullptr, 'o'},
    {"silent", no_argument, nullptr, 's'},
    {"verbose", no_argument, nullptr, 'v'},
    {"list", no_argument, nullptr, 'l'},
    {"illegal", required_argument, nullptr, kIllegal},
    {"unhex", no_argument, nullptr, kUnhex},
    {"unhex-ni", no_argument, nullptr, kUnhexNi},
    {"progress", no_argument, nullptr, kProgress},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"buffer-size", required_argument, nullptr, kBufferSize},  // for tests; not in --help
    {nullptr, 0, nullptr, 0},
};

// The defaults named here repeat those in the options struct; change both together.
constexpr char kUsage[] =
    "Usage: icvconv [OPTION]... [FILE]...\n"
    "Convert FILEs (standard input when none or \"-\") from one encoding to another.\n"
    "\n"
    "  -f, --from-code=NAME  encoding of the input (default UCS-4)\n"
    "  -t, --to-code=NAME    encoding of the output (default UTF-8)\n"
    "  -c                    drop illegal characters (same as --illegal=drop)\n"
    "      --illegal=MODE    what becomes of an illegal character: fail (default),\n"
    "                        drop, hex (IL--XX escapes) or replace (U+FFFD)\n"
    "      --unhex           turn IL--XX escapes in the input back into bytes\n"
    "      --unhex-ni        turn NI--XX escapes in the input back into bytes\n"
    "  -o, --output=FILE     write to FILE, replacing it only when all went well\n"
    "  -s, --silent          no messages about illegal or incomplete input\n"
    "  -v, --verbose         name each file with its count of substitutions\n"
    "      --progress        show bytes done, percent and rate on stderr\n"
    "  -l, --list            list the conversions found in the module folders\n"
    "      --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Exit status: 0 success (also when -c dropped characters), 1 illegal or\n"
    "incomplete input, 2 usage error, unsupported conversion, unreadable input\n"
    "or I/O error.\n";

// A null `arg` leaves out the colon and the quoted argument.
void usage_hint(const char *message, const char *arg) {
    if (message) fprintf(stderr, "icvconv: %s%s%s\n", message, arg ? ": " : "", arg ? quoted(arg).c_str() : "");
    fprintf(stderr, "Try 'icvconv --help' for more information.\n");
}

bool set_illegal_mode(const char *name, int &flags) {
    for (const illegal_mode &m : kIllegalModes) {
        if (strcmp(name, m.name) == 0) {
            // Clears the previous mode first, so the last one given wins: -c --illegal=hex leaves
            // only the hex flag. The unhex flags are not in the mask.
            flags = (flags & ~kIllegalFlags) | m.flags;
            return true;
        }
    }
    return false;
}

bool parse_size(const char *text, size_t &value) {
    char *end = nullptr;
    // strtoull sets errno on overflow but never resets it, so a stale value would reject a good
    // number.
    errno = 0;
    const unsigned long long v = strtoull(text, &end, 10);
    // `end == text` means no digits, and `*end` catches a tail as in "64k". A leading minus is
    // refused because strtoull would wrap it to a positive number. 16777216 is the largest size
    // accepted.
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v == 0 ||
        v > kMaxBufferSize)
        return false;
    value = size_t(v);
    return true;
}

}  // namespace

parse_outcome parse_options(int argc, char **argv, options &opts) {
    // Silences getopt's own messages, as usage_hint words them; the ':' opening the option string
    // makes a missing argument come back as ':' instead of '?'.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":f:t:co:svl", kLongOptions, nullptr)) != -1) {
        switch (c) {
        case 'f': opts.from = optarg; break;
        case 't': opts.to = optarg; break;
        case 'c': set_illegal_mode("drop", opts.flags); break;
        case 'o':
            // An empty name in the record means standard output, so -o "" would otherwise pass for
            // no -o at all.
            if (!*optarg) {
                usage_hint("empty output file name", nullptr);
                return parse_outcome::usage_error;
            }
            opts.output = optarg;
            break;
        case 's': opts.silent = true; break;
        case 'v': opts.verbose = true; break;
        case 'l': opts.list = true; break;
        case kIllegal:
            if (!set_illegal_mode(optarg, opts.flags)) {
                usage_hint("unknown --illegal mode", optarg);
                return parse_outcome::usage_error;
            }
            break;
        case kUnhex: opts.flags |= ICV_ILLEGAL_UNHEX; break;
        case kUnhexNi: opts.flags |= ICV_NI_UNHEX; break;
        case kProgress: opts.progress = true; break;
        case kBufferSize:
            if (!parse_size(optarg, opts.buffer_size)) {
                usage_hint("bad buffer size", optarg);
                return parse_outcome::usage_error;
            }
            break;
        case kHelp: fputs(kUsage, stdout); return parse_outcome::done;
        case kVersion: printf("icvconv %s\n", ICVCONV_VERSION); return parse_outcome::done;
        case ':':
            usage_hint("option needs an argument", argv[optind - 1]);
            return parse_outcome::usage_error;
        default:
            usage_hint("unknown option", argv[optind - 1]);
            return parse_outcome::usage_error;
        }
    }
    for (int i = optind; i < argc; ++i) opts.inputs.emplace_back(argv[i]);
    // Gives convert_all at least one input to walk.
    if (opts.inputs.empty()) opts.inputs.emplace_back("-");
    return parse_outcome::run;
}

}  // namespace icvconv
