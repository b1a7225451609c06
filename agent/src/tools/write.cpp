/*
 * Runs mkdir, write and edit through one shared path: at_path takes a backend permit, parses the
 * path and then awaits the step function it was given. write_text turns its arguments into a write
 * condition and stores the content in one call. edit goes stat, read, replace, write, and passes
 * the etag from its stat to the final write as the condition. Failures leave as error objects
 * through std::unexpected, successes through summary_text.
 */
#include "tools/write.h"

#include "tools/content.h"
#include "workspace/ops.h"
#include "workspace/workspace_fs.h"

namespace orvo::tools::write {

// The search resumes old.size() further on, so "aa" in "aaaa" counts 2, not 3. That step is also
// what ends the loop, hence the need for a non-empty old.
std::uint64_t count_occurrences(std::string_view text, std::string_view old) {
  std::uint64_t n = 0;
  for (std::size_t at = text.find(old); at != std::string_view::npos; at = text.find(old, at + old.size())) ++n;
  return n;
}

// Scans the original text, never the output, so a replacement containing old is not replaced
// again: "aXb" with X to XX gives "aXXb". It steps over matches just as count_occurrences does,
// which keeps the reported count equal to the replacements made.
std::string replace_text(std::string_view text, std::string_view old, std::string_view replacement, bool all) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(old); at != std::string_view::npos; at = text.find(old, from)) {
    out.append(text.substr(from, at - from));
    out.append(replacement);
    from = at + old.size();
    if (!all) break;
  }
  // Copies the tail after the last replaced match, or the whole text if nothing matched.
  out.append(text.substr(from));
  return out;
}

namespace {

namespace asio = boost::asio;
using Json = nlohmann::json;

asio::awaitable<ToolOutcome> mkdir(const WorkspaceContext& context, const workspace::ParsedPath& path, Args) {
  auto create = workspace::ops::create_dir(*context.fs, path);
  Result<void> created = co_await std::move(create);
  if (!created) co_return std::unexpected(errors::tool_error_from(std::move(created.error())));
  co_return summary_text(Json{{"path", path_text(path)}});
}

// Lets an etag compare equal with or without its surrounding quotes. A W/ prefix stays, so a weak
// tag does not equal the strong one. The result is a view into the argument, which must outlive
// it.
std::string_view unquoted(std::string_view etag) {
  while (etag.starts_with('"')) etag.remove_prefix(1);
  while (etag.ends_with('"')) etag.remove_suffix(1);
  return etag;
}

// The members write and edit share: etag, path, strength and trash.
Json written(const workspace::ParsedPath& path, std::uint64_t bytes, const workspace::ops::WriteOutcome& outcome) {
  // An array with zero or one entry, so the member is present even when the write put nothing in
  // the trash.
  Json trash = Json::array();
  if (outcome.trash) trash.push_back(*outcome.trash);
  return Json{{"bytes", bytes},
              {"etag", outcome.etag ? Json(*outcome.etag) : Json()},
              {"path", path_text(path)},
              {"strength", outcome.weak ? "weak" : "strong"},
              {"trash", std::move(trash)}};
}

asio::awaitable<ToolOutcome> write_text(const WorkspaceContext& context, const workspace::ParsedPath& path,
                                                Args args) {
  // Creating only is the default: replacing an existing object takes an explicit if_match or
  // overwrite. if_match together with overwrite:false is accepted.
  workspace::ops::WriteCondition condition = workspace::ops::CreateOnly{};
  const bool overwrite = args.overwrite.value_or(false);
  if (args.if_match) {
    if (overwrite) {
      co_return std::unexpected(errors::error_object("InvalidArgument", "choose if_match or overwrite, not both"));
    }
    condition = workspace::ops::IfMatch{std::move(*args.if_match)};
  } else if (overwrite) {
    condition = workspace::ops::Overwrite{};
  }
  auto content = require_arg(std::move(args.content), "content");
  if (!content) co_return std::unexpected(std::move(content.error()));
  // Taken before content is moved into write_file, after which its size is no longer meaningful.
  const std::uint64_t bytes = content->size();
  auto writing = workspace::ops::write_file(*context.fs, path, std::move(*content), std::move(condition));
  auto outcome = co_await std::move(writing);
  if (!outcome) co_return std::unexpected(errors::tool_error_from(std::move(outcome.error())));
  co_return summary_text(written(path, bytes, *outcome));
}

asio::awaitable<ToolOutcome> edit(const WorkspaceContext& context, const workspace::ParsedPath& path, Args args) {
  auto stating = workspace::ops::stat(*context.fs, path);
  auto meta = co_await std::move(stating);
  if (!meta) co_return std::unexpected(errors::tool_error_from(std::move(meta.error())));
  if (meta->is_dir) co_return std::unexpected(errors::error_object("InvalidArgument", "edit requires a file"));
  // A stale if_match fails here, before anything is read. An object without an etag cannot satisfy
  // if_match and also counts as a conflict.
  if (args.if_match && (!meta->etag || unquoted(*meta->etag) != unquoted(*args.if_match))) {
    co_return std::unexpected(errors::conflict(meta->etag, true));
  }
  const std::uint64_t cap = context.limits.max_read_bytes;
  // Checked before the read, since the whole object is held in memory for editing.
  if (meta->size > cap) co_return std::unexpected(errors::too_large(meta->size));
  std::string bytes;
  // An empty object is not read; its text is empty, so the search below ends in NotFound.
  if (meta->size > 0) {
    auto reading = workspace::ops::read_range(*context.fs, path, workspace::ops::ByteRange{0, meta->size});
    auto read = co_await std::move(reading);
    if (!read) co_return std::unexpected(errors::tool_error_from(std::move(read.error())));
    bytes = std::move(*read);
  }
  std::optional<std::string> text = content::as_text(bytes, false);
  if (!text) {
    co_return std::unexpected(errors::error_object("InvalidArgument", "binary files cannot be edited; use share"));
  }
  auto old = require_arg(std::move(args.old), "old");
  if (!old) co_return std::unexpected(std::move(old.error()));
  auto replacement = require_arg(std::move(args.new_), "new");
  if (!replacement) co_return std::unexpected(std::move(replacement.error()));
  const bool all = args.replace_all.value_or(false);
  const std::uint64_t count = count_occurrences(*text, *old);
  if (count == 0) co_return std::unexpected(errors::error_object("NotFound", "old text was not found"));
  // Without replace_all the match must be unique, so the edit cannot land on the wrong one. The
  // count tells the caller how many places matched.
  if (count > 1 && !all) {
    co_return std::unexpected(
        Json{{"code", "InvalidArgument"}, {"count", count}, {"message", "old text is not unique; use replace_all:true"}});
  }
  // The final write depends on an etag for its condition, so an object without one is refused
  // instead of being written unguarded.
  if (!meta->etag) {
    co_return std::unexpected(errors::error_object("BackendError", "backend supplied no etag; safe edit is unavailable"));
  }
  std::string changed = replace_text(*text, *old, *replacement, all);
  // Checked again because a longer replacement can push a file that passed the first check over
  // the cap.
  if (changed.size() > cap) co_return std::unexpected(errors::too_large(changed.size()));
  const std::uint64_t length = changed.size();
  // This etag was obtained before the read, so if the object changes after the stat, the condition
  // no longer matches and the edit is not based on outdated text.
  auto writing = workspace::ops::write_file(*context.fs, path, std::move(changed), workspace::ops::IfMatch{*meta->etag});
  auto outcome = co_await std::move(writing);
  if (!outcome) co_return std::unexpected(errors::tool_error_from(std::move(outcome.error())));
  Json data = written(path, length, *outcome);
  data["replacements"] = all ? count : 1;
  co_return summary_text(std::move(data));
}

using Step = asio::awaitable<ToolOutcome> (*)(const WorkspaceContext& context, const workspace::ParsedPath& path,
                                              Args args);

// Each of the three holds one backend permit and parses its path first.
asio::awaitable<ToolOutcome> at_path(std::shared_ptr<WorkspaceContext> context, Args args, Step step) {
  // The steps receive context and path by reference. Both live in this coroutine's frame, which
  // stays alive while the step is awaited.
  runtime::Semaphore::Permit permit = co_await context->backend_permits->acquire();
  auto path_text_arg = require_arg(std::move(args.path), "path");
  if (!path_text_arg) co_return std::unexpected(std::move(path_text_arg.error()));
  auto path = workspace::path::parse(*path_text_arg);
  if (!path) co_return std::unexpected(errors::tool_error_from(std::move(path.error())));
  // args.path has been moved from by now; steps must use the parsed path instead.
  auto run = step(*context, *path, std::move(args));
  ToolOutcome out = co_await std::move(run);
  co_return out;
}

}  // namespace

// Not a coroutine itself: it moves its arguments into at_path and returns that awaitable. The
// unnamed string only fills the common tool signature.
asio::awaitable<ToolOutcome> mkdir_tool(std::shared_ptr<WorkspaceContext> context, std::string, Args args) {
  return at_path(std::move(context), std::move(args), mkdir);
}

asio::awaitable<ToolOutcome> write_tool(std::shared_ptr<WorkspaceContext> context, std::string, Args args) {
  return at_path(std::move(context), std::move(args), write_text);
}

asio::awaitable<ToolOutcome> edit_tool(std::shared_ptr<WorkspaceContext> context, std::string, Args args) {
  return at_path(std::move(context), std::move(args), edit);
}

}  // namespace orvo::tools::write
