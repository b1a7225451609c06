#include "profiles/records.h"

namespace orvo::profiles {

namespace {
const std::vector<std::string_view>& sort_names() {
  static const std::vector<std::string_view> names = {"Manual", "Name", "Recent", "Usage"};
  return names;
}
}  // namespace

std::string_view sort_mode_name(SortMode mode) { return sort_names().at(static_cast<std::size_t>(mode)); }

}  // namespace orvo::profiles

namespace orvo::profiles::json {

namespace {

const std::vector<FieldSpec>& connection_fields() {
  static const std::vector<FieldSpec> f = {{"id", true}, {"namespace", true}, {"last_used", true}};
  return f;
}

constexpr std::string_view kConnectionTuple = "struct Connection with 3 elements";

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

const std::vector<FieldSpec>& installer_fields() {
  static const std::vector<FieldSpec> f = {
      {"file", true}, {"sha256", true}, {"size", true}, {"signature", true}};
  return f;
}

std::expected<void, Error> installer_field(InstallerEntry& e, std::size_t index, const Node& v) {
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
  return static_cast<SortMode>(*index);
}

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

std::string pretty(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json connection_json(const SavedConnection& connection) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["id"] = connection.id;
  o["namespace"] = connection.ns;
  o["last_used"] = connection.last_used;
  return o;
}

}  // namespace orvo::profiles::json
