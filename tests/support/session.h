#pragma once

#include <string>
#include <vector>

namespace testsupport {

// One line typed into a shell and everything the shell prints in answer,
// up to and including the prompt that follows.
struct Step {
  std::string input;
  std::string output;
};

// The line the shell greets with, over protocol.
std::string banner(const std::string& protocol);

// The steps' lines, each ended by a line feed.
std::string inputOf(const std::vector<Step>& steps);

// Empty when out is lead followed by each step's output in turn; otherwise
// names the first step whose output differs, with what it expected and
// what came instead.
std::string firstWrongStep(const std::string& out, const std::string& lead, const std::vector<Step>& steps);

}  // namespace testsupport
