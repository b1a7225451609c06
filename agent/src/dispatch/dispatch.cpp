#include "dispatch/dispatch.h"

namespace orvo::tools {
namespace {

errors::ToolError refused(const char* message) { return errors::error_object("InvalidArgument", message); }

}  // namespace

std::expected<Args, errors::ToolError> check_call(const nlohmann::json& catalogue, const std::string& name,
                                                  nlohmann::json arguments) {
  const nlohmann::json* entry = nullptr;
  if (catalogue.is_array()) {
    for (const auto& e : catalogue) {
      if (e.is_object() && e.contains("name") && e["name"] == name) {
        entry = &e;
        break;
      }
    }
  }
  if (entry == nullptr) return std::unexpected(refused("unknown tool"));
  static const nlohmann::json kEmptyObject = nlohmann::json::object();
  static const nlohmann::json kEmptyArray = nlohmann::json::array();
  const nlohmann::json& schema = entry->contains("inputSchema") ? (*entry)["inputSchema"] : kEmptyObject;
  const nlohmann::json& properties =
      schema.is_object() && schema.contains("properties") ? schema["properties"] : kEmptyObject;
  const nlohmann::json& required = schema.is_object() && schema.contains("required") ? schema["required"] : kEmptyArray;
  if (!arguments.is_object()) arguments = nlohmann::json::object();
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    if (!properties.is_object() || !properties.contains(it.key())) {
      return std::unexpected(refused("unknown argument for this tool"));
    }
  }
  for (const auto& r : required) {
    if (!r.is_string()) continue;
    auto it = arguments.find(r.get<std::string>());
    if (it == arguments.end() || it->is_null()) return std::unexpected(refused("missing required argument"));
  }
  auto args = args_error(parse_args(std::move(arguments)));
  if (!args) return args;
  if (name == "edit" && args->old && args->old->empty()) return std::unexpected(refused("old must not be empty"));
  if (name == "job" && args->action && *args->action != "status" && *args->action != "cancel") {
    return std::unexpected(refused("job action must be status or cancel"));
  }
  return args;
}

boost::asio::awaitable<server::ToolOutcome> CatalogueDispatcher::dispatch(std::string name, nlohmann::json arguments) {
  // The frame may outlive nothing but this object, which the session holds.
  std::shared_ptr<const nlohmann::json> catalogue = catalogue_;
  std::expected<Args, errors::ToolError> args = check_call(*catalogue, name, std::move(arguments));
  if (!args) co_return server::ToolOutcome(std::unexpected(std::move(args.error())));
  Args record = std::move(*args);
  server::ToolOutcome out = co_await route_(std::move(name), std::move(record));
  co_return out;
}

}  // namespace orvo::tools
