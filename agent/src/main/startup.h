#pragma once
// The tool server's entry: the command line, the start-up that turns one
// agent.json workspace into a WorkspaceContext, and serving it over
// standard input and output. Standard output carries only the workspace
// listing or the MCP stream; every diagnostic goes to standard error.

#include <memory>
#include <string>
#include <vector>

#include "error/error.h"
#include "tools/context.h"

namespace orvo::agent_main {

inline constexpr const char* kUsage = "usage: orvo-agent mcp --workspace <name> | orvo-agent workspaces";

// The whole program after the program name, reading requests from `in_fd`
// and writing to `out_fd`. Fails with the error that main prints after
// "orvo-agent: ".
Result<void> run(const std::vector<std::string>& args, int in_fd = 0, int out_fd = 1);

// The MCP session over the two descriptors until the client closes its end.
Result<void> serve(std::shared_ptr<WorkspaceContext> context, int in_fd = 0, int out_fd = 1);

// Runs the program and ends the process: 0 on success, 1 after the error line.
[[noreturn]] void main(int argc, char** argv);

}  // namespace orvo::agent_main
