#include "tools/args.h"

#include <array>

namespace orvo::tools {
namespace {

std::string type_name(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return "unsigned integer";
  if (v.is_number_integer()) return "integer";
  return v.type_name();
}

Result<void> text(nlohmann::json& v, std::optional<std::string>& out, const char* name) {
  if (!v.is_string()) return fail("invalid type: " + type_name(v) + " for `" + name + "`, expected a string");
  out = std::move(v.get_ref<std::string&>());
  return {};
}

Result<void> flag(const nlohmann::json& v, std::optional<bool>& out, const char* name) {
  if (!v.is_boolean()) return fail("invalid type: " + type_name(v) + " for `" + name + "`, expected a boolean");
  out = v.get<bool>();
  return {};
}

Result<void> count(const nlohmann::json& v, std::optional<std::uint64_t>& out, const char* name) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    return fail(std::string("invalid value: negative integer for `") + name + "`, expected an unsigned integer");
  }
  if (!v.is_number_unsigned()) {
    return fail("invalid type: " + type_name(v) + " for `" + name + "`, expected an unsigned integer");
  }
  out = v.get<std::uint64_t>();
  return {};
}

}  // namespace

Result<Args> parse_args(nlohmann::json value) {
  if (!value.is_object()) return fail("invalid type: " + type_name(value) + ", expected a map");
  Args a;
  std::array<bool, std::size(kArgNames)> seen{};
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    std::size_t index = seen.size();
    for (std::size_t k = 0; k < seen.size(); ++k) {
      if (key == kArgNames[k]) index = k;
    }
    if (index == seen.size()) {
      std::string names;
      for (const char* n : kArgNames) names += std::string(names.empty() ? "" : ", ") + "`" + n + "`";
      return fail("unknown field `" + key + "`, expected one of " + names);
    }
    if (seen[index]) return fail("duplicate field `" + key + "`");
    seen[index] = true;
    nlohmann::json& v = it.value();
    if (v.is_null()) continue;
    const char* n = kArgNames[index];
    Result<void> r;
    switch (index) {
      case 0: r = text(v, a.path, n); break;
      case 1: r = text(v, a.from, n); break;
      case 2: r = text(v, a.to, n); break;
      case 3: r = text(v, a.cursor, n); break;
      case 4: r = count(v, a.limit, n); break;
      case 5: r = count(v, a.depth, n); break;
      case 6: r = flag(v, a.fresh, n); break;
      case 7: r = count(v, a.offset, n); break;
      case 8: r = text(v, a.content, n); break;
      case 9: r = text(v, a.if_match, n); break;
      case 10: r = flag(v, a.overwrite, n); break;
      case 11: r = text(v, a.old, n); break;
      case 12: r = text(v, a.new_, n); break;
      case 13: r = flag(v, a.replace_all, n); break;
      case 14: r = text(v, a.pattern, n); break;
      case 15: r = text(v, a.query, n); break;
      case 16: r = text(v, a.glob, n); break;
      case 17: r = count(v, a.context, n); break;
      case 18: r = count(v, a.max_files, n); break;
      case 19: r = flag(v, a.recursive, n); break;
      case 20: r = count(v, a.expect_count, n); break;
      case 21: r = flag(v, a.dry_run, n); break;
      case 22: r = count(v, a.ttl, n); break;
      case 23: r = text(v, a.id, n); break;
      default: r = text(v, a.action, n); break;
    }
    if (!r) return std::unexpected(std::move(r.error()));
  }
  return a;
}

std::expected<Args, errors::ToolError> args_error(Result<Args> parsed) {
  if (!parsed) return std::unexpected(errors::error_object("InvalidArgument", "invalid tool arguments"));
  return std::move(*parsed);
}

}  // namespace orvo::tools
