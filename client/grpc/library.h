#pragma once

namespace client::rpc {

// Readies the gRPC library for this program, once, before its first use:
// no log lines of its own, and no event-engine threads until something
// asks the engine for work (the calls of a one-shot command do not).
void prepareLibrary();

}  // namespace client::rpc
