/*
 * Reads and writes the state as JSON and keeps its connection list in step with the profiles.
 * from_json hands the text to json::read with map_state, which takes an object or an array and
 * stores the fields through state_field. sync_connections rebuilds the list so that entry k
 * belongs to profile k, which the Recent order in OrderKeys::build relies on.
 */
#include "state/state.h"

#include <deque>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "profiles/strict_json.h"

namespace orvo::state {

namespace json = profiles::json;

namespace {

// A field's position here is the index state_field switches on, so reordering this list means
// reordering the cases too.
const std::vector<json::FieldSpec>& state_fields() {
  static const std::vector<json::FieldSpec> f = {
      {"collapsed", false}, {"light_theme", false}, {"sort", false},
      {"grouped", false},   {"connections", false}, {"next_id", false},
  };
  return f;
}

std::expected<void, json::Error> state_field(State& s, std::size_t index, const json::Node& v) {
  auto flag = [&](bool& dst) -> std::expected<void, json::Error> {
    auto b = json::read_bool(v);
    if (!b) return std::unexpected(b.error());
    dst = *b;
    return {};
  };
  switch (index) {
    case 0: return flag(s.collapsed);
    case 1: return flag(s.light_theme);
    case 2: {
      auto m = json::read_sort_mode(v);
      if (!m) return std::unexpected(m.error());
      s.sort = *m;
      return {};
    }
    case 3: return flag(s.grouped);
    case 4: {
      auto list = json::read_connections(v);
      if (!list) return std::unexpected(list.error());
      s.connections = std::move(*list);
      return {};
    }
    // Index 5, next_id. A field added to the list would also land here until it has a case of its
    // own.
    default: {
      auto n = json::read_u64(v);
      if (!n) return std::unexpected(n.error());
      s.next_id = *n;
      return {};
    }
  }
}

std::expected<State, json::Error> map_state(const json::Node& node) {
  State s;
  auto field = [&](std::size_t index, const json::Node& v) { return state_field(s, index, v); };
  std::expected<void, json::Error> r;
  if (node.kind == json::Node::Kind::Object) {
    r = json::walk_object(node, state_fields(), false, field);
  } else if (node.kind == json::Node::Kind::Array) {
    r = json::walk_tuple(node, 6, 0, "struct State with 6 elements", field);
  } else {
    return std::unexpected(json::invalid_type(node, "struct State"));
  }
  if (!r) return std::unexpected(r.error());
  return s;
}

}  // namespace

// Matches by storage identity, each old entry being claimed at most once. With entries A(1), B(2),
// A(3), next_id 3 and profiles A, A, C, the result is A(1), A(3), C(4): duplicates keep their ids
// in order, and B is dropped because no profile claims it.
void State::sync_connections(const profiles::ProfileList& profiles) {
  std::vector<Connection> pool = std::move(connections);
  // Each identity's unclaimed entries, first in the file first.
  std::unordered_map<std::string_view, std::deque<std::size_t>> by_ns;
  by_ns.reserve(pool.size());
  for (std::size_t k = 0; k < pool.size(); ++k) by_ns[pool[k].ns].push_back(k);
  std::vector<Connection> out;
  out.reserve(profiles.size());
  for (const auto& p : profiles) {
    std::string identity = profiles::storage_identity(p);
    auto it = by_ns.find(identity);
    if (it != by_ns.end() && !it->second.empty()) {
      // Copied, not moved: the map's keys view the pool's texts.
      out.push_back(pool[it->second.front()]);
      it->second.pop_front();
      continue;
    }
    // Raised before use, so next_id holds the last id given out, not the one to come.
    ++next_id;
    out.push_back(Connection{next_id, std::move(identity), 0});
  }
  connections = std::move(out);
}

std::string to_json(const State& s) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["collapsed"] = s.collapsed;
  o["light_theme"] = s.light_theme;
  o["sort"] = std::string(profiles::sort_mode_name(s.sort));
  o["grouped"] = s.grouped;
  // Created before the loop so that an empty list is still written as an array.
  o["connections"] = nlohmann::ordered_json::array();
  for (const auto& c : s.connections) o["connections"].push_back(json::connection_json(c));
  o["next_id"] = s.next_id;
  return json::pretty(o);
}

Result<State> from_json(std::string_view text) {
  auto r = json::read<State>(text, map_state);
  if (!r) return fail(json::to_core(r.error()));
  return std::move(*r);
}

}  // namespace orvo::state
