// icv.hpp - C++ interface to the host library: icv::converter owns one
// open conversion. Whole buffers go through convert(std::string_view);
// streams go through convert(span in, span out), which keeps the stream's
// state between calls, and end with finish(span in, span out); reset()
// abandons a stream. Failures throw icv::conversion_error.
#ifndef ICV_ICV_HPP
#define ICV_ICV_HPP

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "icv/icv.h"

#if __cplusplus >= 202002L && __has_include(<span>)
#include <span>
#endif

namespace icv {

#if defined(__cpp_lib_span)
template <class T>
using span = std::span<T>;
#else
// The part of std::span that this header uses, for C++17.
template <class T>
class span {
public:
    constexpr span() noexcept = default;
    constexpr span(T *data, std::size_t size) noexcept : data_(data), size_(size) {}
    template <std::size_t N>
    constexpr span(T (&array)[N]) noexcept : data_(array), size_(N) {}
    template <class Container, class = decltype(std::declval<Container &>().data())>
    constexpr span(Container &c) noexcept : data_(c.data()), size_(c.size()) {}
    constexpr T *data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }
    constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr T *begin() const noexcept { return data_; }
    constexpr T *end() const noexcept { return data_ + size_; }
    constexpr span first(std::size_t n) const noexcept { return {data_, n}; }
    constexpr span subspan(std::size_t offset) const noexcept { return {data_ + offset, size_ - offset}; }

private:
    T *data_ = nullptr;
    std::size_t size_ = 0;
};
#endif

// A failed open or conversion: code() holds the errno value (EINVAL for
// an unsupported pair or incomplete input, EILSEQ for an illegal
// character); offset() is the byte offset of the failing character from
// the start of the stream (0 for a failed open).
class conversion_error : public std::system_error {
public:
    conversion_error(int error, std::size_t offset, const char *what)
        : std::system_error(error, std::generic_category(), what), offset_(offset) {}
    int error() const noexcept { return code().value(); }
    std::size_t offset() const noexcept { return offset_; }

private:
    std::size_t offset_;
};

// What one streaming call did: `rest` is the unconsumed input, `written`
// the output produced, `substitutions` the U+FFFD written. A non-empty
// rest means the output room ran out (`output_full`) or, from convert(), a
// partial character, or the start of an escape the flags restore, waits
// for the bytes that complete it.
struct step {
    span<const char> rest;
    span<char> written;
    std::size_t substitutions = 0;
    bool output_full = false;
};

// Move-only owner of one open conversion. Not for use by two threads at
// once; different converters are independent.
class converter {
public:
    converter(const char *tocode, const char *fromcode, int flags = 0)
        : cd_(icv_open_attr(tocode, fromcode, flags)) {
        if (cd_ == failed()) throw conversion_error(errno, 0, "icv_open_attr");
    }
    converter(converter &&other) noexcept : cd_(std::exchange(other.cd_, failed())),
                                            offset_(other.offset_) {}
    converter &operator=(converter &&other) noexcept {
        if (this != &other) {
            close();
            cd_ = std::exchange(other.cd_, failed());
            offset_ = other.offset_;
        }
        return *this;
    }
    converter(const converter &) = delete;
    converter &operator=(const converter &) = delete;
    ~converter() { close(); }

    // Converts a whole buffer as a stream of its own; a partial character at
    // its end is U+FFFD under ICV_SUBST_INVALID and otherwise an error.
    std::string convert(std::string_view input) {
        reset();
        std::string output;
        output.resize(input.size() + 16);
        span<const char> rest(input.data(), input.size());
        std::size_t used = 0;
        for (;;) {
            const step s = finish(rest, span<char>(&output[used], output.size() - used));
            used += s.written.size();
            rest = s.rest;
            if (rest.empty()) break;
            output.resize(output.size() * 2);
        }
        output.resize(used);
        return output;
    }

    // Converts as much of `in` as fits into `out`, carrying the stream on
    // from the previous call. A partial character at the end of `in` is
    // left in `rest` whatever the flags, and so is a tail that could begin
    // an escape the flags restore (icv_ready_length), for the caller to
    // pass again with the bytes that complete it; an empty `in` does
    // nothing. Throws for an illegal character.
    step convert(span<const char> in, span<char> out) {
        return convert_first(in, ready_length(in), out);
    }

    // The stream's last input: as convert(), but a partial character at the
    // end of `in` ends the stream, as U+FFFD under ICV_SUBST_INVALID and
    // otherwise as an error (EINVAL). Once all of `in` is converted the
    // stream is over, and the next call starts a new one.
    step finish(span<const char> in, span<char> out) {
        step s = convert_first(in, in.size(), out);
        if (!s.rest.empty() && !s.output_full && (flags() & ICV_SUBST_INVALID))
            s = convert_as_whole(s, out);
        if (s.rest.empty()) {
            reset();
        } else if (!s.output_full) {
            throw conversion_error(EINVAL, offset_, "incomplete character");
        }
        return s;
    }

    // Starts a new stream: the byte-order mark is examined again.
    void reset() noexcept {
        icv_iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        offset_ = 0;
    }

    // The flag word, through icv_ctl.
    int flags() const {
        int value = 0;
        if (icv_ctl(cd_, ICV_CTL_GET_FLAGS, &value) != 0) throw conversion_error(errno, 0, "icv_ctl");
        return value;
    }
    void set_flags(int value) {
        if (icv_ctl(cd_, ICV_CTL_SET_FLAGS, &value) != 0) throw conversion_error(errno, 0, "icv_ctl");
    }

    icv_t native_handle() const noexcept { return cd_; }

private:
    icv_t cd_;
    std::size_t offset_ = 0;  // bytes of the current stream consumed so far

    // How much of `in` may go to the module before the end of the input.
    std::size_t ready_length(span<const char> in) const {
        if (in.empty()) return 0;
        const std::size_t ready = icv_ready_length(cd_, in.data(), in.size());
        if (ready == static_cast<std::size_t>(-1))
            throw conversion_error(errno, offset_, "icv_ready_length");
        return ready;
    }

    // Converts the first `length` bytes of `in`; nothing at all when there
    // are none, so that an empty span never reaches icv_iconv as a null
    // pointer, which would reset the stream.
    step convert_first(span<const char> in, std::size_t length, span<char> out) {
        if (length == 0) return step{in, out.first(0), 0, false};
        char *inp = const_cast<char *>(in.data());
        std::size_t inleft = length;
        char *outp = out.data();
        std::size_t outleft = out.size();
        const std::size_t r = icv_iconv(cd_, &inp, &inleft, &outp, &outleft);
        const int error = errno;
        const std::size_t consumed = length - inleft;
        offset_ += consumed;
        step s{in.subspan(consumed), out.first(out.size() - outleft), 0, false};
        if (r != static_cast<std::size_t>(-1)) {
            s.substitutions = r;
            return s;
        }
        s.output_full = error == E2BIG;
        if (error == E2BIG || error == EINVAL) return s;
        throw conversion_error(error, offset_, "icv_iconv");
    }

    // After `s` left a partial character: the rest again in a call told that
    // it ends the stream (ICV_WHOLE_INPUT), which replaces that character.
    step convert_as_whole(const step &s, span<char> out) {
        const int old_flags = flags();
        set_flags(old_flags | ICV_WHOLE_INPUT);
        step last = convert_first(s.rest, s.rest.size(), out.subspan(s.written.size()));
        set_flags(old_flags);
        last.written = out.first(s.written.size() + last.written.size());
        last.substitutions += s.substitutions;
        return last;
    }

    static icv_t failed() noexcept { return reinterpret_cast<icv_t>(-1); }
    void close() noexcept {
        if (cd_ != failed()) icv_close(std::exchange(cd_, failed()));
    }
};

}  // namespace icv

#endif  // ICV_ICV_HPP
