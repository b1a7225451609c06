#include "tools/mod.h"

#include <array>
#include <cassert>

#include "text/text.h"
#include "tools/content.h"
#include "tools/schemas.h"

namespace orvo::tools {
namespace {

using Json = nlohmann::json;

constexpr std::array<ToolSpec, 15> kCatalogue{{
    {"mounts", "List named mounts, permissions, provider, index age and totals. No credentials or bucket names.", "",
     "", true, false, true, "mounts"},
    {"ls",
     "List a workspace folder, depth 1–3. Results are flattened in path order, with depth relative to path and "
     "cursor pagination; up to 1000 entries per page. fresh:true reads live. Use cursor for the next page; index "
     "totals may be partial.",
     "path cursor limit depth fresh", "path", true, false, true, "entries"},
    {"stat", "Read live object metadata: size, mtime, etag and content type.", "path", "path", true, false, true,
     "path"},
    {"read",
     "Read numbered text lines. Returned cursor resumes at a byte boundary with line numbering; offset skips lines "
     "within the fetched window, limit is in lines. Ranged fetch up to workspace max_read_bytes (default 256 KiB). "
     "Reports truncation and etag. Images below 2 MiB return image content; binary suggests share.",
     "path cursor offset limit", "path", true, false, true, "path"},
    {"write",
     "Write UTF-8 content. Creates only by default; give if_match or overwrite:true to replace. Reports "
     "strong/weak enforcement and preserved trash.",
     "path content if_match overwrite", "path content", false, true, false, "path"},
    {"edit",
     "Exact text replacement within max_read_bytes (default 256 KiB). old must occur once unless replace_all:true. "
     "Reads an etag and writes with IfMatch; optional if_match guards the initial read. Binary and oversized files "
     "are refused.",
     "path old new replace_all if_match", "path old new", false, true, false, "path"},
    {"glob",
     "Match using the index. Relative patterns use path (default /). Examples: path /scratch/x/many/ with "
     "file-*.txt matches direct children; the same path with **/*.txt matches any depth. Absolute "
     "/scratch/**/*.md matches workspace paths. Up to 1000 entries per page, cursor pagination; reports "
     "missing/partial index and age.",
     "path pattern cursor limit", "pattern", true, false, true, "entries"},
    {"search",
     "Search file names using the shared name index. Optional path scopes the search; default all mounts. Up to "
     "1000 entries per page with cursor and index freshness.",
     "path query cursor limit", "query", true, false, true, "entries"},
    {"grep",
     "Regex over text; optional workspace glob, path scope, context (0–10). Index candidates or live fallback "
     "bounded to 100000 enumerated entries. Skips binary/oversized files; obeys file, byte and concurrency "
     "budgets. Cursor resumes after the last scanned file.",
     "path pattern glob context limit cursor max_files", "path pattern", true, false, true, "matches"},
    {"mkdir", "Create a directory marker in a writable mount.", "path", "path", false, false, true, "path"},
    {"cp",
     "Copy a file or folder to an unoccupied destination, across mounts. Runs as a job; waits up to 10 seconds "
     "then returns an id for job.",
     "from to", "from to", false, false, false, "id"},
    {"mv",
     "Move a file or folder to an unoccupied destination, across mounts. Source mount must allow full access. "
     "Runs as a job; waits up to 10 seconds.",
     "from to", "from to", false, true, false, "id"},
    {"rm",
     "Delete to trash, up to workspace rm_objects. Folders require recursive:true; actual deletion requires "
     "expect_count matching a live count of files and directory markers. dry_run needs no expect_count and lists "
     "the first 200 paths and exact count without deleting. Runs as a job, inline wait up to 10 seconds.",
     "path recursive expect_count dry_run", "path", false, true, false, "count"},
    {"share",
     "Create a temporary read URL. TTL seconds is capped by the workspace limit (default maximum 24 hours). "
     "Requires backend presign support.",
     "path ttl", "path", true, false, false, "url"},
    {"job",
     "Read job status/progress or request cooperative cancellation with action:cancel (default status). IDs "
     "belong to this session. Cancellation may leave partial work; consult status. No backend paths are accepted.",
     "id action", "id", false, false, true, "id"},
}};

constexpr std::string_view kWorkspacePath = "Workspace path; use a trailing / for a directory.";
constexpr std::string_view kScopePath = "Optional workspace scope; defaults to / (all mounts).";

struct ArgSpec {
  std::string_view name;
  const char* type;
  std::string_view description;
};

constexpr std::array<ArgSpec, 26> kArguments{{
    {"path", "string", kWorkspacePath},
    {"from", "string", "Source workspace path; file or directory."},
    {"to", "string", "Unoccupied destination workspace path."},
    {"cursor", "string",
     "Opaque continuation returned by this tool; omit for the first page. Keep the same scope and query."},
    {"limit", "integer", "Maximum results per page, 1..=1000; default 200."},
    {"depth", "integer", "Directory depth, 1..=3; default 1."},
    {"fresh", "boolean", "Read live backend metadata instead of cached listings; default false."},
    {"offset", "integer", "Zero-based number of lines to skip inside this fetched byte window; default 0."},
    {"content", "string", "Complete UTF-8 file contents to write, including any desired final newline."},
    {"if_match", "string", "Expected current etag from stat/read/write/edit; mutually exclusive with overwrite:true."},
    {"overwrite", "boolean", "Replace an existing file without an etag guard; default false (create only)."},
    {"old", "string", "Nonempty exact text to replace; must occur once unless replace_all is true."},
    {"new", "string", "Replacement text; may be empty to remove old text."},
    {"replace_all", "boolean", "Replace every occurrence of old; default false."},
    {"pattern", "string", "Regular expression to match in UTF-8 text; RE2 regex syntax."},
    {"query", "string", "File name search text; results are ordered by relevance score."},
    {"glob", "string", "Optional workspace glob restricting grep candidates; default all files in scope."},
    {"context", "integer", "Lines before and after each grep match, 0..=10; default 0."},
    {"max_files", "integer",
     "Positive maximum files to scan; capped by the workspace grep_files budget; defaults to that budget."},
    {"recursive", "boolean", "Required true to delete a folder and its contents; default false."},
    {"expect_count", "integer",
     "Expected live object count including directory markers; required for actual folder deletion, optional for "
     "dry_run."},
    {"dry_run", "boolean", "Preview deletion count and up to 200 paths without deleting; default false."},
    {"ttl", "integer", "URL lifetime in seconds, positive; default 3600, capped by workspace max_share_ttl."},
    {"id", "string", "Job id returned by cp, mv or rm in this session."},
    {"action", "string", "Job action: status (default) or cancel."},
    {"", nullptr, ""},
}};

std::string_view description_of(std::string_view tool, const ArgSpec& arg) {
  if (arg.name == "path" && (tool == "glob" || tool == "search")) return kScopePath;
  if (arg.name == "limit" && tool == "read") return "Maximum lines returned, 1..=10000; default 200.";
  if (arg.name == "pattern" && tool == "glob") return "Workspace glob using * within a segment and ** across directories.";
  return arg.description;
}

const ArgSpec& arg_spec(std::string_view name) {
  for (const ArgSpec& a : kArguments) {
    if (a.name == name) return a;
  }
  assert(false && "catalogue argument without a type");
  return kArguments.back();
}

// The catalogue separates names with single blanks, but splitting at any
// Unicode white space keeps a stray tab or no-break space from making a name.
std::vector<std::string> split_names(std::string_view text) {
  std::vector<std::string> names;
  std::string current;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 1;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    std::string_view ch = text.substr(i, len);
    if (text::trim_white_space(ch).empty()) {
      if (!current.empty()) names.push_back(std::move(current));
      current.clear();
    } else {
      current.append(ch);
    }
    i += len;
  }
  if (!current.empty()) names.push_back(std::move(current));
  return names;
}

Json input_schema(const ToolSpec& spec) {
  Json properties = Json::object();
  for (const std::string& name : split_names(spec.args)) {
    const ArgSpec& arg = arg_spec(name);
    Json property{{"description", description_of(spec.name, arg)}, {"type", arg.type}};
    if (std::string_view(arg.type) == "integer") property["minimum"] = 0;
    properties[name] = std::move(property);
  }
  Json required = Json::array();
  for (std::string& name : split_names(spec.required)) required.push_back(std::move(name));
  return Json{{"additionalProperties", false},
              {"properties", std::move(properties)},
              {"required", std::move(required)},
              {"type", "object"}};
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::optional<std::string> base64url_decode(std::string_view token) {
  if (token.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(token.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : token) {
    int v = sextet(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Canonical form only: the bits left over after the last byte are zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string member_text(const Json& data, const char* key, std::string_view fallback = "") {
  if (data.is_object()) {
    auto it = data.find(key);
    if (it != data.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(fallback);
}

std::string member_json(const Json& data, const char* key) {
  if (data.is_object()) {
    auto it = data.find(key);
    if (it != data.end()) return json_text(*it);
  }
  return "null";
}

bool has(const Json& data, const char* key) { return data.is_object() && data.contains(key); }

}  // namespace

std::span<const ToolSpec> tool_specs() { return kCatalogue; }

nlohmann::json list_tools() {
  Json tools = Json::array();
  for (const ToolSpec& spec : kCatalogue) {
    Json output = schemas::output_schema(spec.name, spec.result_key);
    assert(output.is_object());
    tools.push_back(Json{{"annotations",
                          {{"destructiveHint", spec.destructive},
                           {"idempotentHint", spec.idempotent},
                           {"readOnlyHint", spec.read_only}}},
                         {"description", spec.description},
                         {"inputSchema", input_schema(spec)},
                         {"name", spec.name},
                         {"outputSchema", std::move(output)}});
  }
  return tools;
}

ToolResult<std::string> require_arg(std::optional<std::string> arg, std::string_view name) {
  if (!arg) return std::unexpected(errors::error_object("InvalidArgument", "missing " + std::string(name)));
  return std::move(*arg);
}

ToolResult<std::uint64_t> page_limit(std::optional<std::uint64_t> limit) {
  if (!limit) return 200;
  if (*limit < 1 || *limit > 1000) {
    return std::unexpected(errors::error_object("InvalidArgument", "limit must be 1..=1000"));
  }
  return *limit;
}

std::string encode_cursor(std::string_view text) {
  std::string out;
  out.reserve((text.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= text.size(); i += 3) {
    std::uint32_t v = static_cast<unsigned char>(text[i]) << 16 | static_cast<unsigned char>(text[i + 1]) << 8 |
                      static_cast<unsigned char>(text[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  std::size_t rest = text.size() - i;
  if (rest == 1) {
    std::uint32_t v = static_cast<unsigned char>(text[i]) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    std::uint32_t v = static_cast<unsigned char>(text[i]) << 16 | static_cast<unsigned char>(text[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

ToolResult<std::optional<std::string>> decode_cursor(const std::optional<std::string>& token) {
  if (!token) return std::optional<std::string>();
  std::optional<std::string> text = base64url_decode(*token);
  if (!text || !content::is_utf8(*text)) {
    return std::unexpected(errors::error_object("InvalidArgument", "invalid cursor"));
  }
  return text;
}

std::string path_text(const vfs::ParsedPath& path) {
  if (path.mount.empty()) return "/";
  return "/" + path.mount + "/" + path.rest;
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

server::ToolOutput summary_text(nlohmann::json data) {
  std::string text;
  auto is_string = [&](const char* key) { return data.is_object() && data.contains(key) && data[key].is_string(); };
  if (is_string("id")) {
    text = "job " + member_text(data, "id") + " " + member_text(data, "status", "running") +
           " done=" + member_json(data, "done") + " total=" + member_json(data, "total") + " " +
           member_text(data, "partial_work");
  } else if (has(data, "dry_run") && data["dry_run"] == true) {
    text = "delete preview: " + member_json(data, "count") + " objects cut=" + member_json(data, "cut");
  } else if (is_string("url")) {
    text = "shared " + member_text(data, "path") + " ttl=" + member_json(data, "ttl") + " s\n" +
           member_text(data, "url");
  } else if (has(data, "strength")) {
    text = std::string(has(data, "replacements") ? "edited" : "wrote") + " " + member_text(data, "path") + " " +
           member_json(data, "bytes") + " B etag=" + member_json(data, "etag") +
           " strength=" + member_text(data, "strength");
  } else if (has(data, "size")) {
    text = member_text(data, "path") + " " + member_json(data, "size") + " B etag=" + member_json(data, "etag");
  } else {
    text = "created directory " + member_text(data, "path", "/");
  }
  return server::ToolOutput{std::move(text), std::nullopt, std::move(data)};
}

}  // namespace orvo::tools
