/*
 * Checks a tool call against the published JSON list and, if it passes, runs the handler of the
 * matching row. The checks go from cheap and general to specific: tool name, nesting, undeclared
 * arguments, missing ones, parsing, then the row's own check, and the first failure is the answer.
 * The rows and the published list must stay parallel, as one index serves both. Sessions get this
 * dispatcher wrapped in the auditing one, so refused calls leave a row too.
 */
#include "dispatch/dispatch.h"

#include "dispatch/audited.h"
#include "wire/wire_json.h"

namespace orvo::tools {
namespace {

errors::ToolError refused(const char* message) { return errors::error_object("InvalidArgument", message); }

const std::shared_ptr<const nlohmann::json>& published_tools() {
  // Built on first use, under the language's thread-safe static initialisation, and never freed,
  // so it remains usable during process exit. Dispatchers over the standard rows share this one
  // list.
  static const auto* published = new std::shared_ptr<const nlohmann::json>(
      std::make_shared<const nlohmann::json>(list_tools()));
  return *published;
}

}  // namespace

CatalogueDispatcher::CatalogueDispatcher(std::shared_ptr<WorkspaceContext> context)
    : context_(std::move(context)), rows_(tool_specs()), published_(published_tools()) {}

// Other rows need a list of their own, built from the same span so that the indexes match.
CatalogueDispatcher::CatalogueDispatcher(std::shared_ptr<WorkspaceContext> context, std::span<const ToolSpec> rows)
    : context_(std::move(context)),
      rows_(rows),
      published_(std::make_shared<const nlohmann::json>(tools::list_tools(rows))) {}

std::expected<CheckedCall, errors::ToolError> CatalogueDispatcher::check(const std::string& name,
                                                                         nlohmann::json arguments) const {
  const ToolSpec* row = nullptr;
  const nlohmann::json* entry = nullptr;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].name == name) {
      row = &rows_[i];
      entry = &(*published_)[i];
      break;
    }
  }
  if (row == nullptr) return std::unexpected(refused("unknown tool"));
  // Static, because the references below may bind to them. The contains tests are needed too:
  // operator[] on a const json must not be given a missing key.
  static const nlohmann::json kEmptyObject = nlohmann::json::object();
  static const nlohmann::json kEmptyArray = nlohmann::json::array();
  const nlohmann::json& schema = entry->contains("inputSchema") ? (*entry)["inputSchema"] : kEmptyObject;
  const nlohmann::json& properties =
      schema.is_object() && schema.contains("properties") ? schema["properties"] : kEmptyObject;
  const nlohmann::json& required = schema.is_object() && schema.contains("required") ? schema["required"] : kEmptyArray;
  // Anything but an object counts as a call without arguments, which a tool with no required ones
  // accepts.
  if (!arguments.is_object()) arguments = nlohmann::json::object();
  // Nested past the wire bound: no argument of any tool takes such a value.
  if (wire::holds_cut(arguments)) return std::unexpected(refused("invalid tool arguments"));
  // Undeclared names are refused before missing ones, so a misspelt required argument is reported
  // as unknown.
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    if (!properties.is_object() || !properties.contains(it.key())) {
      return std::unexpected(refused("unknown argument for this tool"));
    }
  }
  for (const auto& r : required) {
    if (!r.is_string()) continue;
    auto it = arguments.find(r.get<std::string>());
    // An explicit null counts as missing.
    if (it == arguments.end() || it->is_null()) return std::unexpected(refused("missing required argument"));
  }
  auto args = args_error(parse_args(std::move(arguments)));
  if (!args) return std::unexpected(std::move(args.error()));
  if (row->check != nullptr) {
    if (const char* refusal = row->check(*args)) return std::unexpected(refused(refusal));
  }
  return CheckedCall{row, std::move(*args)};
}

boost::asio::awaitable<ToolOutcome> CatalogueDispatcher::dispatch(std::string name, nlohmann::json arguments) {
  std::expected<CheckedCall, errors::ToolError> checked = check(name, std::move(arguments));
  if (!checked) co_return ToolOutcome(std::unexpected(std::move(checked.error())));
  auto run = checked->row->handler(context_, std::move(name), std::move(checked->args));
  ToolOutcome out = co_await std::move(run);
  co_return out;
}

std::shared_ptr<Dispatcher> workspace_dispatcher(std::shared_ptr<WorkspaceContext> context) {
  // The context is copied here because the next line still has to move it into the auditing
  // dispatcher.
  auto catalogue = std::make_shared<CatalogueDispatcher>(context);
  return std::make_shared<AuditedDispatcher>(std::move(context), std::move(catalogue));
}

}  // namespace orvo::tools
