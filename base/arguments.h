#pragma once

#include <string>
#include <vector>

namespace base {

// Keeps the argument vector that main received. The entry masks the
// secret's bytes in place afterwards, so reading it back gives the
// arguments with the secret masked: what a program that takes over this
// process (exec) may be handed without showing the secret again.
void keepArguments(int argc, char** argv);
std::vector<std::string> keptArguments();

}  // namespace base
