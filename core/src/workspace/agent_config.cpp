/*
 * Converts agent.json to and from Config and turns a stored workspace into a mount table. Reading
 * passes the parsed tree down through one mapper per level, and the first error ends the read.
 * Writing checks the limits, serialises with to_json and replaces the file, with write_file and
 * modify sharing one mutex. Reading does not check the ranges of the limits; that happens on
 * writing, on upsert and before mounts are built. A session calls mount_profiles first and hands
 * its result to build_available_mounts, which pairs the two lists by position.
 */
#include "workspace/agent_config.h"

#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "paths/paths.h"
#include "platform/files.h"
#include "profiles/strict_json.h"
#include "text/text.h"

namespace orvo::workspace::agent_config {

// The core's plain failure, not the workspace's error kinds.
using orvo::fail;

namespace {

namespace json = profiles::json;
using Err = std::expected<void, json::Error>;

constexpr std::string_view kFileName = "agent.json";

// Allocated once and never deleted, so a save that runs during static destruction still finds a
// live mutex. It is not recursive: a thread that holds it must not come back through write_file,
// save or modify.
std::mutex& save_lock() {
  static auto* m = new std::mutex;
  return *m;
}

Err string_into(std::string& dst, const json::Node& v) {
  auto s = json::as_string(v);
  if (!s) return std::unexpected(s.error());
  dst = std::move(*s);
  return {};
}

// The words match exactly, so "Read" is refused. A wrong kind is reported at the start of the
// value, an unknown word at its end.
Err map_mode(MountMode& dst, const json::Node& v) {
  // Like a streaming reader: a mode that is not a string is no variant at all.
  if (v.kind != json::Node::Kind::String) return std::unexpected(json::Error{"expected value", v.start});
  if (v.text == "read") {
    dst = MountMode::Read;
  } else if (v.text == "write") {
    dst = MountMode::Write;
  } else if (v.text == "full") {
    dst = MountMode::Full;
  } else {
    return std::unexpected(json::Error{
        fmt::format("unknown variant `{}`, expected {}", v.text, json::expected_names({"read", "write", "full"})),
        v.end});
  }
  return {};
}

Err map_limits(Limits& dst, const json::Node& node) {
  if (node.kind != json::Node::Kind::Object) return std::unexpected(json::invalid_type(node, "struct Limits"));
  static const std::vector<json::FieldSpec> fields = {
      {"max_read_bytes", false}, {"grep_file_bytes", false}, {"grep_total_bytes", false}, {"grep_files", false},
      {"rm_objects", false},     {"max_share_ttl", false},   {"backend_concurrency", false}};
  // Same order as `fields`, because the index picks from both: index 4 is "rm_objects" and
  // slots[4] is &dst.rm_objects. A new limit has to go at the same position in both lists. A limit
  // that is not visited keeps the default from the struct.
  std::uint64_t* slots[] = {&dst.max_read_bytes, &dst.grep_file_bytes, &dst.grep_total_bytes, &dst.grep_files,
                            &dst.rm_objects,     &dst.max_share_ttl,   &dst.backend_concurrency};
  return json::walk_object(node, fields, true, [&](std::size_t index, const json::Node& v) -> Err {
    // Indexes 3, 4 and 6 are grep_files, rm_objects and backend_concurrency. The flag only picks
    // the type name handed to as_u64; the value is stored as 64 bits either way.
    const bool word = index == 3 || index == 4 || index == 6;
    auto n = json::as_u64(v, word ? "usize" : "u64");
    if (!n) return std::unexpected(n.error());
    *slots[index] = *n;
    return {};
  });
}

Err map_mount(MountConfig& dst, const json::Node& node) {
  if (node.kind != json::Node::Kind::Object) return std::unexpected(json::invalid_type(node, "struct MountConfig"));
  static const std::vector<json::FieldSpec> fields = {
      {"name", true}, {"profile", true}, {"bucket", true}, {"prefix", false}, {"mode", true}};
  return json::walk_object(node, fields, true, [&](std::size_t index, const json::Node& v) -> Err {
    // The cases follow the order of `fields`; the default case is index 4, "mode".
    switch (index) {
      case 0: return string_into(dst.name, v);
      case 1: return string_into(dst.profile, v);
      case 2: return string_into(dst.bucket, v);
      case 3: return string_into(dst.prefix, v);
      default: return map_mode(dst.mode, v);
    }
  });
}

Err map_workspace(Workspace& dst, const json::Node& node) {
  if (node.kind != json::Node::Kind::Object) return std::unexpected(json::invalid_type(node, "struct Workspace"));
  static const std::vector<json::FieldSpec> fields = {{"name", true}, {"mounts", true}, {"limits", false}};
  return json::walk_object(node, fields, true, [&](std::size_t index, const json::Node& v) -> Err {
    switch (index) {
      case 0: return string_into(dst.name, v);
      case 1:
        if (v.kind != json::Node::Kind::Array) return std::unexpected(json::invalid_type(v, "a sequence"));
        for (const auto& e : v.elements) {
          // Built in a local and appended only once it has mapped completely, so a failed element
          // never reaches the list.
          MountConfig m;
          if (auto r = map_mount(m, e); !r) return r;
          dst.mounts.push_back(std::move(m));
        }
        return {};
      default: return map_limits(dst.limits, v);
    }
  });
}

std::expected<Config, json::Error> map_config(const json::Node& node) {
  if (node.kind != json::Node::Kind::Object) return std::unexpected(json::invalid_type(node, "struct Config"));
  static const std::vector<json::FieldSpec> fields = {{"workspaces", true}};
  Config out;
  // There is a single field, so the index carries no information and is ignored.
  auto r = json::walk_object(node, fields, true, [&](std::size_t, const json::Node& v) -> Err {
    if (v.kind != json::Node::Kind::Array) return std::unexpected(json::invalid_type(v, "a sequence"));
    for (const auto& e : v.elements) {
      Workspace w;
      if (auto m = map_workspace(w, e); !m) return m;
      out.workspaces.push_back(std::move(w));
    }
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// The inverse of map_mode. The two must agree on the words, or a saved file would be refused at
// the next read. The return after the switch is reached only by a value outside the three
// enumerators.
std::string_view mode_word(MountMode m) {
  switch (m) {
    case MountMode::Read: return "read";
    case MountMode::Write: return "write";
    case MountMode::Full: return "full";
  }
  return "read";
}

// The caller holds save_lock(). All workspaces are checked before the folder or the file is
// touched, so a bad limit in the last one leaves the stored file as it was.
Result<void> write_locked(const Config& config, const std::filesystem::path& path) {
  for (const auto& w : config.workspaces) {
    if (auto r = validate_limits(w.limits); !r) return r;
  }
  if (auto r = platform::create_private_dirs(path.parent_path()); !r) return r;
  return platform::replace_file(path, to_json(config));
}

}  // namespace

std::string to_json(const Config& config) {
  using J = nlohmann::ordered_json;
  J workspaces = J::array();
  for (const auto& w : config.workspaces) {
    J mounts = J::array();
    for (const auto& m : w.mounts) {
      J o = J::object();
      o["name"] = m.name;
      o["profile"] = m.profile;
      o["bucket"] = m.bucket;
      o["prefix"] = m.prefix;
      o["mode"] = mode_word(m.mode);
      mounts.push_back(std::move(o));
    }
    J limits = J::object();
    limits["max_read_bytes"] = w.limits.max_read_bytes;
    limits["grep_file_bytes"] = w.limits.grep_file_bytes;
    limits["grep_total_bytes"] = w.limits.grep_total_bytes;
    limits["grep_files"] = w.limits.grep_files;
    limits["rm_objects"] = w.limits.rm_objects;
    limits["max_share_ttl"] = w.limits.max_share_ttl;
    limits["backend_concurrency"] = w.limits.backend_concurrency;
    J o = J::object();
    o["name"] = w.name;
    o["mounts"] = std::move(mounts);
    o["limits"] = std::move(limits);
    workspaces.push_back(std::move(o));
  }
  J root = J::object();
  root["workspaces"] = std::move(workspaces);
  // The replace handler writes U+FFFD for bytes that are not valid UTF-8, where the default
  // handler would throw. Such a name therefore reads back different from the one in memory. Valid
  // non-ASCII text is written unescaped.
  return root.dump(2, ' ', false, J::error_handler_t::replace);
}

Result<Config> read_file(const std::filesystem::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) {
    // Only a missing file counts as empty. Any other read error is returned, which keeps modify
    // from replacing a file it could not read with a nearly empty one.
    if (bytes.error().kind() == ErrorKind::NotFound) return Config{};
    return fail(bytes.error().context(fmt::format("reading {}", path.string())));
  }
  auto config = json::read<Config>(*bytes, map_config);
  if (!config) return fail(json::to_core(config.error()).context(fmt::format("parsing {}", path.string())));
  return std::move(*config);
}

Result<Config> load() { return read_file(paths::config_file(kFileName)); }

Result<void> write_file(const Config& config, const std::filesystem::path& path) {
  std::lock_guard guard(save_lock());
  return write_locked(config, path);
}

Result<void> save(const Config& config) { return write_file(config, paths::config_file(kFileName)); }

Result<Config> modify(const std::function<Result<void>(Config&)>& change) {
  const auto path = paths::config_file(kFileName);
  // Held across the read, the change and the write. `change` runs under it, so it must edit only
  // the Config it is given and not call save, write_file or modify.
  std::lock_guard guard(save_lock());
  auto config = read_file(path);
  if (!config) return config;
  // A failing `change` ends here with nothing written. The write below checks every workspace, so
  // one with bad limits blocks the edit even when `change` touched another.
  if (auto r = change(*config); !r) return fail(r.error());
  if (auto r = write_locked(*config, path); !r) return fail(r.error());
  return config;
}

// The first failing rule decides the message. Bounds are inclusive: 67108864 (64 * 1024 * 1024)
// passes and 67108865 fails. max_share_ttl is compared with zero only, and no rule relates one
// limit to another.
Result<void> validate_limits(const Limits& l) {
  if (l.max_read_bytes < 1 || l.max_read_bytes > 67108864) return fail("max_read_bytes must be 1..=64 MiB");
  if (l.grep_file_bytes < 1 || l.grep_file_bytes > 67108864) return fail("grep_file_bytes must be 1..=64 MiB");
  if (l.grep_total_bytes == 0 || l.grep_files == 0 || l.rm_objects == 0 || l.max_share_ttl == 0) {
    return fail("workspace limits must be positive");
  }
  if (l.grep_files > 100000 || l.grep_total_bytes > 1073741824 || l.rm_objects > 100000) {
    return fail("enumeration limits must not exceed 100000 objects or 1 GiB of grep bytes");
  }
  if (l.backend_concurrency < 1 || l.backend_concurrency > 64) return fail("backend_concurrency must be 1..=64");
  return {};
}

// Both checks come before the erase, so a refused workspace leaves `config` unchanged. Trimming
// serves the test alone: the name is stored with its spaces, and "a " and "a" are different
// workspaces.
Result<void> upsert_workspace(Config& config, Workspace workspace) {
  if (auto r = validate_limits(workspace.limits); !r) return r;
  if (text::trim_white_space(workspace.name).empty()) return fail("workspace name is empty");
  // Must run before the move below, which empties the name compared here. With a, b, a stored,
  // upserting a leaves b, a, which also ends an ambiguity that find_workspace would report.
  std::erase_if(config.workspaces, [&](const Workspace& w) { return w.name == workspace.name; });
  config.workspaces.push_back(std::move(workspace));
  return {};
}

// The pointer refers into `config.workspaces` and is valid only until that vector changes or goes
// away.
Result<const Workspace*> find_workspace(const Config& config, std::string_view name) {
  const Workspace* found = nullptr;
  int count = 0;
  for (const auto& w : config.workspaces) {
    if (w.name == name) {
      found = &w;
      ++count;
    }
  }
  // The loop counts all matches instead of stopping at the first, so two workspaces of one name
  // fail just as none does.
  if (count != 1) {
    return fail(fmt::format("unknown or ambiguous workspace {}; configure agent.json or run orvo-agent workspaces",
                            name));
  }
  return found;
}

namespace {

// The one saved profile named exactly `name`, or null.
const profiles::Profile* only_profile(const profiles::ProfileList& profiles, const std::string& name) {
  // Points into `profiles`. Two profiles of one name give null, so a mount is never tied to
  // whichever happens to come first.
  const profiles::Profile* match = nullptr;
  int count = 0;
  for (const auto& p : profiles) {
    if (p.name == name) {
      match = &p;
      ++count;
    }
  }
  return count == 1 ? match : nullptr;
}

}  // namespace

Result<workspace::WorkspaceFs> build_workspace_mounts(const Workspace& workspace, const profiles::ProfileList& profiles,
                                                db::Database db) {
  if (auto r = validate_limits(workspace.limits); !r) return fail(r.error());
  std::vector<workspace::ResolvedMount> resolved;
  resolved.reserve(workspace.mounts.size());
  for (const auto& m : workspace.mounts) {
    const profiles::Profile* match = only_profile(profiles, m.profile);
    // One unresolved profile fails the whole workspace here, whereas build_available_mounts sets
    // that mount aside.
    if (match == nullptr) {
      return fail(fmt::format("workspace {}: unknown or ambiguous profile {}", workspace.name, m.profile));
    }
    resolved.push_back(workspace::ResolvedMount{m.name, *match, m.bucket, m.prefix, m.mode});
  }
  return workspace::validate_mounts(std::move(resolved), nullptr, std::move(db));
}

std::vector<std::optional<profiles::Profile>> mount_profiles(const Workspace& workspace,
                                                             const profiles::ProfileList& profiles) {
  std::vector<std::optional<profiles::Profile>> out;
  out.reserve(workspace.mounts.size());
  for (const auto& m : workspace.mounts) {
    const profiles::Profile* match = only_profile(profiles, m.profile);
    // A missing profile still takes its place: if the second of three mounts has none, the result
    // is profile, none, profile. The entries are copies and may outlive `profiles`.
    out.push_back(match ? std::optional<profiles::Profile>(*match) : std::nullopt);
  }
  return out;
}

Result<AvailableMounts> build_available_mounts(const Workspace& workspace,
                                               const std::vector<std::optional<profiles::Profile>>& resolved,
                                               db::Database db) {
  if (auto r = validate_limits(workspace.limits); !r) return fail(r.error());
  std::vector<workspace::ResolvedMount> usable;
  std::map<std::string, std::string> unavailable;
  for (std::size_t i = 0; i < workspace.mounts.size(); ++i) {
    const MountConfig& m = workspace.mounts[i];
    // A `resolved` shorter than the mount list counts as having no profile for the remaining
    // mounts.
    if (i < resolved.size() && resolved[i]) {
      usable.push_back(workspace::ResolvedMount{m.name, *resolved[i], m.bucket, m.prefix, m.mode});
      continue;
    }
    // emplace keeps the first entry, so a second unavailable mount of the same name does not
    // change the reason.
    unavailable.emplace(m.name, fmt::format("mount {}: unknown or ambiguous profile {}; its connection was deleted or "
                                            "renamed, or two connections share that name",
                                            m.name, m.profile));
  }
  auto fs = workspace::validate_mounts(std::move(usable), nullptr, std::move(db));
  if (!fs) return std::unexpected(std::move(fs.error()));
  // A name listed twice fails the table above only when both are usable.
  for (const auto& entry : unavailable) {
    // For example, "docs" listed once with a profile and once without would otherwise be both
    // mounted and reported as unavailable.
    if (fs->find(entry.first) != nullptr) return orvo::fail("duplicate mount");
  }
  return AvailableMounts{std::move(*fs), std::move(unavailable)};
}

}  // namespace orvo::workspace::agent_config
