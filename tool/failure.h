// failure.h - how icvconv's units report what ends a run: an exception
// carrying the exit status and the message, printed once by main.
#pragma once

#include <stdexcept>
#include <string>

namespace icvconv {

enum exit_status { kSuccess = 0, kBadInput = 1, kTrouble = 2 };

struct failure : std::runtime_error {
    failure(exit_status s, const std::string &message) : std::runtime_error(message), status(s) {}
    exit_status status;
};

// A failure naming a system error: "WHAT: strerror(error)".
failure system_failure(const std::string &what, int error);

}  // namespace icvconv
