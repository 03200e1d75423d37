// peers.cpp - each converter of the benchmark, opened once per converter
// object; a stream is reset before a whole buffer, as a streaming caller
// would, and left as it stands between calls. The module is the one the
// program links, whichever direction that is.

#include "peers.h"

#include <dlfcn.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unicode/ucnv.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "icv/icv.h"
#include "icv/icv_module.h"

namespace icv_bench {
namespace {

// A stream on a descriptor with an iconv-style call: a call with null
// cursors starts a new stream, and a call that fails or leaves input over
// counts as refused. Serves the module, libicv and glibc iconv alike.
template <class Handle>
class descriptor_converter : public converter {
public:
    using iconv_fn = size_t (*)(Handle, char **, size_t *, char **, size_t *);
    using close_fn = void (*)(Handle);
    descriptor_converter(Handle h, iconv_fn iconv, close_fn close)
        : handle_(h), iconv_(iconv), close_(close) {}
    ~descriptor_converter() override { close_(handle_); }
    void reset() override { iconv_(handle_, nullptr, nullptr, nullptr, nullptr); }
    size_t call(const unsigned char *in, size_t length, unsigned char *out, size_t room) override {
        char *ip = const_cast<char *>(reinterpret_cast<const char *>(in));
        char *op = reinterpret_cast<char *>(out);
        size_t left = length, out_left = room;
        if (iconv_(handle_, &ip, &left, &op, &out_left) == kFailed || left != 0) return kFailed;
        return room - out_left;
    }

private:
    Handle handle_;
    iconv_fn iconv_;
    close_fn close_;
};

// Wraps an opened descriptor, or gives nullptr when the open failed.
template <class Handle>
std::unique_ptr<converter> on_descriptor(Handle h, typename descriptor_converter<Handle>::iconv_fn iconv,
                                         typename descriptor_converter<Handle>::close_fn close) {
    if (h == reinterpret_cast<Handle>(-1) || !iconv) return nullptr;
    return std::make_unique<descriptor_converter<Handle>>(h, iconv, close);
}

// Every call a string of its own through the one-shot entry point.
class oneshot_converter : public converter {
public:
    explicit oneshot_converter(size_t (*iconvstr)(char *, size_t *, char *, size_t *, int))
        : iconvstr_(iconvstr) {}
    size_t call(const unsigned char *in, size_t length, unsigned char *out, size_t room) override {
        size_t in_len = length, out_len = room;
        if (iconvstr_(const_cast<char *>(reinterpret_cast<const char *>(in)), &in_len,
                      reinterpret_cast<char *>(out), &out_len, 0) == kFailed ||
            in_len != 0)
            return kFailed;
        return room - out_len;
    }

private:
    size_t (*iconvstr_)(char *, size_t *, char *, size_t *, int);
};

class icu_converter : public converter {
public:
    icu_converter(const char *from, const char *to) {
        UErrorCode e = U_ZERO_ERROR;
        from_ = ucnv_open(from, &e);
        to_ = ucnv_open(to, &e);
        ok_ = U_SUCCESS(e);
        if (ok_) {  // refuse rather than substitute, like the others
            ucnv_setToUCallBack(from_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
            ucnv_setFromUCallBack(to_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
        }
    }
    ~icu_converter() override {
        if (from_) ucnv_close(from_);
        if (to_) ucnv_close(to_);
    }
    bool ok() const { return ok_; }
    // One string a call: ICU resets both converters at its start and
    // flushes them at its end.
    size_t call(const unsigned char *in, size_t length, unsigned char *out, size_t room) override {
        UErrorCode e = U_ZERO_ERROR;
        const char *ip = reinterpret_cast<const char *>(in);
        char *op = reinterpret_cast<char *>(out);
        UChar *pivot_source = pivot_, *pivot_target = pivot_;
        ucnv_convertEx(to_, from_, &op, op + room, &ip, ip + length, pivot_, &pivot_source,
                       &pivot_target, pivot_ + kPivot, true, true, &e);
        if (U_FAILURE(e)) return kFailed;
        return size_t(op - reinterpret_cast<char *>(out));
    }

private:
    static constexpr size_t kPivot = 1024;
    UConverter *from_ = nullptr, *to_ = nullptr;
    bool ok_ = false;
    UChar pivot_[kPivot];
};

// What a developer writes first: one character at a time, lengths by
// comparison, the full 31-bit range, no mark handling.
class naive_encoder : public converter {
public:
    size_t call(const unsigned char *in, size_t length, unsigned char *out, size_t room) override {
        size_t o = 0;
        for (size_t i = 0; i + 4 <= length; i += 4) {
            const uint32_t c = uint32_t(in[i]) << 24 | uint32_t(in[i + 1]) << 16 |
                               uint32_t(in[i + 2]) << 8 | in[i + 3];
            if (c > 0x7FFFFFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) return kFailed;
            int n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : c < 0x200000 ? 4 : c < 0x4000000 ? 5 : 6;
            if (room - o < size_t(n)) return kFailed;
            if (n == 1) {
                out[o++] = static_cast<unsigned char>(c);
                continue;
            }
            static const unsigned char lead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
            for (int k = n - 1; k > 0; --k) out[o + size_t(k)] = static_cast<unsigned char>(0x80 | ((c >> (6 * (n - 1 - k))) & 0x3F));
            out[o] = static_cast<unsigned char>(lead[n] | (c >> (6 * (n - 1))));
            o += size_t(n);
        }
        return o;
    }
};

// A plain decoder: one sequence at a time, shortest form and the legal
// range checked, no tables, no vectors.
class naive_decoder : public converter {
public:
    size_t call(const unsigned char *in, size_t length, unsigned char *out, size_t room) override {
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
            for (int shift = 24, k = 0; shift >= 0; shift -= 8, ++k) out[o + size_t(k)] = static_cast<unsigned char>(c >> shift);
            o += 4;
            i += size_t(n);
        }
        return o;
    }
};

class memcpy_converter : public converter {
public:
    size_t call(const unsigned char *in, size_t length, unsigned char *out, size_t room) override {
        if (room < length) return kFailed;
        memcpy(out, in, length);
        return length;
    }
};

std::unique_ptr<converter> make_icu(const char *from, const char *to) {
    auto c = std::make_unique<icu_converter>(from, to);
    if (!c->ok()) return nullptr;
    return c;
}

std::unique_ptr<converter> make_iconv(const char *tocode, const char *fromcode) {
    return on_descriptor<iconv_t>(iconv_open(tocode, fromcode), iconv, [](iconv_t cd) { iconv_close(cd); });
}

std::unique_ptr<converter> make_host(const char *tocode, const char *fromcode) {
    return on_descriptor<icv_t>(icv_open(tocode, fromcode), icv_iconv, [](icv_t cd) { icv_close(cd); });
}

// The module linked into this program, with the kernel the loader chose
// (the exported entry point) or a forced one.
std::unique_ptr<converter> make_module(iconv_entry entry) {
    return on_descriptor<void *>(_icv_open(), entry, _icv_close);
}

// The entry points of the shipped module file, loaded once with dlopen;
// null members when it cannot be loaded.
struct shipped_module {
    void *(*open)();
    void (*close)(void *);
    size_t (*iconv)(void *, char **, size_t *, char **, size_t *);
    size_t (*iconvstr)(char *, size_t *, char *, size_t *, int);
};

template <class Entry>
Entry entry_point(void *so, const char *name) {
    return reinterpret_cast<Entry>(dlsym(so, name));
}

shipped_module load_shipped(const char *file) {
    void *so = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!so) return {};
    shipped_module m{entry_point<decltype(m.open)>(so, "_icv_open"),
                     entry_point<decltype(m.close)>(so, "_icv_close"),
                     entry_point<decltype(m.iconv)>(so, "_icv_iconv"),
                     entry_point<decltype(m.iconvstr)>(so, "_icv_iconvstr")};
    if (!m.open || !m.close || !m.iconv || !m.iconvstr) return {};
    return m;
}

bool gconv_bridge_present = false;

}  // namespace

std::unique_ptr<converter> naive_ucs4_to_utf8() { return std::make_unique<naive_encoder>(); }
std::unique_ptr<converter> naive_utf8_to_ucs4() { return std::make_unique<naive_decoder>(); }

bool use_build_folders() {
    setenv("ICV_MODULE_PATH", ICV_MODULE_DIR, 1);
    struct stat st;
    if (stat(ICV_GCONV_DIR "/gconv-modules", &st) != 0) return false;
    setenv("GCONV_PATH", ICV_GCONV_DIR, 1);
    gconv_bridge_present = true;
    return true;
}

std::vector<peer> available_peers(const peer_recipe &r) {
    constexpr unsigned kBoth = kBufferTables | kCallTables;
    const auto m = std::make_shared<const shipped_module>(load_shipped(r.module_file));
    std::vector<peer> peers = {{"icv", true, false, kBufferTables, [] { return make_module(_icv_iconv); }}};
    for (const named_kernel &k : r.kernels)
        peers.push_back({"icv[" + k.name + "]", true, false, kBufferTables, [k] { return make_module(k.iconv); }});
    peers.push_back({"_icv_iconv", true, false, kCallTables, [m]() -> std::unique_ptr<converter> {
                         return m->iconv ? on_descriptor<void *>(m->open(), m->iconv, m->close) : nullptr;
                     }});
    peers.push_back({"_icv_iconvstr", true, false, kCallTables, [m]() -> std::unique_ptr<converter> {
                         return m->iconvstr ? std::make_unique<oneshot_converter>(m->iconvstr) : nullptr;
                     }});
    peers.push_back({"libicv", true, false, kBoth, [r] { return make_host(r.icv_tocode, r.icv_fromcode); }});
    peers.push_back({"glibc iconv", false, false, kBoth, [r] { return make_iconv(r.iconv_tocode, r.iconv_fromcode); }});
    if (gconv_bridge_present)
        peers.push_back({"glibc iconv via bridge", true, false, kBoth,
                         [r] { return make_iconv(r.bridge_tocode, r.bridge_fromcode); }});
    peers.push_back({"ICU", false, false, kBoth, [r] { return make_icu(r.icu_from, r.icu_to); }});
    peers.push_back({"naive loop", false, false, kBoth, r.naive});
    peers.push_back({"memcpy", false, true, kBufferTables, [] { return std::make_unique<memcpy_converter>(); }});
    for (auto it = peers.begin(); it != peers.end();) {
        if (!it->make()) it = peers.erase(it);
        else ++it;
    }
    return peers;
}

}  // namespace icv_bench
