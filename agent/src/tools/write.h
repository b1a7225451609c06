#pragma once
// The write, edit and mkdir tools: whole-object writes under an etag guard
// or create-only, exact text replacement, and folder markers.

#include <cstdint>
#include <string>
#include <string_view>

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "tools/args.h"
#include "tools/context.h"
#include "tools/mod.h"

namespace orvo::tools::write {

// Non-overlapping occurrences of a non-empty `old`, scanning from the start.
std::uint64_t count_occurrences(std::string_view text, std::string_view old);
// Every occurrence, or only the first one.
std::string replace_text(std::string_view text, std::string_view old, std::string_view replacement, bool all);

// The mkdir, write and edit tools; each holds one backend permit for its
// whole run.
boost::asio::awaitable<ToolOutcome> mkdir_tool(std::shared_ptr<WorkspaceContext> context, std::string tool, Args args);
boost::asio::awaitable<ToolOutcome> write_tool(std::shared_ptr<WorkspaceContext> context, std::string tool, Args args);
boost::asio::awaitable<ToolOutcome> edit_tool(std::shared_ptr<WorkspaceContext> context, std::string tool, Args args);

}  // namespace orvo::tools::write
