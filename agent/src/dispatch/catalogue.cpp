/*
 * Holds the table of tools and turns its rows into the JSON tool objects a client is shown. A
 * row's argument names are split at blanks, looked up among the shared argument records and turned
 * into schema properties; the required names pass through the same splitter. The output schema is
 * built from the row's output name and result key. Handlers and checks are only stored here: the
 * dispatcher calls them, and it pairs a row with its JSON by position.
 */
#include "dispatch/catalogue.h"

#include <array>
#include <cassert>

#include "text/text.h"
#include "tools/grep.h"
#include "tools/jobs.h"
#include "tools/query.h"
#include "tools/read.h"
#include "tools/schemas.h"
#include "tools/share.h"
#include "tools/write.h"

namespace orvo::tools {
namespace {

namespace asio = boost::asio;
using Json = nlohmann::json;
using Ctx = std::shared_ptr<WorkspaceContext>;

// This adapter and the three below drop the tool name, which the Handler signature passes but
// these tools do not take. They are plain functions that return the tool's own awaitable, so they
// add no coroutine of their own.
asio::awaitable<ToolOutcome> stat(Ctx c, std::string, Args a) { return read::stat(std::move(c), std::move(a)); }
asio::awaitable<ToolOutcome> read_file(Ctx c, std::string, Args a) { return read::read(std::move(c), std::move(a)); }
asio::awaitable<ToolOutcome> grep_files(Ctx c, std::string, Args a) { return grep::grep(std::move(c), std::move(a)); }
asio::awaitable<ToolOutcome> share_path(Ctx c, std::string, Args a) { return share::share(std::move(c), std::move(a)); }

// An empty text occurs everywhere: there is nothing to replace.
const char* edit_check(const Args& a) { return a.old && a.old->empty() ? "old must not be empty" : nullptr; }
// No action means status.
const char* job_check(const Args& a) {
  // The comparison is exact: an absent action, status and cancel pass, while Cancel with a capital
  // or an empty text is refused.
  return a.action && *a.action != "status" && *a.action != "cancel" ? "job action must be status or cancel" : nullptr;
}

// The columns follow the field order of ToolSpec, and the three flags are read_only, destructive
// and idempotent; swapping two of them still compiles. Each name in the fourth column must also
// stand in the third, because the dispatcher refuses undeclared arguments and the tool could then
// never be called. The mkdir row stops after its handler, so its check is null and its output name
// empty. Keep the array size in step with the rows: one row too many fails to compile, but one too
// few leaves a last row with no name and a null handler.
constexpr std::array<ToolSpec, 15> kCatalogue{{
    {"mounts", "List named mounts, permissions, provider, index age and totals. No credentials or bucket names.", "",
     "", true, false, true, "mounts", query::mounts_tool, nullptr, "mounts"},
    {"ls",
     "List a workspace folder, depth 1–3. Results are flattened in path order, with depth relative to path and "
     "cursor pagination; up to 1000 entries per page. fresh:true reads live. Use cursor for the next page; index "
     "totals may be partial.",
     "path cursor limit depth fresh", "path", true, false, true, "entries", query::ls_tool, nullptr, "listing"},
    {"stat", "Read live object metadata: size, mtime, etag and content type.", "path", "path", true, false, true,
     "path", stat, nullptr, "stat"},
    {"read",
     "Read numbered text lines. Returned cursor resumes at a byte boundary with line numbering; offset skips lines "
     "within the fetched window, limit is in lines. Ranged fetch up to workspace max_read_bytes (default 256 KiB). "
     "Reports truncation and etag. Images below 2 MiB return image content; binary suggests share.",
     "path cursor offset limit", "path", true, false, true, "path", read_file, nullptr, "read"},
    {"write",
     "Write UTF-8 content. Creates only by default; give if_match or overwrite:true to replace. Reports "
     "strong/weak enforcement and preserved trash.",
     "path content if_match overwrite", "path content", false, true, false, "path", write::write_tool, nullptr,
     "write"},
    {"edit",
     "Exact text replacement within max_read_bytes (default 256 KiB). old must occur once unless replace_all:true. "
     "Reads an etag and writes with IfMatch; optional if_match guards the initial read. Binary and oversized files "
     "are refused.",
     "path old new replace_all if_match", "path old new", false, true, false, "path", write::edit_tool, edit_check,
     "edit"},
    {"glob",
     "Match using the index. Relative patterns use path (default /). Examples: path /scratch/x/many/ with "
     "file-*.txt matches direct children; the same path with **/*.txt matches any depth. Absolute "
     "/scratch/**/*.md matches workspace paths. Up to 1000 entries per page, cursor pagination; reports "
     "missing/partial index and age.",
     "path pattern cursor limit", "pattern", true, false, true, "entries", query::glob_tool, nullptr, "listing"},
    {"search",
     "Search file names using the shared name index. Optional path scopes the search; default all mounts. Up to "
     "1000 entries per page with cursor and index freshness.",
     "path query cursor limit", "query", true, false, true, "entries", query::search_tool, nullptr, "listing"},
    {"grep",
     "Regex over text; optional workspace glob, path scope, context (0–10). Index candidates or live fallback "
     "bounded to 100000 enumerated entries. Skips binary/oversized files; obeys file, byte and concurrency "
     "budgets. Cursor resumes after the last scanned file.",
     "path pattern glob context limit cursor max_files", "path pattern", true, false, true, "matches", grep_files,
     nullptr, "grep"},
    {"mkdir", "Create a directory marker in a writable mount.", "path", "path", false, false, true, "path",
     write::mkdir_tool},
    {"cp",
     "Copy a file or folder to an unoccupied destination, across mounts. Runs as a job; waits up to 10 seconds "
     "then returns an id for job.",
     "from to", "from to", false, false, false, "id", jobs::cp_tool, nullptr, "job"},
    {"mv",
     "Move a file or folder to an unoccupied destination, across mounts. Source mount must allow full access. "
     "Runs as a job; waits up to 10 seconds.",
     "from to", "from to", false, true, false, "id", jobs::mv_tool, nullptr, "job"},
    {"rm",
     "Delete to trash, up to workspace rm_objects. Folders require recursive:true; actual deletion requires "
     "expect_count matching a live count of files and directory markers. dry_run needs no expect_count and lists "
     "the first 200 paths and exact count without deleting. Runs as a job, inline wait up to 10 seconds.",
     "path recursive expect_count dry_run", "path", false, true, false, "count", jobs::rm_tool, nullptr, "deletion"},
    {"share",
     "Create a temporary read URL. TTL seconds is capped by the workspace limit (default maximum 24 hours). "
     "Requires backend presign support.",
     "path ttl", "path", true, false, false, "url", share_path, nullptr, "share"},
    {"job",
     "Read job status/progress or request cooperative cancellation with action:cancel (default status). IDs "
     "belong to this session. Cancellation may leave partial work; consult status. No backend paths are accepted.",
     "id action", "id", false, false, true, "id", jobs::job_tool, job_check, "job"},
}};

constexpr std::string_view kScopePath = "Optional workspace scope; defaults to / (all mounts).";

// One argument record serves every tool that takes that name, so tools where the shared text would
// not fit get their own wording here. Only the description changes; the type still comes from the
// record. For example, limit reads differently for the read tool, while grep's limit keeps the
// record's text.
std::string_view description_of(std::string_view tool, const ArgSpec& arg) {
  if (arg.name == "path" && (tool == "glob" || tool == "search")) return kScopePath;
  if (arg.name == "limit" && tool == "read") return "Maximum lines returned, 1..=10000; default 200.";
  if (arg.name == "pattern" && tool == "glob") return "Workspace glob using * within a segment and ** across directories.";
  return arg.description;
}

// Finds the record by a linear search. The returned reference points at an element the span views,
// not into the local span itself.
const ArgSpec& arg_spec(std::string_view name) {
  const std::span<const ArgSpec> args = arg_specs();
  for (const ArgSpec& a : args) {
    if (a.name == name) return a;
  }
  // Reached only when a catalogue row names an argument without a record. A debug build stops
  // here; with assertions compiled out, the first record stands in, so the property keeps the
  // requested name but takes that record's text and type.
  assert(false && "catalogue argument the record does not hold");
  return args.front();
}

// The catalogue separates names with single blanks, but splitting at any
// Unicode white space keeps a stray tab or no-break space from making a name.
std::vector<std::string> split_names(std::string_view text) {
  std::vector<std::string> names;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    // Moves i past one code point, the loop's only step forward. Taking the bytes in between as a
    // unit lets a blank of several bytes be recognised whole.
    text::next_code_point(text, i);
    const std::string_view ch = text.substr(start, i - start);
    if (text::is_blank(ch)) {
      // Nothing is pushed for an empty name, so leading or doubled blanks are harmless: two blanks
      // between path and cursor still give just those two names.
      if (!current.empty()) names.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next name is
      // collected.
      current.clear();
    } else {
      current.append(ch);
    }
  }
  // The last name has no blank after it to push it. An empty text, like the argument list of
  // mounts, gives no names at all.
  if (!current.empty()) names.push_back(std::move(current));
  return names;
}

// Builds the object schema of a tool's arguments, which the dispatcher later reads back to check
// calls. For job it holds the properties id and action and the required list with id alone; for
// mounts both are present but empty.
Json input_schema(const ToolSpec& spec) {
  Json properties = Json::object();
  for (const std::string& name : split_names(spec.args)) {
    const ArgSpec& arg = arg_spec(name);
    const char* type = json_type(arg);
    Json property{{"description", description_of(spec.name, arg)}, {"type", type}};
    // Wrapping the pointer in a string_view compares the text; comparing two char pointers would
    // compare addresses.
    if (std::string_view(type) == "integer") property["minimum"] = 0;
    properties[name] = std::move(property);
  }
  Json required = Json::array();
  // The names are taken by mutable reference so that each string can be moved out of the temporary
  // vector, which lives until the loop ends.
  for (std::string& name : split_names(spec.required)) required.push_back(std::move(name));
  return Json{{"additionalProperties", false},
              {"properties", std::move(properties)},
              {"required", std::move(required)},
              {"type", "object"}};
}

}  // namespace

// The table has static storage, so the span, and the row pointers a checked call carries, stay
// valid as long as the program runs.
std::span<const ToolSpec> tool_specs() { return kCatalogue; }

// Entry i of the result must describe row i, since the dispatcher uses the same index for both.
// Skipping or sorting rows here would make it check calls against another tool's schema.
nlohmann::json list_tools(std::span<const ToolSpec> rows) {
  Json tools = Json::array();
  for (const ToolSpec& spec : rows) {
    Json output = schemas::output_schema(spec.output, spec.result_key);
    // An output name or result key that yields no schema object stops a debug build here, before
    // the tool is published.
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

}  // namespace orvo::tools
