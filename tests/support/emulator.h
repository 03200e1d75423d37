// emulator.h - the command that runs a program of the target on this
// machine: empty in a native build, qemu-user in a cross build (the
// build's CMAKE_CROSSCOMPILING_EMULATOR, given as ICV_TEST_EMULATOR).
// Tests that start target programs put it in front of them.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#ifndef ICV_TEST_EMULATOR
#define ICV_TEST_EMULATOR ""
#endif

namespace icv_test {

inline bool under_emulator() { return ICV_TEST_EMULATOR[0] != '\0'; }

// The emulator's words, to stand before a program and its arguments.
inline std::vector<std::string> emulator_command() {
    std::istringstream words(ICV_TEST_EMULATOR);
    std::vector<std::string> command;
    for (std::string w; words >> w;) command.push_back(w);
    return command;
}

}  // namespace icv_test
