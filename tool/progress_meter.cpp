// progress_meter.cpp - drawing the --progress line.
// On a terminal one line is redrawn in place with a carriage return at most
// every quarter second; anywhere else (a file, a pipe) a whole line is
// written at most every five seconds, and always at the end. Either costs
// one clock read per input buffer.

#include "progress_meter.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace icvconv {

struct progress_style {
    double seconds;        // the least time between two drawings
    const char *start;     // written before the figures
    const char *end;       // written after them
    const char *finished;  // written after the last drawing
};

namespace {

constexpr progress_style kLiveLine = {0.25, "\r", "   ", "\n"};
constexpr progress_style kPlainLines = {5.0, "", "\n", ""};

double seconds_now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// "12.3 MiB" and the like, for byte counts and byte rates.
void format_bytes(double bytes, char *text, size_t size) {
    static const char *const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        bytes /= 1024;
        ++unit;
    }
    snprintf(text, size, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
}

}  // namespace

progress_meter::progress_meter(bool enabled, uint64_t total)
    : enabled_(enabled), style_(isatty(STDERR_FILENO) ? &kLiveLine : &kPlainLines), total_(total),
      start_(enabled ? seconds_now() : 0), last_draw_(start_) {}

void progress_meter::advance(uint64_t bytes) {
    done_ += bytes;
    if (!enabled_) return;
    const double now = seconds_now();
    if (now - last_draw_ >= style_->seconds) draw(now);
}

void progress_meter::finish() {
    if (!enabled_) return;
    draw(seconds_now());
    end_line();
}

void progress_meter::end_line() {
    if (drawn_) fputs(style_->finished, stderr);
    drawn_ = false;
}

void progress_meter::draw(double now) {
    last_draw_ = now;
    drawn_ = true;
    const double elapsed = now - start_;
    char done[32], rate[32], percent[16] = "";
    format_bytes(double(done_), done, sizeof done);
    format_bytes(elapsed > 0 ? double(done_) / elapsed : 0, rate, sizeof rate);
    if (total_ > 0) snprintf(percent, sizeof percent, "  %3.0f%%", 100.0 * double(done_) / double(total_));
    fprintf(stderr, "%sicvconv: %s%s  %s/s%s", style_->start, done, percent, rate, style_->end);
    fflush(stderr);
}

}  // namespace icvconv
