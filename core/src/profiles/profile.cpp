/*
 * Derives a profile's display name and identity string by plain text handling, without parsing or
 * checking the endpoint as a URL. Both storage_identity forms end in the four-part one, so their
 * keys agree.
 */
#include "profiles/profile.h"

#include "text/text.h"

namespace orvo::profiles {

std::string endpoint_without_userinfo(std::string_view endpoint) {
  std::size_t host = 0;
  if (auto k = endpoint.find("://"); k != std::string_view::npos) host = k + 3;
  std::size_t end = endpoint.find_first_of("/?#", host);
  if (end == std::string_view::npos) end = endpoint.size();
  const std::size_t at = endpoint.substr(host, end - host).rfind('@');
  if (at == std::string_view::npos) return std::string(endpoint);
  std::string out(endpoint.substr(0, host));
  out += endpoint.substr(host + at + 1);
  return out;
}

std::string display_name(const Profile& profile) {
  if (!text::trim_white_space(profile.name).empty()) return profile.name;
  return profile.bucket;
}

std::string storage_identity(std::string_view endpoint, std::string_view region, std::string_view bucket,
                             std::string_view root) {
  std::string out;
  out.reserve(endpoint.size() + region.size() + bucket.size() + root.size() + 3);
  // Trimmed again because removing "user@" from "user@ host" exposes a space.
  out += text::trim_white_space(endpoint_without_userinfo(text::trim_white_space(endpoint)));
  out += '\n';
  out += text::trim_white_space(region);
  // Separators stay even around empty parts, so a missing region cannot shift the bucket into its
  // place.
  out += '\n';
  out += text::trim_white_space(bucket);
  out += '\n';
  out += text::trim_white_space(root);
  return out;
}

std::string storage_identity(const Profile& profile) {
  return storage_identity(profile.endpoint, profile.region, profile.bucket, profile.root);
}

}  // namespace orvo::profiles
