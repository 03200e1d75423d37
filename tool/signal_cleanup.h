// signal_cleanup.h - removing icvconv's temporary file when a signal ends
// the process: every signal that can be caught and whose default action is
// to terminate, except those the caller started the tool with ignored.
#pragma once

#include <string>

namespace icvconv {

// From now until keep_on_signal, a terminating signal removes `path` before
// it takes its course. One path at a time.
void remove_on_signal(const std::string &path);
void keep_on_signal();

}  // namespace icvconv
