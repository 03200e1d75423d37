// peers.h - the converters the benchmark runs side by side, behind one
// interface: convert a whole UCS-4 big-endian buffer into a room that is
// large enough, starting a new stream each time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace icv_bench {

constexpr size_t kFailed = static_cast<size_t>(-1);

class converter {
public:
    virtual ~converter() = default;
    // Bytes written, or kFailed when the converter refuses the input.
    virtual size_t convert(const unsigned char *in, size_t length, unsigned char *out,
                           size_t room) = 0;
};

struct peer {
    std::string name;
    bool is_module;   // this module, in one of its forms
    bool is_bound;    // memcpy: output is not UTF-8, no identity check
    // A new converter with its own state, or nullptr when unavailable.
    std::unique_ptr<converter> (*make)();
};

// The module (best kernel), the module on each kernel this processor runs,
// the module through libicv, glibc iconv, the module through glibc iconv and
// the gconv bridge when it is built, ICU, a naive loop, and memcpy. The
// first entry is the module itself.
std::vector<peer> available_peers();

// Points glibc's iconv at the bridge's gconv-modules when it is built;
// must run before any iconv_open. Returns whether the bridge is there.
bool use_gconv_bridge();

}  // namespace icv_bench
