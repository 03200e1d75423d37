// corpora.h - the benchmark's inputs: deterministic texts generated in the
// program, each 1M characters, held as UCS-4 big-endian (4 MiB) and as
// UTF-8 of one to six bytes a character, no mark in either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace icv_bench {

struct corpus {
    std::string name;         // short name used in benchmark names
    std::string title;        // what the text is, for the tables
    std::vector<uint32_t> characters;
    std::vector<unsigned char> ucs4be;
    std::vector<unsigned char> utf8;
    bool beyond_unicode;      // holds values above U+10FFFF
};

constexpr size_t kCorpusCharacters = size_t(1) << 20;

// ascii, latin, cyrillic-greek, cjk, emoji, mixed, beyond-10ffff, in order.
std::vector<corpus> make_corpora();

}  // namespace icv_bench
