// system_iconv.h - test helpers for the bridge seen through the C library's
// iconv(3): a descriptor that closes itself, the module's own one-call
// output as the reference, and the framework's own conversion from UTF-8
// to reach the reference of a chained target.
#pragma once

#include <iconv.h>

#include <string>

#include "bytes.h"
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

}  // namespace icv_test
