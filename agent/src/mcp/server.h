#pragma once
// The tool server's side of the Model Context Protocol: JSON-RPC 2.0 over a
// pair of file descriptors, one line of compact JSON per message, each
// request run as its own task on the core runtime. The tools plug in
// through a tools::Dispatcher.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "dispatch/dispatch.h"
#include "error/error.h"
#include "tools/context.h"

namespace orvo::server {

using Json = nlohmann::json;

inline constexpr const char* kProtocolVersion = "2026-07-28";
inline constexpr const char* kServerName = "orvo-agent";
inline constexpr const char* kServerVersion = "0.1.0";
inline constexpr const char* kInstructions =
    "Workspace paths are /<mount>/<key>; call mounts first to see mounts, modes and limits.";
// One input line may hold a whole file for the write tool; anything longer
// is refused without being kept.
inline constexpr std::size_t kMaxLineBytes = 64u << 20;

// What every request of one session shares.
struct SessionContext {
  SessionContext(std::shared_ptr<WorkspaceContext> workspace, std::shared_ptr<tools::Dispatcher> dispatcher)
      : workspace(std::move(workspace)), dispatcher(std::move(dispatcher)) {}

  std::shared_ptr<WorkspaceContext> workspace;
  std::shared_ptr<tools::Dispatcher> dispatcher;
};

Json get_info();
// The answer to initialize; records the client.
Json initialize(SessionContext& context, const Json& params);
// Never a protocol error: every failure is a result with isError true.
boost::asio::awaitable<Json> call_tool(std::shared_ptr<SessionContext> context, std::string name, Json arguments);
std::string negotiate_version(const Json& requested);

struct ServeOptions {
  // How long replies in flight may take after the input ends, and then how
  // long pending audit rows may take.
  std::chrono::milliseconds drain = std::chrono::seconds(10);
};

// Serves until `in_fd` ends. Fails when it ended before any initialize
// request (the handshake never happened).
Result<void> serve(std::shared_ptr<SessionContext> context, int in_fd, int out_fd, ServeOptions options = {});

}  // namespace orvo::server
