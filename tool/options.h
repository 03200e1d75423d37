// options.h - the command line of icvconv, parsed into one record: the
// pair of encodings, the flag word and what to read and write.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace icvconv {

struct options {
    std::string from = "UCS-4";
    std::string to = "UTF-8";
    int flags = 0;              // the flag word handed to icv_open_attr
    bool silent = false;        // -s: no messages about illegal or incomplete input
    bool verbose = false;       // -v: each file's name and substitution count
    bool progress = false;      // --progress
    bool list = false;          // -l
    std::string output;         // -o FILE; empty: standard output
    size_t buffer_size = 65536; // --buffer-size=N (hidden)
    std::vector<std::string> inputs;  // "-" is standard input
};

enum class parse_outcome { run, done, usage_error };

// Parses argv into `opts`. Prints --help and --version text itself
// (outcome `done`) and the message of a usage error on stderr.
parse_outcome parse_options(int argc, char **argv, options &opts);

}  // namespace icvconv
