// failure.h - how icvconv's units report what ends a run: an exception
// carrying the exit status and the message, printed once by main; and an
// input that cannot be read, which is reported while the run goes on.
#pragma once

#include <stdexcept>
#include <string>

namespace icvconv {

enum exit_status { kSuccess = 0, kBadInput = 1, kTrouble = 2 };

struct failure : std::runtime_error {
    failure(exit_status s, const std::string &message) : std::runtime_error(message), status(s) {}
    exit_status status;
};

// An input that cannot be opened or read: reported, and the run goes on
// with the next input.
struct input_failure : failure {
    explicit input_failure(const failure &f) : failure(f) {}
};

// A failure naming a system error: "WHAT: strerror(error)".
failure system_failure(const std::string &what, int error);

// Prints `message` on standard error, each of its lines after "icvconv: ".
void report(const std::string &message);

}  // namespace icvconv
