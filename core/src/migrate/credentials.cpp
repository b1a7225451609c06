/*
 * Moves a job side's key pair between a Profile and the credential store as a small JSON object.
 * Storing and loading build the entry name through the same function and use the same scope, so a
 * pair is found again only under the same job id, side and configuration directory.
 */
#include "migrate/credentials.h"

#include <fmt/format.h>

#include "paths/paths.h"
#include "platform/secrets.h"
#include "profiles/records.h"
#include "profiles/strict_json.h"

namespace orvo::migrate {

namespace {

namespace json = profiles::json;

std::string_view side_name(Side side) { return side == Side::source ? "source" : "target"; }

// The scope of the profiles' own entries.
std::string scope() { return paths::config_dir().string(); }

// The decoded entry, kept apart from the profile until both values have been read.
struct Keys {
  std::string access_key_id;
  std::string secret_access_key;
};

std::expected<Keys, json::Error> map_keys(const json::Node& node) {
  if (node.kind != json::Node::Kind::Object) return std::unexpected(json::invalid_type(node, "struct Keys"));
  static const std::vector<json::FieldSpec> fields = {{"access_key_id", true}, {"secret_access_key", true}};
  Keys out;
  // The index k follows the order of the fields list: 0 is access_key_id, 1 the secret. Reordering
  // that list without this choice would swap the two.
  auto r = json::walk_object(node, fields, false,
                             [&](std::size_t k, const json::Node& v) -> std::expected<void, json::Error> {
                               auto s = json::read_string(v);
                               if (!s) return std::unexpected(s.error());
                               (k == 0 ? out.access_key_id : out.secret_access_key) = std::move(*s);
                               return {};
                             });
  if (!r) return std::unexpected(r.error());
  return out;
}

}  // namespace

// Job 12 on the source side gives "migration-12-source". Entries already stored are found by this
// exact text, so changing the format orphans them.
std::string job_key_entry(std::int64_t job, Side side) { return fmt::format("migration-{}-{}", job, side_name(side)); }

Result<void> put_job_keys(std::int64_t job, Side side, const profiles::Profile& profile) {
  std::string payload;
  json::CompactObject o(payload);
  o.string("access_key_id", profile.access_key_id).string("secret_access_key", profile.secret_access_key).end();
  return platform::secrets::put(scope(), job_key_entry(job, side),
                                fmt::format("orvo migration {} {} keys", job, side_name(side)), payload);
}

// The profile is written only after the whole entry has decoded, so every error return leaves its
// key fields as they were.
Result<void> fill_job_keys(std::int64_t job, Side side, profiles::Profile& profile) {
  const std::string entry = job_key_entry(job, side);
  ORVO_TRY(payload, platform::secrets::get(scope(), entry));
  if (!payload) return fail(fmt::format("the credential entry {} is missing", entry));
  // Never quote the payload: it is the secret.
  auto keys = json::read<Keys>(*payload, map_keys);
  if (!keys) return fail(fmt::format("the credential entry {} is damaged", entry));
  profile.access_key_id = std::move(keys->access_key_id);
  profile.secret_access_key = std::move(keys->secret_access_key);
  return {};
}

}  // namespace orvo::migrate
