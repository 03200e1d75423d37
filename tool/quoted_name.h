// quoted_name.h - names as icvconv prints them: unchanged when every byte
// belongs to a printable UTF-8 character, else quoted the way a shell reads
// them back ('a'$'\033''b'), so that no control character reaches a terminal.
#pragma once

#include <string>

namespace icvconv {

std::string quoted(const std::string &name);

}  // namespace icvconv
