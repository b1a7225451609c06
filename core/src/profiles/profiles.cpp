#include "profiles/profiles.h"

#include <openssl/evp.h>

#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log/log.h"
#include "paths/paths.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/secrets.h"
#include "profiles/strict_json.h"

namespace orvo::profiles {

namespace {

constexpr std::string_view kFileName = "profiles.json";

// A profile as read, with whether each key field stood in the object.
struct ReadProfile {
  Profile profile;
  bool inline_access_key = false;
  bool inline_secret = false;
};

const std::vector<json::FieldSpec>& profile_fields() {
  static const std::vector<json::FieldSpec> f = {
      {"name", true},       {"endpoint", true},          {"region", true},
      {"bucket", true},     {"access_key_id", false},    {"secret_access_key", false},
      {"root", false},      {"virtual_host_style", false}, {"icon", false},
      {"shared_thumbnails", false},
  };
  return f;
}

std::expected<ReadProfile, json::Error> map_profile(const json::Node& node) {
  if (node.kind != json::Node::Kind::Object) return std::unexpected(json::invalid_type(node, "struct Profile"));
  ReadProfile out;
  Profile& p = out.profile;
  auto text_into = [](std::string& dst, const json::Node& v) -> std::expected<void, json::Error> {
    auto s = json::as_string(v);
    if (!s) return std::unexpected(s.error());
    dst = std::move(*s);
    return {};
  };
  auto flag_into = [](bool& dst, const json::Node& v) -> std::expected<void, json::Error> {
    auto b = json::as_bool(v);
    if (!b) return std::unexpected(b.error());
    dst = *b;
    return {};
  };
  auto r = json::walk_object(node, profile_fields(), false,
                             [&](std::size_t index, const json::Node& v) -> std::expected<void, json::Error> {
                               switch (index) {
                                 case 0: return text_into(p.name, v);
                                 case 1: return text_into(p.endpoint, v);
                                 case 2: return text_into(p.region, v);
                                 case 3: return text_into(p.bucket, v);
                                 case 4: out.inline_access_key = true; return text_into(p.access_key_id, v);
                                 case 5: out.inline_secret = true; return text_into(p.secret_access_key, v);
                                 case 6: return text_into(p.root, v);
                                 case 7: return flag_into(p.virtual_host_style, v);
                                 case 8:
                                   if (v.kind == json::Node::Kind::Null) {
                                     p.icon.reset();
                                     return {};
                                   }
                                   p.icon.emplace();
                                   return text_into(*p.icon, v);
                                 default: return flag_into(p.shared_thumbnails, v);
                               }
                             });
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<std::vector<ReadProfile>, json::Error> map_list(const json::Node& node) {
  if (node.kind != json::Node::Kind::Array) return std::unexpected(json::invalid_type(node, "a sequence"));
  std::vector<ReadProfile> out;
  out.reserve(node.elements.size());
  for (const auto& e : node.elements) {
    auto p = map_profile(e);
    if (!p) return std::unexpected(p.error());
    out.push_back(std::move(*p));
  }
  return out;
}

nlohmann::ordered_json profile_object(const Profile& p) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["name"] = p.name;
  o["endpoint"] = p.endpoint;
  o["region"] = p.region;
  o["bucket"] = p.bucket;
  o["root"] = p.root;
  o["virtual_host_style"] = p.virtual_host_style;
  o["icon"] = p.icon ? nlohmann::ordered_json(*p.icon) : nlohmann::ordered_json(nullptr);
  o["shared_thumbnails"] = p.shared_thumbnails;
  return o;
}

std::string hex_sha256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int k = 0; k < len; ++k) out += fmt::format("{:02x}", md[k]);
  return out;
}

// The entry of each profile: a digest of everything but its keys, and its
// rank among profiles with the same digest.
std::vector<std::string> entry_names(const std::vector<const Profile*>& list) {
  std::map<std::string, int> seen;
  std::vector<std::string> names;
  names.reserve(list.size());
  for (const Profile* p : list) {
    const std::string digest =
        hex_sha256(profile_object(*p).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
            .substr(0, 32);
    const int rank = seen[digest]++;
    names.push_back(fmt::format("profile-{}-{}", digest, rank));
  }
  return names;
}

std::string scope() { return paths::config_dir().string(); }

// The entries this process has read or written, per scope: only these may be
// removed when their profile leaves the list. An entry that could not be read
// (store unavailable) is also remembered, so saving its keyless profile does
// not wipe the keys it never saw.
struct Known {
  std::mutex mu;
  std::set<std::pair<std::string, std::string>> entries;
  std::set<std::pair<std::string, std::string>> unread;
};
Known& known() {
  static auto* k = new Known;
  return *k;
}

std::string secret_payload(const Profile& p) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["access_key_id"] = p.access_key_id;
  o["secret_access_key"] = p.secret_access_key;
  return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool parse_payload(const std::string& text, Profile& p) {
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return false;
  auto a = j.find("access_key_id");
  auto s = j.find("secret_access_key");
  if (a == j.end() || s == j.end() || !a->is_string() || !s->is_string()) return false;
  p.access_key_id = a->get<std::string>();
  p.secret_access_key = s->get<std::string>();
  return true;
}

void move_bad_file(const std::filesystem::path& path, const std::string& why) {
  const auto secs = platform::unix_seconds();
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::string suffix = attempt == 0 ? fmt::format(".bad-{}", secs) : fmt::format(".bad-{}-{}", secs, attempt);
    auto moved = platform::move_aside(path, suffix);
    if (moved) {
      log::warn("orvo::profiles", "profiles.json is unreadable ({}); moved it to {}", why, moved->string());
      return;
    }
    if (moved.error().kind() == ErrorKind::NotFound) return;  // another process moved it first
    if (moved.error().kind() != ErrorKind::AlreadyExists) {
      log::error("orvo::profiles", "profiles.json is unreadable ({}) and could not be moved aside: {}", why,
                 moved.error().full());
      return;
    }
  }
}

enum class Fill { Done, Retry };

// Fills the keys of the profiles that had none inline. Retry when an entry
// was missing and the file changed meanwhile: a concurrent save renamed its
// entries together with the file.
Fill fill_keys(std::vector<ReadProfile>& read, const std::filesystem::path& path, const std::string& bytes,
               bool last_try) {
  std::vector<const Profile*> list;
  for (const auto& r : read) list.push_back(&r.profile);
  const auto names = entry_names(list);
  const std::string sc = scope();
  bool missing = false;
  bool reported = false;
  for (std::size_t k = 0; k < read.size(); ++k) {
    ReadProfile& r = read[k];
    auto remember = [&] {
      std::lock_guard lock(known().mu);
      known().entries.emplace(sc, names[k]);
    };
    if (r.inline_access_key && r.inline_secret) {
      remember();
      continue;
    }
    auto got = platform::secrets::get(sc, names[k]);
    // An entry we could not look at is never ours to remove.
    if (got) remember();
    if (!got) {
      {
        std::lock_guard lock(known().mu);
        known().unread.emplace(sc, names[k]);
      }
      if (!reported) {
        log::warn("orvo::profiles", "connection keys not loaded: {}", got.error().full());
        reported = true;
      }
      continue;
    }
    if (!*got) {
      missing = true;
      continue;
    }
    Profile keys;
    if (!parse_payload(**got, keys)) {
      log::warn("orvo::profiles", "connection keys not loaded: credential entry is damaged");
      continue;
    }
    {
      std::lock_guard lock(known().mu);
      known().unread.erase({sc, names[k]});
    }
    if (!r.inline_access_key) r.profile.access_key_id = keys.access_key_id;
    if (!r.inline_secret) r.profile.secret_access_key = keys.secret_access_key;
  }
  if (missing && !last_try) {
    auto again = platform::read_file(path);
    if (again && *again != bytes) return Fill::Retry;
  }
  return Fill::Done;
}

}  // namespace

std::string profiles_to_json(const ProfileList& profiles) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& p : profiles) arr.push_back(profile_object(p));
  return arr.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<Profile> profile_from_json(std::string_view text) {
  auto r = json::read<ReadProfile>(text, map_profile);
  if (!r) return fail(json::to_core(r.error()));
  return std::move(r->profile);
}

namespace {

// Reads and maps the file, the keys filled. `moves_bad_file`: the caller
// is the file's writer, which may set a file that reads but does not parse
// aside; nobody moves a file that could not be read.
Result<ProfileList> read_list(bool moves_bad_file) {
  const auto path = paths::config_file(kFileName);
  // What this load sees becomes the set of entries later saves may remove:
  // the profiles of a damaged file were not loaded and keep their keys.
  {
    const std::string sc = scope();
    std::lock_guard lock(known().mu);
    std::erase_if(known().entries, [&](const auto& e) { return e.first == sc; });
  }
  for (int attempt = 0;; ++attempt) {
    auto bytes = platform::read_file(path);
    if (!bytes) {
      if (bytes.error().kind() == ErrorKind::NotFound) return ProfileList{};
      CoreError error(fmt::format("reading {}", path.string()), std::move(bytes.error()));
      if (moves_bad_file) log::warn("orvo::profiles", "profiles.json left where it is: {}", error.full());
      return fail(std::move(error));
    }
    auto parsed = json::read<std::vector<ReadProfile>>(*bytes, map_list);
    if (!parsed) {
      if (moves_bad_file) move_bad_file(path, parsed.error().text());
      return fail(CoreError(fmt::format("parsing {}", path.string()), json::to_core(parsed.error())));
    }
    if (fill_keys(*parsed, path, *bytes, attempt >= 2) == Fill::Retry) continue;
    ProfileList out;
    out.reserve(parsed->size());
    for (auto& r : *parsed) out.push_back(std::move(r.profile));
    return out;
  }
}

}  // namespace

ProfileList load_profiles() {
  // Either failure was reported on its way.
  Result<ProfileList> list = read_list(true);
  if (!list) return {};
  return std::move(*list);
}

Result<ProfileList> read_profiles() { return read_list(false); }

Result<void> save_profiles(const ProfileList& profiles) {
  const auto path = paths::config_file(kFileName);
  if (auto r = paths::create_config_dir_for(path); !r) return fail(r.error().context("creating the config directory"));

  std::vector<const Profile*> list;
  for (const auto& p : profiles) list.push_back(&p);
  const auto names = entry_names(list);
  const std::string sc = scope();
  std::set<std::string> current(names.begin(), names.end());

  for (std::size_t k = 0; k < profiles.size(); ++k) {
    const Profile& p = profiles[k];
    if (p.access_key_id.empty() && p.secret_access_key.empty()) {
      bool unread;
      {
        std::lock_guard lock(known().mu);
        unread = known().unread.contains({sc, names[k]});
      }
      // Its keys were never seen: keep the entry rather than lose them.
      if (unread) continue;
      if (auto r = platform::secrets::remove(sc, names[k]); !r) return fail(r.error().context("writing profiles"));
      continue;
    }
    auto r = platform::secrets::put(sc, names[k], fmt::format("Orvo connection keys: {}", display_name(p)),
                                    secret_payload(p));
    if (!r) return fail(r.error().context("writing profiles"));
    std::lock_guard lock(known().mu);
    known().entries.emplace(sc, names[k]);
    known().unread.erase({sc, names[k]});
  }

  if (auto r = platform::replace_file(path, profiles_to_json(profiles)); !r) {
    return fail(r.error().context("writing profiles"));
  }

  // Only after the new file is in place: a reader of the old file still
  // finds the old entries until now.
  auto ours = platform::secrets::find(sc);
  if (!ours) return {};  // the file is saved; stale entries go next time
  for (const auto& name : *ours) {
    if (current.contains(name)) continue;
    bool removable;
    {
      std::lock_guard lock(known().mu);
      removable = known().entries.contains({sc, name});
    }
    if (!removable) continue;
    if (platform::secrets::remove(sc, name)) {
      std::lock_guard lock(known().mu);
      known().entries.erase({sc, name});
    }
  }
  return {};
}

}  // namespace orvo::profiles
