// output_sink.cpp - buffered output with checked writes.
// A regular file target is written through a temporary in the same folder,
// given the target's mode (or 0666 less the umask) and renamed over it on
// commit; a signal or a failure removes the temporary and leaves the target
// alone. Descriptors, devices and pipes are never renamed over.

#include "output_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "failure.h"
#include "path_links.h"
#include "quoted_name.h"
#include "signal_cleanup.h"
#include "standard_streams.h"

namespace icvconv {
namespace {

constexpr char kTempPattern[] = ".icvconv-XXXXXX";

mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

output_sink::output_sink(const std::string &path, size_t buffer_size)
    : name_(path.empty() ? "standard output" : quoted(path)), buffer_(buffer_size) {
    if (path.empty())
        write_through(STDOUT_FILENO);
    else
        open_target(path);
}

// Decided by what the path opens once its links are followed, not by its text.
void output_sink::open_target(const std::string &path) {
    const link_end end = follow_links(path);
    if (end.error != 0) throw system_failure(name_, end.error);
    if (end.what == link_end::own_descriptor) return write_through(end.descriptor);
    if (end.what == link_end::other_descriptor) return open_in_place(end.path);
    struct stat st;
    const bool exists = stat(end.path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return open_in_place(end.path);  // a device or pipe
    const int standard = exists ? standard_descriptor_on(st) : -1;
    if (standard >= 0) return write_through(standard);  // the file standard output or error is on
    create_temp(end.path, exists ? st.st_mode & 07777 : new_file_mode());
}

output_sink::~output_sink() {
    abandon();
    if (fd_ > STDERR_FILENO) close(fd_);
}

void output_sink::write_through(int fd) {
    fd_ = writable_descriptor(fd);
    if (fd_ < 0) throw system_failure(name_, EBADF);
}

void output_sink::open_in_place(const std::string &path) {
    fd_ = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) throw system_failure(name_, errno);
}

void output_sink::create_temp(const std::string &target, unsigned mode) {
    std::string temp = folder_of(target) + "/" + kTempPattern;
    fd_ = mkstemp(temp.data());
    if (fd_ < 0) throw system_failure(name_ + ": cannot create a temporary file", errno);
    target_ = target;
    temp_ = temp;
    remove_on_signal(temp_);
    if (fchmod(fd_, mode_t(mode)) != 0) {
        const int error = errno;
        abandon();
        throw system_failure(name_ + ": cannot set the mode", error);
    }
}

bool output_sink::writes_into(int fd) const {
    struct stat in, out;
    return temp_.empty() && fstat(fd, &in) == 0 && fstat(fd_, &out) == 0 && S_ISREG(in.st_mode) &&
           in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

void output_sink::flush() {
    const char *p = buffer_.data();
    size_t left = used_;
    while (left > 0) {
        const ssize_t n = write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw system_failure("write error on " + name_, n < 0 ? errno : EIO);
        p += n;
        left -= size_t(n);
    }
    used_ = 0;
}

void output_sink::close_checked() {
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) throw system_failure("write error on " + name_, errno);
}

void output_sink::commit() {
    flush();
    if (temp_.empty()) return close_checked();
    if (fsync(fd_) != 0) throw system_failure("write error on " + name_, errno);
    close_checked();
    if (rename(temp_.c_str(), target_.c_str()) != 0)
        throw system_failure(name_ + ": cannot replace", errno);
    temp_.clear();
    keep_on_signal();
}

void output_sink::abandon() {
    if (temp_.empty()) return;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    unlink(temp_.c_str());
    temp_.clear();
    keep_on_signal();
}

}  // namespace icvconv
