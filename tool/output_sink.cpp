// output_sink.cpp - buffered output with checked writes.
// A file target is written through a temporary in the same folder, given
// the target's mode (or 0666 less the umask) and renamed over it on commit;
// a signal or a failure removes the temporary and leaves the target alone.

#include "output_sink.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "failure.h"

namespace icvconv {
namespace {

constexpr char kTempPattern[] = ".icvconv-XXXXXX";
constexpr int kCleanupSignals[] = {SIGHUP, SIGINT, SIGTERM};

// The temporary file a signal must remove; one at a time in this tool.
char g_pending_temp[PATH_MAX];
volatile sig_atomic_t g_has_pending_temp = 0;

extern "C" void remove_pending_temp(int sig) {
    if (g_has_pending_temp) unlink(g_pending_temp);
    signal(sig, SIG_DFL);
    raise(sig);
}

void watch_signals(const std::string &temp) {
    if (temp.size() >= sizeof g_pending_temp) return;
    memcpy(g_pending_temp, temp.c_str(), temp.size() + 1);
    g_has_pending_temp = 1;
    for (int sig : kCleanupSignals) signal(sig, remove_pending_temp);
}

void unwatch_signals() {
    g_has_pending_temp = 0;
    for (int sig : kCleanupSignals) signal(sig, SIG_DFL);
}

std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A symbolic link is kept: its target is the file replaced.
std::string through_symlink(const std::string &path) {
    struct stat st;
    char resolved[PATH_MAX];
    if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) ||
        !realpath(path.c_str(), resolved))
        return path;
    return resolved;
}

bool is_special_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

mode_t mode_for(const std::string &target) {
    struct stat st;
    if (stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

failure system_failure(const std::string &what, int error) {
    return failure(kTrouble, what + ": " + strerror(error));
}

output_sink::output_sink(const std::string &path, size_t buffer_size)
    : target_(through_symlink(path)), fd_(STDOUT_FILENO), buffer_(buffer_size) {
    if (target_.empty()) return;
    if (is_special_file(target_)) {  // a device or pipe is written in place, never replaced
        fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) throw system_failure(target_, errno);
        return;
    }
    std::string temp = folder_of(target_) + "/" + kTempPattern;
    fd_ = mkstemp(temp.data());
    if (fd_ < 0) throw system_failure(target_ + ": cannot create a temporary file", errno);
    temp_ = temp;
    watch_signals(temp_);
    if (fchmod(fd_, mode_for(target_)) != 0) {
        const int error = errno;
        abandon();
        throw system_failure(target_ + ": cannot set the mode", error);
    }
}

output_sink::~output_sink() {
    abandon();
    if (fd_ > STDERR_FILENO) close(fd_);
}

const char *output_sink::name() const { return target_.empty() ? "(stdout)" : target_.c_str(); }

void output_sink::flush() {
    const char *p = buffer_.data();
    size_t left = used_;
    while (left > 0) {
        const ssize_t n = write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw system_failure(std::string("write error on ") + name(), n < 0 ? errno : EIO);
        p += n;
        left -= size_t(n);
    }
    used_ = 0;
}

void output_sink::commit() {
    flush();
    if (temp_.empty()) {
        const int closed = close(fd_);
        fd_ = -1;
        if (closed != 0) throw system_failure(std::string("write error on ") + name(), errno);
        return;
    }
    if (fsync(fd_) != 0) throw system_failure(std::string("write error on ") + name(), errno);
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) throw system_failure(std::string("write error on ") + name(), errno);
    if (rename(temp_.c_str(), target_.c_str()) != 0)
        throw system_failure(target_ + ": cannot replace", errno);
    temp_.clear();
    unwatch_signals();
}

void output_sink::abandon() {
    if (temp_.empty()) return;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    unlink(temp_.c_str());
    temp_.clear();
    unwatch_signals();
}

}  // namespace icvconv
