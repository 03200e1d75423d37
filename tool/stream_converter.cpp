// stream_converter.cpp - the read / convert / carry loop of icvconv.
// The source is UCS-4: the converter is handed whole 4-byte characters
// until the end of the input, so an incomplete character at a buffer edge
// is carried to the next read, and only a real end of input can be
// incomplete. With escape restore on, a trailing piece that could begin a
// 6-character escape (in either byte order) also waits for more input.
// Each call has output room for the most its input can give, so none stops
// short and every call's count of substitutions is returned.

#include "stream_converter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "failure.h"
#include "output_sink.h"
#include "progress_meter.h"

namespace icvconv {
namespace {

constexpr size_t kUnit = 4;         // bytes of one UCS-4 character
constexpr size_t kEscapeUnits = 6;  // "IL--" or "NI--" and two hex digits
constexpr size_t kCarryRoom = kUnit * kEscapeUnits;  // most ever held back
constexpr size_t kMostOutputPerUnit = 4 * 6;  // an illegal character as four IL--XX escapes
constexpr unsigned char kMarkLittleEndian[kUnit] = {0xFF, 0xFE, 0x00, 0x00};
constexpr const char *kEscapePrefixes[] = {"IL--", "NI--"};

uint32_t load_unit(const unsigned char *p, bool little_endian) {
    if (little_endian)
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool is_hex_digit(uint32_t v) {
    return (v >= '0' && v <= '9') || (v >= 'A' && v <= 'F') || (v >= 'a' && v <= 'f');
}

// True when the `count` characters at `p` are the start of an escape.
bool opens_escape(const unsigned char *p, size_t count, bool little_endian, const char *prefix) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = load_unit(p + kUnit * i, little_endian);
        const bool fits = i < 4 ? v == uint32_t(prefix[i]) : is_hex_digit(v);
        if (!fits) return false;
    }
    return true;
}

bool opens_any_escape(const unsigned char *p, size_t count) {
    for (const char *prefix : kEscapePrefixes)
        for (bool little : {false, true})
            if (opens_escape(p, count, little, prefix)) return true;
    return false;
}

size_t read_some(int fd, char *into, size_t size, const char *name) {
    for (;;) {
        const ssize_t n = read(fd, into, size);
        if (n >= 0) return size_t(n);
        if (errno != EINTR) throw input_failure(system_failure(std::string(name) + ": read error", errno));
    }
}

// The most `bytes` of input can give, an incomplete character at the end included.
size_t most_output(size_t bytes) { return (bytes + kUnit - 1) / kUnit * kMostOutputPerUnit; }

}  // namespace

stream_converter::stream_converter(icv_t cd, size_t buffer_size, bool restores_escapes)
    : cd_(cd), read_size_(buffer_size), restores_escapes_(restores_escapes),
      buffer_(buffer_size + kCarryRoom) {}

size_t stream_converter::output_room(size_t buffer_size) { return most_output(buffer_size + kCarryRoom); }

// How many of the `held` bytes may go to the converter before the end of
// the input: whole characters, less a tail that could begin an escape.
size_t stream_converter::ready_length(size_t held) const {
    const size_t whole = held - held % kUnit;
    if (!restores_escapes_) return whole;
    const auto *bytes = reinterpret_cast<const unsigned char *>(buffer_.data());
    for (size_t count = kEscapeUnits - 1; count > 0; --count) {
        const size_t tail = kUnit * count;
        if (whole >= tail && opens_any_escape(bytes + whole - tail, count)) return whole - tail;
    }
    return whole;
}

stream_result stream_converter::convert(int fd, const char *name, output_sink &out,
                                        progress_meter &meter) {
    icv_iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // a new stream: the mark is examined again
    stream_result result;
    uint64_t consumed = 0;  // bytes of this input before buffer_[0]
    size_t held = 0;        // bytes in buffer_ not yet converted
    bool little_endian = false;
    bool at_end = false;
    char *const base = buffer_.data();

    while (!at_end || held > 0) {
        if (!at_end) {
            const size_t n = read_some(fd, base + held, read_size_, name);
            at_end = n == 0;
            held += n;
            meter.advance(n);
        }
        if (consumed == 0 && held >= kUnit)
            little_endian = memcmp(base, kMarkLittleEndian, kUnit) == 0;
        char *in = base;
        size_t left = at_end ? held : ready_length(held);
        if (out.room_size() < most_output(left)) out.flush();  // then no call stops short
        char *const start = out.room();
        char *o = start;
        size_t room = out.room_size();
        const size_t r = left == 0 ? 0 : icv_iconv(cd_, &in, &left, &o, &room);
        out.advance(size_t(o - start));
        if (r != size_t(-1)) {
            result.substitutions += r;
        } else if (errno == EILSEQ) {
            result.outcome = stream_result::illegal;
            result.offset = consumed + uint64_t(in - base);
            result.value = load_unit(reinterpret_cast<unsigned char *>(in), little_endian);
            return result;
        } else if (errno == EINVAL && at_end) {
            result.outcome = stream_result::incomplete;
            result.offset = consumed + uint64_t(in - base);
            return result;
        } else if (errno != EINVAL) {  // EINVAL before the end: carried to the next read
            throw system_failure(std::string(name) + ": conversion failed", errno);
        }
        const size_t used = size_t(in - base);
        memmove(base, in, held - used);
        held -= used;
        consumed += used;
        if ((at_end && held > 0) || held > kCarryRoom)  // the converter stopped short
            throw system_failure(std::string(name) + ": conversion stopped", EIO);
    }
    return result;
}

}  // namespace icvconv
