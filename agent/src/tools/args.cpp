/*
 * Turns the JSON arguments of a tool call into one typed `Args` record. The table `kArgs` drives
 * it: `parse_args` looks each key up there, and the member pointer in the matching row selects the
 * `read_into` overload that checks and stores the value. `arg_specs` and `json_type` expose the
 * same table, so names and types described elsewhere come from the rows the parser uses.
 * `args_error` then turns the parser's result into the form a tool answers with.
 */
#include "tools/args.h"

#include <array>

namespace orvo::tools {
namespace {

// The unsigned test must come first, because nlohmann's `is_number_integer` is true for unsigned
// values too: 5 gives "unsigned integer" and -5 gives "integer".
std::string type_name(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return "unsigned integer";
  if (v.is_number_integer()) return "integer";
  return v.type_name();
}

Result<void> read_into(nlohmann::json& v, std::optional<std::string>& out, const char* name) {
  if (!v.is_string()) return fail("invalid type: " + type_name(v) + " for `" + name + "`, expected a string");
  // Moves the text out of the JSON value, which is why this overload takes a non-const reference.
  // A large `content` is not copied, and the value must not be read again afterwards.
  out = std::move(v.get_ref<std::string&>());
  return {};
}

Result<void> read_into(const nlohmann::json& v, std::optional<bool>& out, const char* name) {
  if (!v.is_boolean()) return fail("invalid type: " + type_name(v) + " for `" + name + "`, expected a boolean");
  out = v.get<bool>();
  return {};
}

Result<void> read_into(const nlohmann::json& v, std::optional<std::uint64_t>& out, const char* name) {
  // Holds for integers the parser stored as signed, such as -5 and also -0. Floats such as 1e3
  // pass this test and are refused by the next one as a wrong type.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    return fail(std::string("invalid value: negative integer for `") + name + "`, expected an unsigned integer");
  }
  if (!v.is_number_unsigned()) {
    return fail("invalid type: " + type_name(v) + " for `" + name + "`, expected an unsigned integer");
  }
  out = v.get<std::uint64_t>();
  return {};
}

// The order is the record's and the order an unknown name's message lists.
constexpr ArgSpec kArgs[] = {
    {"path", &Args::path, "Workspace path; use a trailing / for a directory."},
    {"from", &Args::from, "Source workspace path; file or directory."},
    {"to", &Args::to, "Unoccupied destination workspace path."},
    {"cursor", &Args::cursor,
     "Opaque continuation returned by this tool; omit for the first page. Keep the same scope and query."},
    {"limit", &Args::limit, "Maximum results per page, 1..=1000; default 200."},
    {"depth", &Args::depth, "Directory depth, 1..=3; default 1."},
    {"fresh", &Args::fresh, "Read live backend metadata instead of cached listings; default false."},
    {"offset", &Args::offset, "Zero-based number of lines to skip inside this fetched byte window; default 0."},
    {"content", &Args::content, "Complete UTF-8 file contents to write, including any desired final newline."},
    {"if_match", &Args::if_match,
     "Expected current etag from stat/read/write/edit; mutually exclusive with overwrite:true."},
    {"overwrite", &Args::overwrite, "Replace an existing file without an etag guard; default false (create only)."},
    {"old", &Args::old, "Nonempty exact text to replace; must occur once unless replace_all is true."},
    {"new", &Args::new_, "Replacement text; may be empty to remove old text."},
    {"replace_all", &Args::replace_all, "Replace every occurrence of old; default false."},
    {"pattern", &Args::pattern, "Regular expression to match in UTF-8 text; RE2 regex syntax."},
    {"query", &Args::query, "File name search text; results are ordered by relevance score."},
    {"glob", &Args::glob, "Optional workspace glob restricting grep candidates; default all files in scope."},
    {"context", &Args::context, "Lines before and after each grep match, 0..=10; default 0."},
    {"max_files", &Args::max_files,
     "Positive maximum files to scan; capped by the workspace grep_files budget; defaults to that budget."},
    {"recursive", &Args::recursive, "Required true to delete a folder and its contents; default false."},
    {"expect_count", &Args::expect_count,
     "Expected live object count including directory markers; required for actual folder deletion, optional for "
     "dry_run."},
    {"dry_run", &Args::dry_run, "Preview deletion count and up to 200 paths without deleting; default false."},
    {"ttl", &Args::ttl, "URL lifetime in seconds, positive; default 3600, capped by workspace max_share_ttl."},
    {"id", &Args::id, "Job id returned by cp, mv or rm in this session."},
    {"action", &Args::action, "Job action: status (default) or cancel."},
};

}  // namespace

// Taken by value so that strings can be moved out of it. The default nlohmann object iterates in
// key order, so with several bad arguments the alphabetically first is reported: {"path": 1,
// "depth": -1} fails on `depth`.
Result<Args> parse_args(nlohmann::json value) {
  if (!value.is_object()) return fail("invalid type: " + type_name(value) + ", expected a map");
  Args a;
  std::array<bool, std::size(kArgs)> seen{};
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    // The table size stands for "not found", as no row has that index.
    std::size_t index = seen.size();
    for (std::size_t k = 0; k < seen.size(); ++k) {
      if (key == kArgs[k].name) index = k;
    }
    if (index == seen.size()) {
      std::string names;
      for (const ArgSpec& arg : kArgs) {
        names += std::string(names.empty() ? "" : ", ") + "`" + std::string(arg.name) + "`";
      }
      return fail("unknown field `" + key + "`, expected one of " + names);
    }
    if (seen[index]) return fail("duplicate field `" + key + "`");
    seen[index] = true;
    nlohmann::json& v = it.value();
    // An explicit null counts as an omitted argument and leaves the member empty. The name was
    // checked before this, so an unknown key fails even when its value is null.
    if (v.is_null()) continue;
    // The variant holds a pointer to a string, unsigned or boolean member, and overload resolution
    // on `a.*member` picks the matching reader. A new member type needs both an `ArgMember`
    // alternative and a `read_into` overload.
    Result<void> r = std::visit([&](auto member) { return read_into(v, a.*member, key.c_str()); }, kArgs[index].member);
    if (!r) return std::unexpected(std::move(r.error()));
  }
  return a;
}

// The span views a table with static storage, so callers may keep it.
std::span<const ArgSpec> arg_specs() { return kArgs; }

const char* json_type(const ArgSpec& arg) {
  // In the order of ArgMember's alternatives.
  static constexpr const char* kTypes[] = {"string", "integer", "boolean"};
  // For `limit` the variant holds its second alternative, index 1, giving "integer". Reordering
  // `ArgMember` without this array would still compile but mislabel arguments.
  return kTypes[arg.member.index()];
}

std::expected<Args, errors::ToolError> args_error(Result<Args> parsed) {
  // The detailed parser message is dropped here; a caller that wants it must read `parsed` first.
  if (!parsed) return std::unexpected(errors::error_object("InvalidArgument", "invalid tool arguments"));
  return std::move(*parsed);
}

}  // namespace orvo::tools
