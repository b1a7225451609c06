/*
 * Converts cost rates, job options, previews, item lists and profiles to compact JSON text, and
 * reads all but the profiles back. Reading goes through read_text, which hands the parsed node to
 * one of the map_ functions; for an object these let json::walk_object call back with a field's
 * index and value. The index is the field's position in the local fields table, so the table and
 * the switch below it have to stay in step. Failures travel up as json::Error and become a
 * CoreError in read_text. The tables of choice names serve both directions.
 */
#include "migrate/records.h"

#include <charconv>

#include "profiles/records.h"
#include "profiles/strict_json.h"

namespace orvo::migrate {

namespace json = profiles::json;
using json::Error;
using json::Node;

namespace {

// The position of a name is the value of its ConflictPolicy enumerator: map_options casts the
// index to the enum and conflict_text casts back. Reordering this list alone would make "stop"
// load as another policy.
const std::vector<std::string_view>& conflict_names() {
  static const std::vector<std::string_view> names = {"skip_if_match", "overwrite", "stop"};
  return names;
}

const std::vector<std::string_view>& checksum_names() {
  static const std::vector<std::string_view> names = {"crc32c", "sha256"};
  return names;
}

// A stored choice is its text alone (the strict reader's object form of a
// unit variant is not a stored form).
std::expected<std::size_t, Error> read_choice(const Node& node, const std::vector<std::string_view>& names,
                                              std::string_view type) {
  if (node.kind != Node::Kind::String) return std::unexpected(json::invalid_type(node, type));
  return json::as_variant(node, names, type);
}

// Any JSON number.
std::expected<double, Error> read_f64(const Node& node) {
  // Integers are accepted for a float field, so 0 reads as 0.0; magnitudes above 2^53 may round.
  switch (node.kind) {
    case Node::Kind::Int: return static_cast<double>(node.i);
    case Node::Kind::UInt: return static_cast<double>(node.u);
    case Node::Kind::Float: {
      double v = 0;
      const char* first = node.text.data();
      const char* last = first + node.text.size();
      const auto r = std::from_chars(first, last, v);
      // from_chars reports a number outside the range of double, such as 1e999, through ec; the
      // pointer check rejects text it did not consume to the end.
      if (r.ec != std::errc() || r.ptr != last) return std::unexpected(json::invalid_value(node, "f64"));
      return v;
    }
    default: return std::unexpected(json::invalid_type(node, "f64"));
  }
}

// Reads one field and assigns it only on success, so dst keeps its earlier value when read fails.
template <class T, class Read>
std::expected<void, Error> into(T& dst, const Node& v, Read read) {
  auto r = read(v);
  if (!r) return std::unexpected(r.error());
  dst = std::move(*r);
  return {};
}

// null gives none; anything else goes through `read`.
template <class T, class Read>
std::expected<void, Error> into_optional(std::optional<T>& dst, const Node& v, Read read) {
  // An explicit null therefore loads the same as a field that is left out.
  if (v.kind == Node::Kind::Null) {
    dst.reset();
    return {};
  }
  auto r = read(v);
  if (!r) return std::unexpected(r.error());
  dst = std::move(*r);
  return {};
}

std::expected<CostRates, Error> map_rates(const Node& node) {
  if (node.kind != Node::Kind::Object) return std::unexpected(json::invalid_type(node, "struct CostRates"));
  static const std::vector<json::FieldSpec> fields = {
      {"name", true}, {"egress_per_gb", true}, {"requests_per_thousand", true}};
  CostRates out;
  auto r = json::walk_object(node, fields, false, [&](std::size_t k, const Node& v) -> std::expected<void, Error> {
    switch (k) {
      case 0: return into(out.name, v, json::read_string);
      case 1: return into(out.egress_per_gb, v, read_f64);
      // default stands for index 2, the last entry of fields; a field added to the table needs its
      // own case, or it would land here.
      default: return into(out.requests_per_thousand, v, read_f64);
    }
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<Options, Error> map_options(const Node& node) {
  if (node.kind != Node::Kind::Object) return std::unexpected(json::invalid_type(node, "struct Options"));
  static const std::vector<json::FieldSpec> fields = {
      {"concurrency", true},
      {"bandwidth_bps", false},
      {"conflict", true},
      {"checksum", true},
      {"copy_tags", false},
      {"storage_class", false},
      {"delta_interval_secs", false},
      {"allow_retire", false},
      {"retention_secs", false},
      {"rates", true},
  };
  // The optional fields' defaults are the members' own (false, none, 0).
  Options out;
  auto r = json::walk_object(node, fields, false, [&](std::size_t k, const Node& v) -> std::expected<void, Error> {
    switch (k) {
      case 0: return into(out.concurrency, v, json::read_u64);
      // A stored 0 stays a set value of 0; only null or absence gives none.
      case 1: return into_optional(out.bandwidth_bps, v, json::read_u64);
      case 2: {
        auto c = read_choice(v, conflict_names(), "enum ConflictPolicy");
        if (!c) return std::unexpected(c.error());
        out.conflict = static_cast<ConflictPolicy>(*c);
        return {};
      }
      case 3: {
        auto c = read_choice(v, checksum_names(), "enum ChecksumKind");
        if (!c) return std::unexpected(c.error());
        out.checksum = static_cast<ChecksumKind>(*c);
        return {};
      }
      case 4: return into(out.copy_tags, v, json::read_bool);
      case 5: return into_optional(out.storage_class, v, json::read_string);
      case 6: return into_optional(out.delta_interval_secs, v, json::read_u64);
      case 7: return into(out.allow_retire, v, json::read_bool);
      case 8: return into(out.retention_secs, v, json::read_u64);
      // The nested object goes through map_rates, so its errors fail the whole Options text.
      default: return into(out.rates, v, map_rates);
    }
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// The first element that is not a string fails the whole list; no partial list is returned.
std::expected<std::vector<std::string>, Error> map_strings(const Node& node) {
  if (node.kind != Node::Kind::Array) return std::unexpected(json::invalid_type(node, "a sequence"));
  std::vector<std::string> out;
  out.reserve(node.elements.size());
  for (const Node& e : node.elements) {
    auto s = json::read_string(e);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// Pairs are stored as arrays of two strings, so [["a/b","reason"]] gives one pair with first "a/b"
// and second "reason".
std::expected<std::vector<std::pair<std::string, std::string>>, Error> map_pairs(const Node& node) {
  if (node.kind != Node::Kind::Array) return std::unexpected(json::invalid_type(node, "a sequence"));
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(node.elements.size());
  for (const Node& e : node.elements) {
    if (e.kind != Node::Kind::Array) return std::unexpected(json::invalid_type(e, "a tuple of size 2"));
    std::pair<std::string, std::string> pair;
    auto r = json::walk_tuple(e, 2, 2, "a tuple of size 2", [&](std::size_t k, const Node& v) {
      return into(k == 0 ? pair.first : pair.second, v, json::read_string);
    });
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(pair));
  }
  return out;
}

std::expected<Preview, Error> map_preview(const Node& node) {
  if (node.kind != Node::Kind::Object) return std::unexpected(json::invalid_type(node, "struct Preview"));
  // The fields marked false are the ones a preview may lack, and into_optional at the same indices
  // also lets them be null. The costs go through into, so a null there fails the whole preview.
  static const std::vector<json::FieldSpec> fields = {
      {"objects", true},    {"bytes", true},           {"bytes_per_sec", false}, {"seconds", false},
      {"egress_usd", true}, {"request_usd", true},     {"conflicts", true},      {"conflict_sample", true},
      {"rejected", true},   {"rejected_sample", true}, {"rates", true},           {"request_seconds", false},
      {"counted_from", false},
  };
  Preview out;
  auto r = json::walk_object(node, fields, false, [&](std::size_t k, const Node& v) -> std::expected<void, Error> {
    switch (k) {
      case 0: return into(out.objects, v, json::read_u64);
      case 1: return into(out.bytes, v, json::read_u64);
      case 2: return into_optional(out.bytes_per_sec, v, read_f64);
      case 3: return into_optional(out.seconds, v, read_f64);
      case 4: return into(out.egress_usd, v, read_f64);
      case 5: return into(out.request_usd, v, read_f64);
      case 6: return into(out.conflicts, v, json::read_u64);
      case 7: return into(out.conflict_sample, v, map_strings);
      case 8: return into(out.rejected, v, json::read_u64);
      case 9: return into(out.rejected_sample, v, map_pairs);
      case 10: return into(out.rates, v, map_rates);
      case 11: return into_optional(out.request_seconds, v, read_f64);
      default: return into_optional(out.counted_from, v, json::read_string);
    }
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// The caller names T because it cannot be deduced from map. The strict reader's error is converted
// here, so the public readers below share one error type.
template <class T, class Map>
Result<T> read_text(std::string_view text, Map map) {
  auto r = json::read<T>(text, map);
  if (!r) return fail(json::to_core(r.error()));
  return std::move(*r);
}

}  // namespace

// The AWS entry repeats the numbers of default_cost_rates(), so a change to one has to be made in
// both. The last entry, for custom rates, starts from the same numbers.
std::vector<CostRates> cost_presets() {
  return {
      {"AWS", 0.09, 0.005},
      {"Cloudflare R2", 0.0, 0.0045},
      {"阿里云 OSS", 0.5, 0.01},
      {"自定义", 0.09, 0.005},
  };
}

CostRates default_cost_rates() { return {"AWS", 0.09, 0.005}; }

// at() throws std::out_of_range for a value outside the list of names instead of reading past it.
std::string_view conflict_text(ConflictPolicy policy) { return conflict_names().at(static_cast<std::size_t>(policy)); }

std::string_view checksum_text(ChecksumKind kind) { return checksum_names().at(static_cast<std::size_t>(kind)); }

std::string Options::to_json() const {
  std::string out;
  json::CompactObject o(out);
  // Field names and their order follow the table in map_options; a name changed on one side only
  // would no longer read back.
  o.unsigned_integer("concurrency", concurrency)
      .optional_unsigned("bandwidth_bps", bandwidth_bps)
      .string("conflict", conflict_text(conflict))
      .string("checksum", checksum_text(checksum))
      .boolean("copy_tags", copy_tags)
      .optional_string("storage_class", storage_class)
      .optional_unsigned("delta_interval_secs", delta_interval_secs)
      .boolean("allow_retire", allow_retire)
      .unsigned_integer("retention_secs", retention_secs)
      .rates(rates.name, rates.egress_per_gb, rates.requests_per_thousand)
      .end();
  return out;
}

std::string Preview::to_json() const {
  std::string out;
  json::CompactObject o(out);
  o.unsigned_integer("objects", objects)
      .unsigned_integer("bytes", bytes)
      .optional_number("bytes_per_sec", bytes_per_sec)
      .optional_number("seconds", seconds)
      .number("egress_usd", egress_usd)
      .number("request_usd", request_usd)
      .unsigned_integer("conflicts", conflicts)
      .conflict_sample(conflict_sample)
      .unsigned_integer("rejected", rejected)
      .rejected_sample(rejected_sample)
      .rates(rates.name, rates.egress_per_gb, rates.requests_per_thousand);
  // Left out entirely when unset; map_preview does not require either field and then gives none.
  if (request_seconds) o.optional_number("request_seconds", request_seconds);
  if (counted_from) o.string("counted_from", *counted_from);
  o.end();
  return out;
}

Result<CostRates> cost_rates_from_json(std::string_view text) { return read_text<CostRates>(text, map_rates); }
Result<Options> options_from_json(std::string_view text) { return read_text<Options>(text, map_options); }
Result<Preview> preview_from_json(std::string_view text) { return read_text<Preview>(text, map_preview); }

// The empty text that items_to_json gives for no items is not a JSON array, so callers have to
// handle it before this call.
Result<std::vector<std::string>> items_from_json(std::string_view text) {
  return read_text<std::vector<std::string>>(text, map_strings);
}

std::string items_to_json(const std::vector<std::string>& items) {
  if (items.empty()) return {};
  std::string out;
  json::append_compact_strings(out, items);
  return out;
}

std::string profile_to_json(const profiles::Profile& p) {
  std::string out;
  json::CompactObject o(out);
  // The two key fields come from literals, so p's own key values are not copied into the text. An
  // endpoint can carry user:password@ before its host, hence the call to
  // endpoint_without_userinfo.
  o.string("name", p.name)
      .string("endpoint", profiles::endpoint_without_userinfo(p.endpoint))
      .string("region", p.region)
      .string("bucket", p.bucket)
      .string("access_key_id", "")
      .string("secret_access_key", "")
      .string("root", p.root)
      .boolean("virtual_host_style", p.virtual_host_style)
      .optional_string("icon", p.icon)
      .boolean("shared_thumbnails", p.shared_thumbnails)
      .end();
  return out;
}

}  // namespace orvo::migrate
