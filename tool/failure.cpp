// failure.cpp - the wording of system errors and the one place that prints
// icvconv's messages, so that every line of every message starts the same.

#include "failure.h"

#include <cstdio>
#include <cstring>

namespace icvconv {

failure system_failure(const std::string &what, int error) {
    return failure(kTrouble, what + ": " + strerror(error));
}

void report(const std::string &message) {
    size_t start = 0;
    for (size_t end; (end = message.find('\n', start)) != std::string::npos; start = end + 1)
        fprintf(stderr, "icvconv: %s\n", message.substr(start, end - start).c_str());
    fprintf(stderr, "icvconv: %s\n", message.substr(start).c_str());
}

}  // namespace icvconv
