// peers.h - the converters the benchmark runs side by side, behind one
// interface: one conversion call on a stream, and a whole UCS-4 big-endian
// buffer as a stream of its own, always into a room that is large enough.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace icv_bench {

constexpr size_t kFailed = static_cast<size_t>(-1);

// Output room enough for any UTF-8 of so many bytes of UCS-4 input.
inline size_t room_for(size_t input_bytes) { return input_bytes / 4 * 6 + 64; }

class converter {
public:
    virtual ~converter() = default;
    // One conversion call on the stream as the calls before it left it:
    // bytes written, or kFailed when the converter refuses the input or
    // leaves some of it unconverted.
    virtual size_t call(const unsigned char *in, size_t length, unsigned char *out,
                        size_t room) = 0;
    // Starts a new stream; a converter whose every call stands alone has
    // nothing to do.
    virtual void reset() {}
    // A whole buffer as a stream of its own.
    size_t convert(const unsigned char *in, size_t length, unsigned char *out, size_t room) {
        reset();
        return call(in, length, out, room);
    }
};

// Which tables a converter appears in: those of whole buffers and slices,
// those of calls by size, or both.
enum : unsigned { kBufferTables = 1u, kCallTables = 2u };

struct peer {
    std::string name;
    bool is_module;   // this module, in one of its forms
    bool is_bound;    // memcpy: output is not UTF-8, no identity check
    unsigned tables;
    // A new converter with its own state, or nullptr when unavailable.
    std::function<std::unique_ptr<converter>()> make;
};

// The module (best kernel), the module on each kernel this processor runs,
// the shipped module file's _icv_iconv and _icv_iconvstr, the module
// through libicv, glibc iconv, the module through glibc iconv and the gconv
// bridge when it is built, ICU, a naive loop, and memcpy. The first entry
// is the module itself.
std::vector<peer> available_peers();

// Points glibc's iconv at the bridge's gconv-modules when it is built;
// must run before any iconv_open. Returns whether the bridge is there.
bool use_gconv_bridge();

// The entry points of the shipped module file, loaded once with dlopen;
// null members when it cannot be loaded.
struct shipped_module {
    void *(*open)();
    void (*close)(void *);
    size_t (*iconv)(void *, char **, size_t *, char **, size_t *);
    size_t (*iconvstr)(char *, size_t *, char *, size_t *, int);
};
const shipped_module &shipped();

}  // namespace icv_bench
