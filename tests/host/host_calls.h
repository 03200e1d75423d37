// host_calls.h - the calls the host tests make again and again: a whole
// conversion through an open descriptor, and open-convert-close of the
// sample, each reduced to a string that shows which module ran.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "bytes.h"
#include "icv/icv.h"

namespace icv_test {

const icv_t kFailed = reinterpret_cast<icv_t>(-1);
const bytes kSample = be({0x41, 0x20AC});      // "A€"
const bytes kSampleUtf8 = hex("41 E2 82 AC");  // from the real module
// The stand-in module copies its input, so its output is kSample itself.

inline std::string as_string(const bytes &b) { return std::string(b.begin(), b.end()); }

const std::string kReal = as_string(kSampleUtf8);
const std::string kDecoy = as_string(kSample);
const std::string kRefused = "open errno " + std::to_string(EINVAL);

// Runs one whole conversion; the result is the output, or "errno N".
inline std::string convert(icv_t cd, bytes input) {
    char out[64];
    char *in = reinterpret_cast<char *>(input.data());
    size_t inleft = input.size();
    char *o = out;
    size_t room = sizeof out;
    if (icv_iconv(cd, &in, &inleft, &o, &room) == size_t(-1))
        return "errno " + std::to_string(errno);
    return std::string(out, o);
}

// Opens, converts kSample, closes: the output or "open errno N".
inline std::string open_and_convert(const char *to, const char *from) {
    errno = 0;
    icv_t cd = icv_open(to, from);
    if (cd == kFailed) return "open errno " + std::to_string(errno);
    const std::string out = convert(cd, kSample);
    EXPECT_EQ(icv_close(cd), 0);
    return out;
}

inline void set_module_path(const std::string &value) {
    setenv("ICV_MODULE_PATH", value.c_str(), 1);
}

// Every test starts and ends with ICV_MODULE_PATH unset.
class Host : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("ICV_MODULE_PATH"); }
    void TearDown() override { unsetenv("ICV_MODULE_PATH"); }
};

}  // namespace icv_test
