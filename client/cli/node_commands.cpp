/*
 * Runs ping and the node information request over the gRPC client, each in a one-shot and a shell
 * form. Each form fetches the client from the manager, makes the call with a default context and
 * stops at the first failure. The one-shot forms then write to standard error and end the process,
 * while the shell forms put the message into ShellOutput and return.
 */
#include "client/cli/node_commands.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "base/duration.h"
#include "base/output.h"
#include "client/grpc/grpc_commands.h"
#include "json/json.h"

namespace cli {
namespace {

// Since this never returns, callers may use the result right after their check.
[[noreturn]] void failOneShot(const base::Error& error) {
  base::writeErr("Error: " + error.message + "\n");
  base::exitNow(1);
}

}  // namespace

void oneShotPing(core::ClientManager& manager) {
  auto grpc = grpcclient::GrpcCommandsOf(manager);
  if (!grpc) {
    base::writeErr("Ping requires gRPC connection\n");
    base::exitNow(1);
  }
  auto latency = grpc->Ping(core::CallContext{});
  if (!latency) failOneShot(latency.error());
  char line[96];
  // Nanoseconds divided by 1000000 give milliseconds: 1234567 prints as latency_ms 1.235. Even the
  // longest 64-bit values fit in the 96 bytes.
  std::snprintf(line, sizeof line, "{\"latency_ns\":%" PRId64 ",\"latency_ms\":%.3f}\n", *latency,
                static_cast<double>(*latency) / 1000000.0);
  base::writeOut(line);
}

void oneShotInfo(core::ClientManager& manager) {
  auto grpc = grpcclient::GrpcCommandsOf(manager);
  if (!grpc) {
    base::writeErr("Info requires gRPC connection\n");
    base::exitNow(1);
  }
  auto info = grpc->NodeInfo(core::CallContext{});
  if (!info) failOneShot(info.error());
  if (auto status = json::printMessage(*info); !status) failOneShot(status.error());
}

void shellPing(core::ClientManager& manager, ShellOutput& out) {
  auto grpc = grpcclient::GrpcCommandsOf(manager);
  if (!grpc) return out.line("Ping requires gRPC connection");
  auto latency = grpc->Ping(core::CallContext{});
  if (!latency) return out.line("Ping failed: " + latency.error().message);
  out.line("Pong! Latency: " + base::formatDuration(*latency));
}

void shellInfo(core::ClientManager& manager, ShellOutput& out) {
  auto grpc = grpcclient::GrpcCommandsOf(manager);
  if (!grpc) return out.line("Info requires gRPC connection");
  auto info = grpc->NodeInfo(core::CallContext{});
  if (!info) return out.line("GetNodeInfo failed: " + info.error().message);
  out.message(*info);
}

}  // namespace cli
