// The heap traffic of the module, seen from a binary that interposes
// malloc, calloc, realloc and free: open allocates exactly one handle,
// close frees exactly it, and conversion and control calls allocate nothing,
// whatever the flags, input and room.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "bytes.h"
#include "icv/icv_module.h"
#include "stream_gen.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {

// Calls counted while `counting` is set; the tests are single-threaded.
struct heap_calls {
    int malloc = 0, calloc = 0, realloc = 0, free = 0;
    void *last_allocation = nullptr;  // by malloc or calloc, whichever the module uses
    void *last_free = nullptr;
    int allocations() const { return malloc + calloc; }
};
bool counting = false;
heap_calls seen;

heap_calls counted(void (*work)(void *), void *arg) {
    seen = {};
    counting = true;
    work(arg);
    counting = false;
    return seen;
}

}  // namespace

extern "C" void *malloc(size_t n) {
    void *p = __libc_malloc(n);
    if (counting) {
        ++seen.malloc;
        seen.last_allocation = p;
    }
    return p;
}
extern "C" void *calloc(size_t n, size_t size) {
    void *p = __libc_calloc(n, size);
    if (counting) {
        ++seen.calloc;
        seen.last_allocation = p;
    }
    return p;
}
extern "C" void *realloc(void *p, size_t n) {
    if (counting) ++seen.realloc;
    return __libc_realloc(p, n);
}
extern "C" void free(void *p) {
    if (counting) {
        ++seen.free;
        seen.last_free = p;
    }
    __libc_free(p);
}

namespace {

using namespace icv_test;

struct open_call {
    int flags;
    void *handle;
};

TEST(Allocation, OpenAllocatesOneHandleAndCloseFreesIt) {
    open_call o{ICV_SUBST_INVALID, nullptr};
    const heap_calls at_open = counted([](void *a) {
        auto *c = static_cast<open_call *>(a);
        c->handle = _icv_open_attr(c->flags, nullptr);
    }, &o);
    EXPECT_EQ(at_open.allocations(), 1);
    EXPECT_EQ(at_open.realloc + at_open.free, 0);
    EXPECT_EQ(at_open.last_allocation, o.handle);

    const heap_calls at_close = counted([](void *h) { _icv_close(h); }, o.handle);
    EXPECT_EQ(at_close.free, 1);
    EXPECT_EQ(at_close.last_free, o.handle);
    EXPECT_EQ(at_close.allocations() + at_close.realloc, 0);
}

struct conversion_work {
    void *handle;
    bytes input;
    std::vector<unsigned char> out;
    size_t room;
};

void convert_and_control(void *arg) {
    auto *w = static_cast<conversion_work *>(arg);
    char *in = reinterpret_cast<char *>(w->input.data());
    char *out = reinterpret_cast<char *>(w->out.data());
    size_t in_left = w->input.size(), room = w->room;
    _icv_iconv(w->handle, &in, &in_left, &out, &room);
    int value = 0;
    _icv_iconvctl(w->handle, ICV_CTL_GET_FLAGS, &value);
    _icv_iconvctl(w->handle, ICV_CTL_SET_FLAGS, &value);
    _icv_iconvctl(w->handle, 99, &value);  // refused
    _icv_iconv(w->handle, nullptr, nullptr, nullptr, nullptr);
}

TEST(Allocation, ConversionAndControlCallsAllocateNothing) {
    for (unsigned seed = 0; seed < 300; ++seed) {
        std::mt19937 rng(seed);
        const generated_stream s = generate_stream(rng, 1 + rng() % 40);
        conversion_work w{_icv_open_attr(s.flags, nullptr), s.data,
                          std::vector<unsigned char>(s.data.size() * 6 + 8),
                          rng() % 2 ? s.data.size() * 6 + 8 : rng() % 20};
        const heap_calls during = counted(convert_and_control, &w);
        EXPECT_EQ(during.allocations() + during.realloc + during.free, 0)
            << "seed " << seed;
        _icv_close(w.handle);
    }
}

TEST(Allocation, OneShotConversionAllocatesNothing) {
    // Short and long strings (a long one's null byte is searched by the
    // library), with and without a null character in them; the long text
    // has no zero byte, so that either module converts all of it.
    bytes long_text;
    for (int i = 0; i < 75; ++i) long_text = long_text + hex("01 01 01 41");
    const bytes inputs[] = {be({0x41, 0xD800, 0x20AC}), long_text, long_text + be({0, 0x41}),
                            be({0x41, 0}) + long_text};
    for (const bytes &input : inputs) {
        conversion_work w{nullptr, input, std::vector<unsigned char>(input.size() * 2),
                          input.size() * 2};
        const heap_calls during = counted([](void *a) {
            auto *c = static_cast<conversion_work *>(a);
            size_t in_len = c->input.size(), out_len = c->room;
            _icv_iconvstr(reinterpret_cast<char *>(c->input.data()), &in_len,
                          reinterpret_cast<char *>(c->out.data()), &out_len, ICV_SUBST_INVALID);
        }, &w);
        EXPECT_EQ(during.allocations(), 0) << input.size() << " bytes";
        EXPECT_EQ(during.free, 0);
        EXPECT_EQ(during.realloc, 0);
    }
}

}  // namespace
