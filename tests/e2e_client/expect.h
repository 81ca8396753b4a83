/*
 * Gathers helpers for the end-to-end tests in the e2e namespace and renders the expected usage
 * text from the client's own flag definitions.
 */
#pragma once

#include <string>

#include "client/cli/flags.h"
#include "tests/support/loopback.h"
#include "tests/support/session.h"

namespace e2e {

using testsupport::banner;
using testsupport::kHelp;

inline std::string usageOf(const std::string& program) {
  client::cli::FlagSet flags;
  client::cli::Options options;
  client::cli::defineClientFlags(flags, options);
  return flags.usage(program);
}

using testsupport::closedPort;
using testsupport::SilentListener;

}  // namespace e2e
