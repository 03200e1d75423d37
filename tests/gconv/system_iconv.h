// system_iconv.h - test helpers for the bridge seen through the C library's
// iconv(3): a descriptor that closes itself, the module's own one-call
// output as the reference, and the framework's own conversion from UTF-8
// to reach the reference of a chained target; which chains the C library
// at hand can run; and a stream fed through a descriptor in small pieces.
#pragma once

#include <iconv.h>

#include <algorithm>
#include <set>
#include <string>

#include "bytes.h"
#include "conversion_call.h"
#include "emulator.h"
#include "icv/icv_module.h"

namespace icv_test {

constexpr const char *kBridgeCharset = "UCS-4-ICV";

class descriptor {
public:
    descriptor(const std::string &to, const std::string &from = kBridgeCharset)
        : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~descriptor() {
        if (ok()) iconv_close(cd_);
    }
    descriptor(const descriptor &) = delete;
    descriptor &operator=(const descriptor &) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// The conversions a test needs that the C library here lacks. In a native
// build there are none: every one is tried, and a missing converter fails.
// Under an emulator the C library of the cross sysroot has only its
// built-in converters (UTF-8, UCS-4 and a few more; none of its gconv
// modules), so a case that needs UTF-16LE, UTF-32BE or ISO-8859-1 is left
// out, and the test then reports itself skipped with ICV_SKIP_FOR_GAPS.
class chain_gaps {
public:
    // Whether a conversion from `from` to `to` (a // suffix allowed) can run.
    bool runs(const std::string &to, const std::string &from = "UTF-8") {
        if (!under_emulator()) return true;
        const std::string base = to.substr(0, to.find("//"));
        const iconv_t cd = iconv_open(base.c_str(), from.c_str());
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            iconv_close(cd);
            return true;
        }
        missing_.insert(from + " to " + base);
        return false;
    }
    bool any() const { return !missing_.empty(); }
    std::string names() const {
        std::string all;
        for (const std::string &m : missing_) all += (all.empty() ? "" : ", ") + m;
        return all;
    }

private:
    std::set<std::string> missing_;
};

#define ICV_SKIP_FOR_GAPS(gaps)                                                          \
    do {                                                                                 \
        if ((gaps).any())                                                                \
            GTEST_SKIP() << "left out, the C library under the emulator cannot convert " \
                         << (gaps).names() << " (the cross sysroot has none of its "     \
                         << "gconv modules)";                                            \
    } while (0)

// The module's UTF-8 for a whole stream, in one call with ample room.
inline bytes module_utf8(const bytes &input) {
    void *h = _icv_open();
    bytes out(input.size() * 2 + 16);
    char *in = const_cast<char *>(reinterpret_cast<const char *>(input.data()));
    char *op = reinterpret_cast<char *>(out.data());
    size_t in_left = input.size(), room = out.size();
    _icv_iconv(h, &in, &in_left, &op, &room);
    _icv_close(h);
    out.resize(out.size() - room);
    return out;
}

// UTF-8 converted by the framework's own steps to `target`, in one call.
inline bytes framework_from_utf8(const bytes &utf8, const std::string &target) {
    descriptor cd(target, "UTF-8");
    bytes out(utf8.size() * 4 + 16);
    char *in = const_cast<char *>(reinterpret_cast<const char *>(utf8.data()));
    char *op = reinterpret_cast<char *>(out.data());
    size_t in_left = utf8.size(), room = out.size();
    iconv(cd.get(), &in, &in_left, &op, &room);
    out.resize(out.size() - room);
    return out;
}

// What the bridge must give for a stream converted to `target`.
inline bytes expected_output(const bytes &input, const std::string &target) {
    const bytes utf8 = module_utf8(input);
    return target == "UTF-8" ? utf8 : framework_from_utf8(utf8, target);
}

// Feeds `input` in pieces of `chunk` bytes and gives each call `room` bytes
// of output, as a program reading and writing small blocks would. A call
// that fails with E2BIG having written nothing is given twice the room, so
// characters longer than the room still get through; each call must leave
// the bytes past its output cursor alone.
inline bytes convert_in_pieces(iconv_t cd, const bytes &input, size_t chunk, size_t room) {
    bytes out, pending;
    size_t fed = 0;
    while (fed < input.size()) {
        const size_t n = std::min(chunk, input.size() - fed);
        pending.insert(pending.end(), input.begin() + long(fed), input.begin() + long(fed + n));
        fed += n;
        size_t call_room = room;
        for (;;) {
            const call_outcome o = convert_once(cd, pending, call_room, iconv);
            EXPECT_TRUE(o.counts_agree);
            EXPECT_TRUE(o.tail_untouched);
            out.insert(out.end(), o.written.begin(), o.written.end());
            pending.erase(pending.begin(), pending.begin() + long(o.consumed));
            if (o.result != kFail) break;
            if (o.error == EINVAL) {
                EXPECT_LT(pending.size(), 6u);  // five bytes of UTF-8 at the most
                break;
            }
            if (o.error != E2BIG) {
                ADD_FAILURE() << "errno " << o.error << " with " << pending.size() << " bytes left";
                return out;
            }
            call_room = o.written.empty() ? call_room * 2 : room;
        }
    }
    EXPECT_TRUE(pending.empty()) << pending.size() << " bytes never converted";
    return out;
}

}  // namespace icv_test
