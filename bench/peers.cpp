// peers.cpp - each converter of the benchmark, opened once per converter
// object and reset before every conversion, as a streaming caller would.

#include "peers.h"

#include <iconv.h>
#include <sys/stat.h>
#include <unicode/ucnv.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "icv/icv.h"
#include "icv/icv_module.h"
#include "kernels/bulk.h"
#include "kernels/catalog.h"
#include "ucs_to_utf8.h"

namespace icv_bench {
namespace {

class module_converter : public converter {
public:
    explicit module_converter(icv::bulk_fn kernel) : kernel_(kernel), handle_(_icv_open()) {}
    ~module_converter() override { _icv_close(handle_); }
    size_t convert(const unsigned char *in, size_t length, unsigned char *out, size_t room) override {
        char *ip = const_cast<char *>(reinterpret_cast<const char *>(in));
        char *op = reinterpret_cast<char *>(out);
        size_t left = length, out_left = room;
        if (kernel_) {
            icv::iconv_with_kernel(kernel_, handle_, nullptr, nullptr, nullptr, nullptr);
            if (icv::iconv_with_kernel(kernel_, handle_, &ip, &left, &op, &out_left) != 0) return kFailed;
        } else {
            _icv_iconv(handle_, nullptr, nullptr, nullptr, nullptr);
            if (_icv_iconv(handle_, &ip, &left, &op, &out_left) != 0) return kFailed;
        }
        return room - out_left;
    }

private:
    icv::bulk_fn kernel_;  // nullptr: the exported entry point
    void *handle_;
};

// The module loaded and called by the host library, as applications use it.
class host_converter : public converter {
public:
    host_converter() : cd_(icv_open("UTF-8", "UCS-4BE")) {}
    ~host_converter() override {
        if (ok()) icv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<icv_t>(-1); }
    size_t convert(const unsigned char *in, size_t length, unsigned char *out, size_t room) override {
        char *ip = const_cast<char *>(reinterpret_cast<const char *>(in));
        char *op = reinterpret_cast<char *>(out);
        size_t left = length, out_left = room;
        icv_iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (icv_iconv(cd_, &ip, &left, &op, &out_left) != 0) return kFailed;
        return room - out_left;
    }

private:
    icv_t cd_;
};

class iconv_converter : public converter {
public:
    explicit iconv_converter(const char *from) : cd_(iconv_open("UTF-8", from)) {}
    ~iconv_converter() override {
        if (ok()) iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    size_t convert(const unsigned char *in, size_t length, unsigned char *out, size_t room) override {
        char *ip = const_cast<char *>(reinterpret_cast<const char *>(in));
        char *op = reinterpret_cast<char *>(out);
        size_t left = length, out_left = room;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd_, &ip, &left, &op, &out_left) == size_t(-1) || left != 0) return kFailed;
        return room - out_left;
    }

private:
    iconv_t cd_;
};

class icu_converter : public converter {
public:
    icu_converter() {
        UErrorCode e = U_ZERO_ERROR;
        from_ = ucnv_open("UTF-32BE", &e);
        to_ = ucnv_open("UTF-8", &e);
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
    size_t convert(const unsigned char *in, size_t length, unsigned char *out, size_t room) override {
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
class naive_converter : public converter {
public:
    size_t convert(const unsigned char *in, size_t length, unsigned char *out, size_t room) override {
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

class memcpy_converter : public converter {
public:
    size_t convert(const unsigned char *in, size_t length, unsigned char *out, size_t room) override {
        if (room < length) return kFailed;
        memcpy(out, in, length);
        return length;
    }
};

template <class C>
std::unique_ptr<converter> checked(std::unique_ptr<C> c) {
    if (!c->ok()) return nullptr;
    return c;
}

std::unique_ptr<converter> make_module() { return std::make_unique<module_converter>(nullptr); }
template <size_t k>
std::unique_ptr<converter> make_module_on() {
    return std::make_unique<module_converter>(icv::kKernelCatalog[k].fn);
}
std::unique_ptr<converter> make_host() { return checked(std::make_unique<host_converter>()); }
std::unique_ptr<converter> make_glibc() { return checked(std::make_unique<iconv_converter>("UCS-4BE")); }
std::unique_ptr<converter> make_bridge() { return checked(std::make_unique<iconv_converter>("UCS-4-ICV")); }
std::unique_ptr<converter> make_icu() { return checked(std::make_unique<icu_converter>()); }
std::unique_ptr<converter> make_naive() { return std::make_unique<naive_converter>(); }
std::unique_ptr<converter> make_memcpy() { return std::make_unique<memcpy_converter>(); }

bool gconv_bridge_present = false;

}  // namespace

bool use_gconv_bridge() {
    const std::string dir = ICV_GCONV_DIR;
    struct stat st;
    if (stat((dir + "/gconv-modules").c_str(), &st) != 0) return false;
    setenv("GCONV_PATH", dir.c_str(), 1);
    gconv_bridge_present = true;
    return true;
}

std::vector<peer> available_peers() {
    using maker = std::unique_ptr<converter> (*)();
    static const maker kernel_makers[] = {make_module_on<0>, make_module_on<1>, make_module_on<2>,
                                          make_module_on<3>};
    constexpr size_t kMakers = sizeof kernel_makers / sizeof kernel_makers[0];
    std::vector<peer> peers = {{"icv", true, false, make_module}};
    for (size_t k = 0; k < icv::kKernelCount && k < kMakers; ++k)
        if (icv::kKernelCatalog[k].runs_here())
            peers.push_back({std::string("icv[") + icv::kKernelCatalog[k].name + "]", true, false,
                             kernel_makers[k]});
    peers.push_back({"libicv", true, false, make_host});
    peers.push_back({"glibc iconv", false, false, make_glibc});
    if (gconv_bridge_present) peers.push_back({"glibc iconv via bridge", true, false, make_bridge});
    peers.push_back({"ICU", false, false, make_icu});
    peers.push_back({"naive loop", false, false, make_naive});
    peers.push_back({"memcpy", false, true, make_memcpy});
    for (auto it = peers.begin(); it != peers.end();) {
        if (!it->make()) it = peers.erase(it);
        else ++it;
    }
    return peers;
}

}  // namespace icv_bench
