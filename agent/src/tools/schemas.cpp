/*
 * Builds JSON Schema documents as nlohmann::json values out of small functions. The first few make
 * single schema nodes, the next ones combine those into shapes such as a listing entry or a mount,
 * and the functions named in kData return bare property maps with no surrounding object schema.
 * output_schema picks one of those maps by name, wraps it as the data object and sets it beside
 * the error object in the envelope. Each call builds new values and no state is shared, so a
 * caller may change what it gets back.
 */
#include "tools/schemas.h"

namespace orvo::tools::schemas {
namespace {

using Json = nlohmann::json;

Json type(const char* name) { return Json{{"type", name}}; }
// Null satisfies this type, but a missing key is a separate matter decided by the enclosing
// object's "required" list. Unlike count(), a nullable integer carries no minimum.
Json nullable(const char* name) { return Json{{"type", Json::array({name, "null"})}}; }
Json count() { return Json{{"minimum", 0}, {"type", "integer"}}; }
Json array_of(Json items) { return Json{{"items", std::move(items)}, {"type", "array"}}; }
Json enumeration(std::initializer_list<const char*> values) {
  Json e = Json::array();
  for (const char* v : values) e.push_back(v);
  return Json{{"enum", std::move(e)}};
}
// With an empty required list the "required" key is left out altogether, so {} validates, as for
// index_state and skip_counts. additionalProperties is not set, so members that are not listed
// still pass.
Json object(Json properties, std::initializer_list<const char*> required) {
  Json o{{"properties", std::move(properties)}, {"type", "object"}};
  if (required.size() > 0) {
    Json r = Json::array();
    for (const char* name : required) r.push_back(name);
    o["required"] = std::move(r);
  }
  return o;
}

Json line_item() { return object({{"line", count()}, {"text", type("string")}}, {"line", "text"}); }

// Only path, is_dir and size must be present; a listing may leave out depth, etag, mtime and
// score.
Json entry_item() {
  return object({{"depth", count()},
                 {"etag", nullable("string")},
                 {"is_dir", type("boolean")},
                 {"mtime", nullable("integer")},
                 {"path", type("string")},
                 {"score", type("number")},
                 {"size", count()}},
                {"path", "is_dir", "size"});
}

Json index_state() {
  return object({{"age", nullable("integer")},
                 {"state", enumeration({"unavailable", "missing", "partial", "indexed", "mounts"})}},
                {});
}

// The two alternatives differ in JSON type, object against array, so a value can match at most one
// of them, as oneOf demands. An empty array matches the second.
Json listing_index() { return Json{{"oneOf", Json::array({index_state(), array_of(type("object"))})}}; }
Json source_enum() { return enumeration({"index", "live", "mixed"}); }
Json strength_enum() { return enumeration({"strong", "weak"}); }
Json status_enum() { return enumeration({"running", "completed", "failed", "cancelling", "cancelled"}); }

Json trash_list() {
  return array_of(
      Json{{"description", "Reserved workspace trash location, never a backend key"}, {"type", "string"}});
}

// context is required, so a match without surrounding lines has to carry an empty array instead of
// dropping the member.
Json match_item() {
  return object({{"context", array_of(line_item())},
                 {"line", count()},
                 {"path", type("string")},
                 {"text", type("string")}},
                {"path", "line", "text", "context"});
}

Json skip_counts() {
  return object({{"backend", count()}, {"binary", count()}, {"budget", count()}, {"glob", count()},
                 {"too_large", count()}},
                {});
}

Json mount_item() {
  return object({{"index", index_state()},
                 {"mode", enumeration({"read", "write", "full"})},
                 {"name", type("string")},
                 {"overlaps", array_of(type("string"))},
                 {"path", type("string")},
                 {"provider", type("string")},
                 {"totals", nullable("object")}},
                {"name", "path", "mode", "provider", "index", "totals"});
}

// The code list is closed: an error with a code that is not listed here fails validation, so a new
// code has to be added to it. Members beyond code and message are optional extras, such as the
// count that edit reports when the old text occurs more than once.
Json error_schema() {
  return object({{"code", enumeration({"NotFound", "Conflict", "ReadOnly", "OutsideWorkspace", "TooLarge",
                                       "LimitReached", "InvalidPath", "InvalidArgument", "BackendError",
                                       "IndexUnavailable", "Cancelled"})},
                 {"count", count()},
                 {"current_etag", nullable("string")},
                 {"message", type("string")},
                 {"retryable", type("boolean")},
                 {"size", count()},
                 {"suggested_tool", type("string")}},
                {"code", "message"});
}

// Returns the bare property map, not an object schema, because it serves twice: directly as the
// "job" data and as the base that deletion_data extends.
Json job_properties() {
  return Json{{"count", count()},         {"done", count()},         {"error", nullable("object")},
              {"id", type("string")},     {"partial_work", nullable("string")},
              {"path", type("string")},   {"status", status_enum()}, {"total", count()},
              {"trash", trash_list()}};
}

Json listing_data() {
  return Json{{"cursor", nullable("string")},       {"cut", type("boolean")},
              {"entries", array_of(entry_item())},  {"index", listing_index()},
              {"index_age", nullable("integer")},   {"path", type("string")},
              {"source", source_enum()},            {"totals", nullable("object")}};
}

Json grep_data() {
  return Json{{"bytes", count()},
              {"cursor", nullable("string")},
              {"cut", type("boolean")},
              {"index", listing_index()},
              {"index_age", nullable("integer")},
              {"matches", array_of(match_item())},
              {"path", type("string")},
              {"scanned", count()},
              {"skipped", skip_counts()},
              {"source", source_enum()}};
}

Json mounts_data() {
  return Json{{"limits", type("object")}, {"mounts", array_of(mount_item())}, {"path", type("string")}};
}

Json stat_data() {
  return Json{{"content_type", nullable("string")}, {"etag", nullable("string")}, {"is_dir", type("boolean")},
              {"mtime", nullable("integer")},       {"path", type("string")},     {"size", count()}};
}

// One map covers text, binary and image answers. The schema does not tie members to a kind, so it
// will not notice, for example, lines beside kind "binary".
Json read_data() {
  return Json{{"bytes", count()},
              {"content_type", nullable("string")},
              {"cursor", nullable("string")},
              {"etag", nullable("string")},
              {"fetched_cut", type("boolean")},
              {"is_dir", type("boolean")},
              {"kind", enumeration({"text", "binary", "image"})},
              {"lines", array_of(line_item())},
              {"mtime", nullable("integer")},
              {"next_offset", nullable("integer")},
              {"path", type("string")},
              {"size", count()},
              {"suggested_tool", Json{{"const", "share"}}},
              {"truncated", type("boolean")}};
}

// These members mirror what written() in write.cpp produces; edit_data adds replacements to the
// same set. A member renamed there has to be renamed in both maps.
Json write_data() {
  return Json{{"bytes", count()},        {"etag", nullable("string")}, {"path", type("string")},
              {"strength", strength_enum()}, {"trash", trash_list()}};
}

Json edit_data() {
  return Json{{"bytes", count()},          {"etag", nullable("string")},     {"path", type("string")},
              {"replacements", count()},   {"strength", strength_enum()},    {"trash", trash_list()}};
}

// job_properties() returns a new value, so the three additions here do not show up in the "job"
// schema.
Json deletion_data() {
  Json p = job_properties();
  p["cut"] = type("boolean");
  p["dry_run"] = type("boolean");
  p["paths"] = array_of(type("string"));
  return p;
}

Json share_data() { return Json{{"path", type("string")}, {"ttl", count()}, {"url", type("string")}}; }

// Ties a data name to the function that builds its properties. Holding a function pointer instead
// of a Json value lets the table be constexpr, with the JSON built only on lookup.
struct DataSchema {
  std::string_view name;
  Json (*properties)();
};

constexpr DataSchema kData[] = {
    {"listing", listing_data},
    {"grep", grep_data},
    {"mounts", mounts_data},
    {"stat", stat_data},
    {"read", read_data},
    {"write", write_data},
    {"edit", edit_data},
    {"job", job_properties},
    {"deletion", deletion_data},
    {"share", share_data},
};

// Linear search in kData. A misspelt name raises no error; it silently yields the path-only map.
Json data_properties(std::string_view name) {
  for (const DataSchema& d : kData) {
    if (d.name == name) return d.properties();
  }
  return Json{{"path", type("string")}};
}

}  // namespace

// result_key becomes the only required member of data, and it is not checked against the chosen
// property map: a key absent from that map would be required yet have no type.
nlohmann::json output_schema(std::string_view data_name, std::string_view result_key) {
  Json data{{"properties", data_properties(data_name)},
            {"required", Json::array({std::string(result_key)})},
            {"type", "object"}};
  // The branches select on the constant value of ok. {"ok": true, "data": {...}} matches only this
  // one, while {"ok": true} alone matches neither, for want of data, and is rejected by oneOf.
  Json ok_branch{{"properties", {{"ok", {{"const", true}}}}}, {"required", Json::array({"data"})}};
  Json error_branch{{"properties", {{"ok", {{"const", false}}}}}, {"required", Json::array({"error"})}};
  // ok must be required at the top level because "properties" does not constrain a missing member:
  // without this, {"data": {...}} would pass the first branch. The shapes of data and error are
  // checked here, not inside the branches.
  return Json{{"oneOf", Json::array({std::move(ok_branch), std::move(error_branch)})},
              {"properties", {{"data", std::move(data)}, {"error", error_schema()}, {"ok", type("boolean")}}},
              {"required", Json::array({"ok"})},
              {"type", "object"}};
}

}  // namespace orvo::tools::schemas
