#pragma once
// A JSON-schema check for the keywords the tools' published schemas use
// (type, properties, required, items, enum, const, oneOf, minimum), so tests
// can hold every result to the schema its tool publishes. Anything else in a
// schema is an error, so a new keyword cannot slip by unchecked.

#include <string>

#include <nlohmann/json.hpp>

#include "dispatch/catalogue.h"
#include "tools/mod.h"

namespace orvo::tools::testing {

inline bool has_type(const nlohmann::json& v, const std::string& t) {
  if (t == "object") return v.is_object();
  if (t == "array") return v.is_array();
  if (t == "string") return v.is_string();
  if (t == "boolean") return v.is_boolean();
  if (t == "null") return v.is_null();
  if (t == "integer") return v.is_number_integer();
  if (t == "number") return v.is_number();
  return false;
}

// "" when `v` satisfies `schema`, else the first fault with its location.
inline std::string schema_fault(const nlohmann::json& schema, const nlohmann::json& v, const std::string& at = "$") {
  for (auto it = schema.begin(); it != schema.end(); ++it) {
    const std::string& k = it.key();
    const nlohmann::json& s = it.value();
    if (k == "description") continue;
    if (k == "type") {
      bool ok = false;
      if (s.is_string()) ok = has_type(v, s.get<std::string>());
      else
        for (const auto& t : s) ok = ok || has_type(v, t.get<std::string>());
      if (!ok) return at + ": not of type " + s.dump() + ": " + v.dump();
    } else if (k == "properties") {
      if (!v.is_object()) continue;
      for (auto p = s.begin(); p != s.end(); ++p) {
        if (v.contains(p.key())) {
          std::string f = schema_fault(p.value(), v[p.key()], at + "." + p.key());
          if (!f.empty()) return f;
        }
      }
    } else if (k == "required") {
      if (!v.is_object()) continue;
      for (const auto& r : s) {
        if (!v.contains(r.get<std::string>())) return at + ": lacks " + r.get<std::string>();
      }
    } else if (k == "items") {
      if (!v.is_array()) continue;
      for (std::size_t i = 0; i < v.size(); ++i) {
        std::string f = schema_fault(s, v[i], at + "[" + std::to_string(i) + "]");
        if (!f.empty()) return f;
      }
    } else if (k == "enum") {
      bool ok = false;
      for (const auto& e : s) ok = ok || e == v;
      if (!ok) return at + ": not in " + s.dump() + ": " + v.dump();
    } else if (k == "const") {
      if (s != v) return at + ": not " + s.dump();
    } else if (k == "oneOf") {
      int passed = 0;
      std::string faults;
      for (const auto& alt : s) {
        std::string f = schema_fault(alt, v, at);
        if (f.empty()) ++passed;
        else faults += " [" + f + "]";
      }
      if (passed != 1) return at + ": " + std::to_string(passed) + " oneOf branches match" + faults;
    } else if (k == "minimum") {
      if (v.is_number() && v.get<double>() < s.get<double>()) return at + ": below " + s.dump();
    } else {
      return at + ": schema keyword not understood: " + k;
    }
  }
  return "";
}

// The envelope the server builds from a tool's outcome, checked against the
// output schema the catalogue publishes for `tool`.
inline std::string envelope_fault(const std::string& tool, const nlohmann::json& envelope) {
  for (const auto& t : list_tools()) {
    if (t["name"] == tool) return schema_fault(t["outputSchema"], envelope);
  }
  return "no tool " + tool;
}

inline nlohmann::json success_envelope(const nlohmann::json& data) { return {{"data", data}, {"ok", true}}; }
inline nlohmann::json error_envelope(const nlohmann::json& error) { return {{"error", error}, {"ok", false}}; }

}  // namespace orvo::tools::testing
