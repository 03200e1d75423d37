// peers.h - the converters the benchmark runs side by side in either
// direction, behind one interface: one conversion call on a stream, and a
// whole buffer as a stream of its own, always into a room that is large
// enough.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace icv_bench {

constexpr size_t kFailed = static_cast<size_t>(-1);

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
    bool is_bound;    // memcpy: output is the input, no identity check
    unsigned tables;
    // A new converter with its own state, or nullptr when unavailable.
    std::function<std::unique_ptr<converter>()> make;
};

using iconv_entry = size_t (*)(void *handle, char **inbuf, size_t *inbytesleft, char **outbuf,
                               size_t *outbytesleft);

struct named_kernel {
    std::string name;
    iconv_entry iconv;  // the linked module's _icv_iconv with this kernel forced
};

// The kernels of a module's catalogue (kernels/catalog.h or
// kernels/decode_catalog.h) that this processor runs.
template <class Info>
std::vector<named_kernel> kernels_here(const Info *catalog, size_t count) {
    std::vector<named_kernel> here;
    for (const Info *k = catalog; k != catalog + count; ++k)
        if (k->runs_here()) here.push_back({k->name, k->iconv});
    return here;
}

// The name of the catalogue's kernel that the loader chose, `best`.
template <class Info, class Kernel>
const char *name_of_kernel(const Info *catalog, size_t count, Kernel best) {
    for (const Info *k = catalog; k != catalog + count; ++k)
        if (k->fn == best) return k->name;
    return "unknown";
}

// What one direction's converters are opened with: the program links one
// module, whose _icv_open, _icv_iconv and _icv_close are this direction's.
struct peer_recipe {
    std::vector<named_kernel> kernels;  // those this processor runs
    const char *module_file;            // the shipped module, loaded with dlopen
    const char *icv_tocode, *icv_fromcode;                // libicv
    const char *iconv_tocode, *iconv_fromcode;            // glibc iconv
    const char *bridge_tocode, *bridge_fromcode;          // glibc iconv through the bridge
    const char *icu_from, *icu_to;                        // ICU's names of the two sides
    std::function<std::unique_ptr<converter>()> naive;    // the naive loop
};

// The module (best kernel), the module on each kernel of the recipe, the
// shipped module file's _icv_iconv and _icv_iconvstr, the module through
// libicv, glibc iconv, the module through glibc iconv and the gconv bridge
// when it is built, ICU, a naive loop, and memcpy; those that open. The
// first entry is the module itself.
std::vector<peer> available_peers(const peer_recipe &recipe);

// Points libicv at the build tree's module folder, and glibc's iconv at the
// bridge's gconv-modules when it is built; must run before any icv_open or
// iconv_open. Returns whether the bridge is there.
bool use_build_folders();

// The naive loops of the two directions: one character at a time.
std::unique_ptr<converter> naive_ucs4_to_utf8();
std::unique_ptr<converter> naive_utf8_to_ucs4();

}  // namespace icv_bench
