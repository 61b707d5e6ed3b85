// Text output of quarvel-check: UTF-8 in, shown correctly on a console (as UTF-16) and passed
// unchanged as UTF-8 bytes to a pipe or file.
#pragma once

#include <string_view>

namespace check {

void out(std::string_view utf8);  // standard output
void err(std::string_view utf8);  // standard error

}  // namespace check
