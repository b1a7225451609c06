#pragma once
// The error object every failed tool call and job hands to the agent, and
// the conversion of internal errors into it. Objects are nlohmann::json, whose
// members are kept in ascending byte order, as agents see them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/error.h"

namespace orvo::workspace {
struct WorkspaceFs;
}

namespace orvo::errors {

using ToolError = nlohmann::json;

inline constexpr std::string_view kKeyRejected =
    "the storage provider rejected this key (HTTP 400). Keys may be at most 1024 bytes, and some providers also "
    "limit each path segment to 255 bytes or refuse some characters; use a shorter name";

// An object-storage client failure as the tool server reports it: kind word,
// status word, operation word, context entries, message and source text.
// It travels as the detail of a CoreError (see error()).
struct StorageError {
  enum class Status { Permanent, Temporary, Persistent };
  std::string kind;  // "NotFound", "AlreadyExists", "ConditionNotMatch", ...
  Status status = Status::Permanent;
  std::string operation;  // "stat", "write", "create_dir", ...
  std::vector<std::pair<std::string, std::string>> context;  // path, from, to, uri, response...
  std::string message;
  std::string source;

  // "Kind (status) at op, context: { k: v, k: v } => message, source: text".
  std::string display() const;
  CoreError error() const;
};

// The StorageError carried by `error` or one of its causes, or null.
const StorageError* as_storage_error(const CoreError& error);

ToolError error_object(std::string_view code, std::string_view message);
ToolError conflict(const std::optional<std::string>& current_etag, bool changed);
ToolError too_large(std::uint64_t size);
ToolError tool_error_from(CoreError error);

// Rewrites a BackendError object for the agent: connection details, web
// addresses and echoed signatures become "[redacted]", storage keys of the
// mounts the request named become workspace paths, key rejections become
// InvalidPath, retryable is settled. A key is rewritten only where it
// stands whole (bounded by quotes, white space, "/" before it or the
// text's ends), never inside a word. `requesting` names the mounts of the
// request's paths; the first form lets every mount of the table map keys.
ToolError sanitize_error(ToolError error, const workspace::WorkspaceFs& mounts);
ToolError sanitize_error(ToolError error, const workspace::WorkspaceFs& mounts,
                         const std::vector<std::string>& requesting);
// The mount names of canonical workspace paths, each once.
std::vector<std::string> mounts_of(const std::vector<std::string>& paths);
std::string replace_key_forms(std::string text, std::string_view literal, std::string_view replacement);
std::optional<std::uint16_t> status_from_message(std::string_view text);

// Every "http://" or "https://" address in `text` becomes "[redacted]".
std::string redact_addresses(std::string text);

}  // namespace orvo::errors
