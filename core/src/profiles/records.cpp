/*
 * Turns parsed JSON nodes into saved connections, installer entries, sort modes and plain values,
 * and writes JSON back out. The readers check the node's kind, let the walk helpers hand each
 * field to a setter by index, and return the first error without a partial result. Output takes
 * two routes: pretty dumps a built JSON value with indentation, while the append functions and
 * CompactObject write straight into the caller's string. A CompactObject opens its brace on
 * construction, adds fields in call order and needs end() to close it.
 */
#include "profiles/records.h"

#include <charconv>
#include <cmath>

namespace orvo::profiles {

namespace {
const std::vector<std::string_view>& sort_names() {
  // A name's position is the numeric value of its SortMode, in both directions: 2 is written as
  // "Recent", and "Recent" is read as 2. Reordering one without the other changes what stored
  // names mean.
  static const std::vector<std::string_view> names = {"Manual", "Name", "Recent", "Usage"};
  return names;
}
}  // namespace

// at() throws std::out_of_range for a mode outside the table.
std::string_view sort_mode_name(SortMode mode) { return sort_names().at(static_cast<std::size_t>(mode)); }

}  // namespace orvo::profiles

namespace orvo::profiles::json {

namespace {

// connection_field works by position in this list, so the two must change together.
const std::vector<FieldSpec>& connection_fields() {
  static const std::vector<FieldSpec> f = {{"id", true}, {"namespace", true}, {"last_used", true}};
  return f;
}

constexpr std::string_view kConnectionTuple = "struct Connection with 3 elements";

// Index 1 is the text field. Index 0 sets the id and anything else lands in last_used, so callers
// must stay within 0 to 2.
std::expected<void, Error> connection_field(SavedConnection& c, std::size_t index, const Node& v) {
  if (index == 1) {
    auto s = read_string(v);
    if (!s) return std::unexpected(s.error());
    c.ns = std::move(*s);
    return {};
  }
  auto n = read_u64(v);
  if (!n) return std::unexpected(n.error());
  (index == 0 ? c.id : c.last_used) = *n;
  return {};
}

// Accepts two forms with the same meaning: {"id":7,"namespace":"a","last_used":9} and [7,"a",9].
// Any other kind is a type error.
std::expected<SavedConnection, Error> read_connection(const Node& node) {
  SavedConnection c;
  auto field = [&](std::size_t index, const Node& v) { return connection_field(c, index, v); };
  std::expected<void, Error> r;
  if (node.kind == Node::Kind::Object) {
    r = walk_object(node, connection_fields(), false, field);
  } else if (node.kind == Node::Kind::Array) {
    r = walk_tuple(node, 3, 3, kConnectionTuple, field);
  } else {
    return std::unexpected(invalid_type(node, "struct Connection"));
  }
  if (!r) return std::unexpected(r.error());
  return c;
}

// The order is shared with installer_field, and it is also the element order of the array form.
const std::vector<FieldSpec>& installer_fields() {
  static const std::vector<FieldSpec> f = {
      {"file", true}, {"sha256", true}, {"size", true}, {"signature", true}};
  return f;
}

std::expected<void, Error> installer_field(InstallerEntry& e, std::size_t index, const Node& v) {
  // Only the size, at index 2, is a number; 0, 1 and 3 are the file, sha256 and signature texts.
  if (index == 2) {
    auto n = read_u64(v);
    if (!n) return std::unexpected(n.error());
    e.size = *n;
    return {};
  }
  auto s = read_string(v);
  if (!s) return std::unexpected(s.error());
  (index == 0 ? e.file : index == 1 ? e.sha256 : e.signature) = std::move(*s);
  return {};
}

}  // namespace

// Has three outcomes: an error, success with no entry for a JSON null, and success with an entry.
// Callers must test the outer result before the optional inside it.
std::expected<std::optional<InstallerEntry>, Error> read_installer_entry(const Node& node) {
  if (node.kind == Node::Kind::Null) return std::nullopt;
  InstallerEntry e;
  auto field = [&](std::size_t index, const Node& v) { return installer_field(e, index, v); };
  std::expected<void, Error> r;
  if (node.kind == Node::Kind::Object) {
    r = walk_object(node, installer_fields(), false, field);
  } else if (node.kind == Node::Kind::Array) {
    r = walk_tuple(node, 4, 4, "struct InstallerManifest with 4 elements", field);
  } else {
    return std::unexpected(invalid_type(node, "struct InstallerManifest"));
  }
  if (!r) return std::unexpected(r.error());
  return e;
}

std::expected<std::uint64_t, Error> read_u64(const Node& node) { return as_u64(node, "u64"); }
std::expected<bool, Error> read_bool(const Node& node) { return as_bool(node); }
std::expected<std::string, Error> read_string(const Node& node) { return as_string(node); }

std::expected<SortMode, Error> read_sort_mode(const Node& node) {
  auto index = as_variant(node, sort_names(), "enum SortMode");
  if (!index) return std::unexpected(index.error());
  // The index comes from sort_names, so the cast relies on that table following the enum.
  return static_cast<SortMode>(*index);
}

// All or nothing: one bad element fails the whole list. An empty array gives an empty list; order
// and repeated ids are kept.
std::expected<std::vector<SavedConnection>, Error> read_connections(const Node& node) {
  if (node.kind != Node::Kind::Array) return std::unexpected(invalid_type(node, "a sequence"));
  std::vector<SavedConnection> out;
  out.reserve(node.elements.size());
  for (const Node& e : node.elements) {
    auto c = read_connection(e);
    if (!c) return std::unexpected(c.error());
    out.push_back(std::move(*c));
  }
  return out;
}

// Non-ASCII text stays raw UTF-8, and invalid bytes become U+FFFD; the library's default handler
// would throw on them instead.
std::string pretty(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// ordered_json keeps insertion order, so the fields are written as listed here, under the names
// connection_fields expects.
nlohmann::ordered_json connection_json(const SavedConnection& connection) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["id"] = connection.id;
  o["namespace"] = connection.ns;
  o["last_used"] = connection.last_used;
  return o;
}

// Adds the surrounding quotes as well. Invalid UTF-8 is replaced, so a damaged name cannot make
// the dump throw halfway through an object.
void append_compact_string(std::string& out, std::string_view text) {
  // nlohmann's escapes are the form's: \b \f \n \r \t, \u00xx in lower case
  // for the other controls, everything else raw UTF-8.
  out += nlohmann::ordered_json(text).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void append_compact_number(std::string& out, double value) {
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[32];
  // Gives the shortest digits that read back to the same double, whatever the locale. That takes
  // at most 24 characters, so the buffer cannot run out.
  const auto written = std::to_chars(buf, buf + sizeof buf, value);
  const std::string_view digits(buf, static_cast<std::size_t>(written.ptr - buf));
  out += digits;
  // Keeps whole values recognisable as floating point: 5 becomes "5.0", while 0.25 and "1e+05"
  // stay as they are.
  if (digits.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_compact_strings(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t k = 0; k < texts.size(); ++k) {
    if (k > 0) out += ',';
    append_compact_string(out, texts[k]);
  }
  out += ']';
}

// Holds a reference, so the string must outlive this object, and nothing else may append to it
// between a key and its value.
CompactObject::CompactObject(std::string& out) : out_(out) { out_ += '{'; }

// Writes the comma before each field but the first, so no trailing comma needs removing. Exactly
// one value must follow each call. Repeated names are not detected.
void CompactObject::key(std::string_view name) {
  if (!first_) out_ += ',';
  first_ = false;
  append_compact_string(out_, name);
  out_ += ':';
}

CompactObject& CompactObject::boolean(std::string_view name, bool value) {
  key(name);
  out_ += value ? "true" : "false";
  return *this;
}

CompactObject& CompactObject::unsigned_integer(std::string_view name, std::uint64_t value) {
  key(name);
  // The largest 64-bit value has 20 digits, so 24 bytes are enough.
  char buf[24];
  const auto written = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, written.ptr);
  return *this;
}

CompactObject& CompactObject::number(std::string_view name, double value) {
  key(name);
  append_compact_number(out_, value);
  return *this;
}

CompactObject& CompactObject::string(std::string_view name, std::string_view value) {
  key(name);
  append_compact_string(out_, value);
  return *this;
}

CompactObject& CompactObject::optional_number(std::string_view name, std::optional<double> value) {
  // number() writes the key itself, so key() may run only on the path without a value. A missing
  // value still leaves its field in the object, as null.
  if (value) return number(name, *value);
  key(name);
  out_ += "null";
  return *this;
}

CompactObject& CompactObject::optional_string(std::string_view name, const std::optional<std::string>& value) {
  if (value) return string(name, *value);
  key(name);
  out_ += "null";
  return *this;
}

CompactObject& CompactObject::optional_unsigned(std::string_view name, std::optional<std::uint64_t> value) {
  if (value) return unsigned_integer(name, *value);
  key(name);
  out_ += "null";
  return *this;
}

// The field is always called "rates"; the name argument goes inside it, as in
// "rates":{"name":"a","egress_per_gb":0.09,"requests_per_thousand":5.0}.
CompactObject& CompactObject::rates(std::string_view name, double egress_per_gb, double requests_per_thousand) {
  key("rates");
  // Appends to the same string but tracks its own first field, so the nested object starts without
  // a comma and the outer one's state is untouched.
  CompactObject inner(out_);
  inner.string("name", name).number("egress_per_gb", egress_per_gb).number("requests_per_thousand",
                                                                           requests_per_thousand);
  // The nested brace must be closed before the caller adds another field.
  inner.end();
  return *this;
}

CompactObject& CompactObject::conflict_sample(const std::vector<std::string>& keys) {
  key("conflict_sample");
  append_compact_strings(out_, keys);
  return *this;
}

// Each pair becomes a two-element array, as in [["a","x"],["b","y"]]; an empty list gives [].
CompactObject& CompactObject::rejected_sample(const std::vector<std::pair<std::string, std::string>>& pairs) {
  key("rejected_sample");
  out_ += '[';
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (k > 0) out_ += ',';
    out_ += '[';
    append_compact_string(out_, pairs[k].first);
    out_ += ',';
    append_compact_string(out_, pairs[k].second);
    out_ += ']';
  }
  out_ += ']';
  return *this;
}

// Call once, after the last field. With no fields the result is {}.
void CompactObject::end() { out_ += '}'; }

}  // namespace orvo::profiles::json
