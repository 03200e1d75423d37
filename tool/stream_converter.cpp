// stream_converter.cpp - the read / convert / carry loop of icvconv.
// The converter is handed, until the end of the input, only what the host
// library says is ready: whole characters of the source, less a tail that
// could begin an escape the flag word restores. So a piece at a buffer
// edge is carried to the next read, and only a real end of input can be
// incomplete; with U+FFFD on, the last bytes then go again in a call told
// that they end the stream. Each call has output room for the most its
// input can give, so none stops short and every call's count of
// substitutions is returned.

#include "stream_converter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "failure.h"
#include "output_sink.h"
#include "progress_meter.h"

namespace icvconv {
namespace {

// The most ever carried to the next read, with room to spare: the start of
// an escape (five characters) and a partial character. A converter that
// leaves more is not making progress.
constexpr size_t kCarryRoom = 64;

size_t read_some(int fd, char *into, size_t size, const char *name) {
    for (;;) {
        const ssize_t n = read(fd, into, size);
        if (n >= 0) return size_t(n);
        if (errno != EINTR) throw input_failure(system_failure(std::string(name) + ": read error", errno));
    }
}

}  // namespace

stream_converter::stream_converter(icv_t cd, size_t buffer_size)
    : cd_(cd), read_size_(buffer_size), buffer_(buffer_size + kCarryRoom) {}

size_t stream_converter::output_room() const { return icv_output_bound(cd_, buffer_.size()); }

// Whether the flag word gives illegal input a treatment other than failing:
// then a character cut short by the end of the stream gets that treatment
// too where the module can tell it is the end (escaped under --illegal=hex,
// so that the bytes come back whole; replaced; dropped).
bool stream_converter::treats_illegal() const {
    int flags = 0;
    return icv_ctl(cd_, ICV_CTL_GET_FLAGS, &flags) == 0 &&
           (flags & (ICV_SUBST_INVALID | ICV_ILLEGAL_HEX | ICV_ILLEGAL_DROP));
}

// The stream's last bytes, in a call told that nothing follows them, so
// that a character they cut short is treated like an illegal one.
size_t stream_converter::convert_as_whole(char **in, size_t *left, char **out, size_t *room) {
    int flags = 0;
    icv_ctl(cd_, ICV_CTL_GET_FLAGS, &flags);
    int whole = flags | ICV_WHOLE_INPUT;
    icv_ctl(cd_, ICV_CTL_SET_FLAGS, &whole);
    const size_t r = icv_iconv(cd_, in, left, out, room);
    const int error = errno;
    icv_ctl(cd_, ICV_CTL_SET_FLAGS, &flags);
    errno = error;
    return r;
}

stream_result stream_converter::convert(int fd, const char *name, output_sink &out,
                                        progress_meter &meter) {
    icv_iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // a new stream: the mark is examined again
    stream_result result;
    uint64_t consumed = 0;  // bytes of this input before buffer_[0]
    size_t held = 0;        // bytes in buffer_ not yet converted
    bool at_end = false;
    char *const base = buffer_.data();

    while (!at_end || held > 0) {
        if (!at_end) {
            const size_t n = read_some(fd, base + held, read_size_, name);
            at_end = n == 0;
            held += n;
            meter.advance(n);
        }
        char *in = base;
        size_t left = at_end ? held : icv_ready_length(cd_, base, held);
        if (out.room_size() < icv_output_bound(cd_, left)) out.flush();  // then no call stops short
        char *const start = out.room();
        char *o = start;
        size_t room = out.room_size();
        size_t r = left == 0 ? 0 : icv_iconv(cd_, &in, &left, &o, &room);
        if (r == size_t(-1) && errno == EINVAL && at_end && treats_illegal())
            r = convert_as_whole(&in, &left, &o, &room);
        out.advance(size_t(o - start));
        if (r != size_t(-1)) {
            result.substitutions += r;
        } else if (errno == EILSEQ || (errno == EINVAL && at_end)) {
            result.outcome = errno == EILSEQ ? stream_result::illegal : stream_result::incomplete;
            // The bytes shown start at the failure and do not depend on
            // where a read happened to end.
            const size_t used = size_t(in - base);
            memmove(base, in, held - used);
            held -= used;
            while (!at_end && held < sizeof result.at) {
                const size_t n = read_some(fd, base + held, buffer_.size() - held, name);
                at_end = n == 0;
                held += n;
                meter.advance(n);
            }
            result.offset = consumed + used;
            result.at_count = unsigned(std::min(sizeof result.at, held));
            memcpy(result.at, base, result.at_count);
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
