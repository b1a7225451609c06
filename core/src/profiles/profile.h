#pragma once
// One saved connection and the two values derived from it that every part of
// the system keys on: its display name and its storage identity.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::profiles {

// Fields in the order of the record and of profiles.json. Texts are kept as
// the caller gave them; nothing here trims or validates them.
struct Profile {
  std::string name;
  std::string endpoint;  // with its scheme; empty means the client's default
  std::string region;    // empty signs for "us-east-1"
  std::string bucket;
  // The two keys live in the credential store, never in profiles.json.
  // Both empty means the profile has no key.
  std::string access_key_id;
  std::string secret_access_key;
  std::string root;  // key prefix inside the bucket; empty is the bucket root
  bool virtual_host_style = false;
  std::optional<std::string> icon;  // preset id or "letter"; none follows the endpoint
  bool shared_thumbnails = false;

  bool operator==(const Profile&) const = default;
};

using ProfileList = std::vector<Profile>;

// The endpoint without user information ("user:pass@") in its authority.
// Such text is never sent, printed, shown or keyed on.
std::string endpoint_without_userinfo(std::string_view endpoint);

// `name` as stored when it is not blank, else `bucket` as stored.
std::string display_name(const Profile& profile);

// endpoint (without user information), region, bucket and root, each
// trimmed, joined by "\n": always three line feeds. The key of a namespace,
// a favourite and a mount.
std::string storage_identity(const Profile& profile);
// The same rule for the four parts given apart (a mount overrides the bucket).
std::string storage_identity(std::string_view endpoint, std::string_view region, std::string_view bucket,
                             std::string_view root);

}  // namespace orvo::profiles
