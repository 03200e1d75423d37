// run_tool.h - runs icvconv as a child process with chosen arguments,
// standard input, output file, further or closed descriptors, ignored
// signals, environment and umask (through the emulator in a cross build),
// and collects its exit status, standard output and error, and peak memory.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "emulator.h"

namespace icv_test {

inline std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const std::string &data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

struct tool_run {
    std::vector<std::string> args;
    std::string stdin_path = "/dev/null";
    std::function<void(int)> feed;  // when set, writes standard input through a pipe
    std::function<void(pid_t)> while_running;  // when set, called with the child's pid before the wait
    std::string stdout_path;        // empty: captured
    int umask_value = -1;
    std::string module_path;        // ICV_MODULE_PATH for the run; empty: unset
    std::vector<std::pair<int, int>> descriptors;  // {the child's number, the test's descriptor put there}
    std::vector<int> closed;                       // the child's descriptors closed before it starts
    std::vector<int> ignored;                      // signals the child starts with ignored
    std::vector<std::pair<std::string, std::string>> environment;  // set in the child
};

struct tool_result {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
    long peak_rss_kib = 0;
};

// A scratch folder removed with everything in it at the end.
class scratch_dir {
public:
    scratch_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "icvconv-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~scratch_dir() { std::filesystem::remove_all(path_); }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

inline tool_result run_icvconv(const tool_run &run) {
    scratch_dir capture;
    const std::string out_path = run.stdout_path.empty() ? capture / "stdout" : run.stdout_path;
    const std::string err_path = capture / "stderr";
    int feed_pipe[2] = {-1, -1};
    if (run.feed && pipe(feed_pipe) != 0) return {};

    std::vector<std::string> argv_text = emulator_command();
    argv_text.push_back(ICVCONV_PATH);
    argv_text.insert(argv_text.end(), run.args.begin(), run.args.end());
    std::vector<char *> argv;
    for (std::string &a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    signal(SIGPIPE, SIG_IGN);  // a feeder must see EPIPE, not die, if the tool stops early
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = run.feed ? feed_pipe[0] : open(run.stdin_path.c_str(), O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (int fd : {in, out, err})
            if (fd > 2) close(fd);
        if (run.feed) close(feed_pipe[1]);
        for (const auto &[number, fd] : run.descriptors)
            if (number == fd ? fcntl(fd, F_SETFD, 0) != 0 : dup2(fd, number) < 0) _exit(126);
        for (int fd : run.closed) close(fd);
        // Every signal at its default, as a shell gives it (a test run under
        // nohup would otherwise pass SIGHUP on ignored), then those asked for.
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
        for (int sig : run.ignored) signal(sig, SIG_IGN);
        if (run.umask_value >= 0) umask(mode_t(run.umask_value));
        unsetenv("ICV_MODULE_PATH");
        if (!run.module_path.empty()) setenv("ICV_MODULE_PATH", run.module_path.c_str(), 1);
        for (const auto &[name, value] : run.environment) setenv(name.c_str(), value.c_str(), 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    std::thread feeder;
    if (run.feed) {
        close(feed_pipe[0]);
        feeder = std::thread([&run, fd = feed_pipe[1]] {
            run.feed(fd);
            close(fd);
        });
    }
    if (run.while_running) run.while_running(pid);
    tool_result r;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (feeder.joinable()) feeder.join();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.peak_rss_kib = usage.ru_maxrss;
    if (run.stdout_path.empty()) r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

}  // namespace icv_test
