#pragma once
// The tool catalogue: one row per tool with what the agent sees (name,
// description, arguments, hints, result key, output schema) and what the
// dispatcher needs to run it (its handler and its own checks beyond the
// schema).

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "tools/args.h"
#include "tools/output.h"
#include "tools/context.h"

namespace orvo::tools {

// Runs a checked call; `tool` is the row's name.
using Handler = boost::asio::awaitable<ToolOutcome> (*)(std::shared_ptr<WorkspaceContext> context, std::string tool,
                                                        Args args);
// The InvalidArgument message of a record the tool refuses, else null.
using Check = const char* (*)(const Args& args);

struct ToolSpec {
  std::string_view name;
  std::string_view description;
  std::string_view args;      // names separated by blanks, in schema order
  std::string_view required;  // names separated by blanks
  bool read_only;
  bool destructive;
  bool idempotent;
  std::string_view result_key;
  Handler handler;
  Check check = nullptr;
  std::string_view output = {};  // the data object of its output schema (tools/schemas.h)
};

// The fifteen rows, in the order tools/list answers with.
std::span<const ToolSpec> tool_specs();

// The MCP tool objects of `rows`, built afresh on every call; the
// dispatcher checks calls against the same list.
nlohmann::json list_tools(std::span<const ToolSpec> rows = tool_specs());

}  // namespace orvo::tools
