// signal_cleanup.cpp - the handler that removes the pending temporary file.
// It is installed once, for the table below and every real-time signal;
// it unlinks the file, puts back the action the tool started with and
// sends the signal again, so the process ends as that signal would end it.

#include "signal_cleanup.h"

#include <limits.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace icvconv {
namespace {

constexpr int kTerminatingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,    SIGFPE,
    SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,   SIGSTKFLT, SIGXCPU,
    SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,  SIGSYS,
};

char g_pending_path[PATH_MAX];
volatile sig_atomic_t g_armed = 0;
struct sigaction g_start_action[NSIG];
bool g_installed = false;

extern "C" void remove_and_resend(int sig) {
    if (g_armed) unlink(g_pending_path);
    sigaction(sig, &g_start_action[sig], nullptr);
    raise(sig);  // blocked until the handler returns, then acts as at start
}

template <typename F> void for_each_terminating_signal(F each) {
    for (int sig : kTerminatingSignals) each(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) each(sig);
}

void install_once() {
    if (g_installed) return;
    g_installed = true;
    struct sigaction act {};
    act.sa_handler = remove_and_resend;
    sigfillset(&act.sa_mask);
    for_each_terminating_signal([&act](int sig) {
        if (sigaction(sig, nullptr, &g_start_action[sig]) == 0 &&
            g_start_action[sig].sa_handler != SIG_IGN)
            sigaction(sig, &act, nullptr);
    });
}

}  // namespace

void remove_on_signal(const std::string &path) {
    if (path.size() >= sizeof g_pending_path) return;
    install_once();
    g_armed = 0;
    memcpy(g_pending_path, path.c_str(), path.size() + 1);
    g_armed = 1;
}

void keep_on_signal() { g_armed = 0; }

}  // namespace icvconv
