/*
 * Turns the prefixes and items of a job into normalised keys, maps source keys to target keys, and
 * works out whether two profiles reach the same bucket. Key mapping goes through under_target,
 * whether the job has one prefix or a list of selected items. The overlap checks build on
 * endpoint_place, same_endpoint and same_bucket, then compare full_location texts byte by byte.
 * Those texts only mean something once both sides are known to share a bucket, so a prefix test on
 * them is always paired with same_bucket.
 */
#include "migrate/keys.h"

#include <algorithm>
#include <cstdlib>

#include "platform/resolve.h"
#include "text/text.h"

namespace orvo::migrate {

namespace {

std::string_view without_leading_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  return s;
}

// A base that is not a whole folder goes back to just after its last "/".
void cut_to_folder(std::string& base) {
  // "photos/20" becomes "photos/", and "photo", having no "/", becomes empty. A base already
  // ending in "/" is left alone.
  if (base.empty() || base.back() == '/') return;
  const auto slash = base.rfind('/');
  base.resize(slash == std::string::npos ? 0 : slash + 1);
}

// The rest of `key` after the normalised prefix, under the target prefix.
std::optional<std::string> under_target(std::string_view prefix, std::string_view target_prefix, std::string_view key) {
  // Normalising adds the trailing "/", so prefix "a" matches "a/x" but not "ab/x". With target
  // prefix "b", "a/x" leaves "x" and gives "b/x". An empty prefix matches every key and leaves it
  // whole.
  const std::string p = normalize_prefix(prefix);
  if (!key.starts_with(p)) return std::nullopt;
  const std::string_view rest = key.substr(p.size());
  if (rest.empty()) return std::nullopt;
  return normalize_prefix(target_prefix) + std::string(rest);
}

// The empty root counts as a folder because it stands for the whole bucket.
bool is_folder_root(std::string_view root) { return root.empty() || root.back() == '/'; }

// Where a root of the job lies in the source bucket: a folder root as its
// normalised prefix, an object item as its key.
std::string root_location(const Job& job, std::string_view root) {
  if (is_folder_root(root)) return full_location(job.source_profile, normalize_prefix(root));
  return full_location(job.source_profile, without_leading_slashes(root));
}

std::string target_location(const Job& job) {
  return full_location(job.target_profile, normalize_prefix(job.target_prefix));
}

}  // namespace

std::string normalize_prefix(std::string_view prefix) {
  // White space goes first, so that a "/" behind leading blanks is still found: " /a" gives "a/".
  std::string_view p = without_leading_slashes(text::trim_white_space(prefix));
  if (p.empty()) return {};
  std::string out(p);
  if (out.back() != '/') out.push_back('/');
  return out;
}

std::string item_key(std::string_view item) {
  const std::string_view s = without_leading_slashes(text::trim_white_space(item));
  if (s.empty()) return {};
  if (s.back() == '/') return normalize_prefix(s);
  return std::string(s);
}

std::string common_base_folder(const std::vector<std::string>& items) {
  // Unset means no usable item yet; an empty text means the items share nothing. The base can only
  // shrink from its first value, so once empty it stays empty.
  std::optional<std::string> base;
  for (const auto& item : items) {
    std::string key = item_key(item);
    if (key.empty()) continue;
    if (!base) {
      base = std::move(key);
      continue;
    }
    // The three-iterator mismatch does not check the end of the second range, so the first is
    // limited to the shorter length.
    const auto n = std::min(base->size(), key.size());
    const auto stop = std::mismatch(base->begin(), base->begin() + static_cast<std::ptrdiff_t>(n), key.begin());
    base->resize(static_cast<std::size_t>(stop.first - base->begin()));
    // The common text may stop inside a name: "photos/2023/a.jpg" and "photos/2024/" share
    // "photos/202", which is cut back to "photos/".
    cut_to_folder(*base);
  }
  if (!base) return {};
  cut_to_folder(*base);  // a single object item gives the folder that holds it
  return std::move(*base);
}

std::vector<std::string> source_roots(const Job& job) {
  if (!job.source_items.empty()) return job.source_items;
  // The list is never empty: a job on the whole bucket gives one empty root.
  return {job.source_prefix};
}

std::string listing_root(std::string_view root) {
  std::string p = normalize_prefix(root);
  if (p.empty()) return "/";
  return p;
}

std::optional<std::string> target_key(std::string_view source_prefix, std::string_view target_prefix,
                                      std::string_view key) {
  return under_target(source_prefix, target_prefix, without_leading_slashes(key));
}

std::optional<std::string> selected_target_key(std::string_view source_base, const std::vector<std::string>& items,
                                               std::string_view target_prefix, std::string_view key) {
  const std::string_view k = without_leading_slashes(key);
  // Items are compared as stored, without normalising, so they must already be item keys. A folder
  // item also selects its own key; under_target then decides whether anything is left of it below
  // the base.
  const bool selected = std::any_of(items.begin(), items.end(), [&](const std::string& item) {
    if (item.empty()) return true;
    if (item.back() == '/') return k.starts_with(item);
    return k == item;
  });
  if (!selected) return std::nullopt;
  // With base "photos/" and target "new/", "photos/2024/a.jpg" becomes "new/2024/a.jpg".
  return under_target(source_base, target_prefix, k);
}

std::string job_target_key(const Job& job, std::string_view key) {
  auto mapped = job.source_items.empty()
                    ? target_key(job.source_prefix, job.target_prefix, key)
                    : selected_target_key(job.source_base, job.source_items, job.target_prefix, key);
  if (mapped) return std::move(*mapped);
  return std::string(key);
}

std::optional<std::string> entry_object_key(std::string_view root, const Entry& entry) {
  const std::string_view k = without_leading_slashes(entry.path);
  if (k.empty()) return std::nullopt;
  // The root is passed as both prefixes because only the test matters: the mapped key is dropped.
  // For root "a/" both "a" and "a/" are refused, while "a/b" passes.
  if (!target_key(root, root, k)) return std::nullopt;
  std::string out(k);
  if (entry.is_dir && out.back() != '/') out.push_back('/');
  return out;
}

std::optional<std::string_view> key_reject_reason(std::string_view key) {
  if (key.empty() || key == "/") return "空键";
  // The size is in bytes, not characters: 1024 bytes pass, 1025 do not.
  if (key.size() > 1024) return "长度超过 1024 字节";
  if (text::has_control(key)) return "含控制字符";
  if (key.find('\\') != std::string_view::npos) return "含反斜杠";
  // Only a whole segment equal to ".." is refused: "a/../b" fails, "a..b" and "..." pass. The last
  // segment has no "/" after it and is checked before the loop ends.
  for (std::size_t start = 0;;) {
    const auto slash = key.find('/', start);
    const auto segment = key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment == "..") return "含 ..";
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::nullopt;
}

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    // The extra quote comes just before the one copied, so a"b is written as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One host of Amazon S3: "s3.amazonaws.com", "s3.{region}.amazonaws.com",
// "s3-{region}.amazonaws.com", "s3.dualstack.{region}.amazonaws.com",
// "s3-external-1.amazonaws.com" (".cn" too).
bool is_aws_s3_host(std::string_view host) {
  for (std::string_view suffix : {".amazonaws.com", ".amazonaws.com.cn"}) {
    if (!host.ends_with(suffix)) continue;
    const std::string_view head = host.substr(0, host.size() - suffix.size());
    if (head == "s3" || head.starts_with("s3.") || head.starts_with("s3-")) {
      // The search starts behind "s3." or "s3-", so one further label is accepted and a second
      // only after "s3.dualstack.". For plain "s3" position 3 is past the end and finds nothing,
      // which accepts it.
      return head.find('.', 3) == std::string_view::npos || head.starts_with("s3.dualstack.");
    }
  }
  return false;
}

}  // namespace

EndpointPlace endpoint_place(const profiles::Profile& profile) {
  auto stripped = [](std::string_view e) {
    e = text::trim_white_space(e);
    while (!e.empty() && e.back() == '/') e.remove_suffix(1);
    return e;
  };
  std::string_view e = stripped(profile.endpoint);
  // The environment is read only when the profile has neither an endpoint nor an access key; a key
  // of blanks counts as none.
  if (e.empty() && text::trim_white_space(profile.access_key_id).empty()) {
    if (const char* env = std::getenv("AWS_ENDPOINT_URL")) e = stripped(env);
  }
  EndpointPlace place;
  if (e.empty()) {
    place.scheme = "https";
    place.host = "s3.amazonaws.com";
    place.port = 443;
    return place;
  }
  std::string_view rest = e;
  if (const auto at = rest.find("://"); at != std::string_view::npos) {
    place.scheme = lower_ascii(rest.substr(0, at));
    rest.remove_prefix(at + 3);
  } else {
    place.scheme = "https";
  }
  // The authority ends at the first "/". Without one, find gives npos and substr takes the whole
  // rest, leaving the path empty.
  std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.size() < rest.size()) {
    std::string_view path = rest.substr(authority.size());
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    place.path = std::string(path);
  }
  // User information in front of the host is no part of the place: "u@host:9000" is read as
  // "host:9000".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    // Colons inside the brackets belong to the address: "[::1]:9000" gives host "::1" and port
    // "9000".
    host = authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    if (close != std::string_view::npos && authority.substr(close + 1).starts_with(':')) {
      port = authority.substr(close + 2);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos &&
                                                      all_digits(authority.substr(colon + 1))) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  place.host = lower_ascii(host);
  // At most five digits keep stoul within range. A missing or longer port falls back to the
  // scheme's: 80 for "http", 443 for any other.
  place.port = all_digits(port) && port.size() <= 5 ? static_cast<std::uint32_t>(std::stoul(std::string(port)))
               : place.scheme == "http"              ? 80
                                                     : 443;
  const std::string bucket = lower_ascii(text::trim_white_space(profile.bucket));
  // The bucket is taken off only when the remaining host still has a dot. For bucket "photos",
  // "photos.s3.example.com" becomes "s3.example.com", but "photos.local" stays, since there the
  // name is more likely the host itself.
  if (!bucket.empty() && place.host.starts_with(bucket + ".") &&
      place.host.find('.', bucket.size() + 1) != std::string::npos) {
    place.host.erase(0, bucket.size() + 1);
  }
  // This must follow the removal of the bucket, or "photos.s3.amazonaws.com" would not be
  // recognised.
  if (is_aws_s3_host(place.host)) place.host = "s3.amazonaws.com";
  return place;
}

bool same_endpoint(const profiles::Profile& a, const profiles::Profile& b) {
  const EndpointPlace pa = endpoint_place(a), pb = endpoint_place(b);
  if (pa == pb) return true;
  // No resolved address could make up for a difference here, so the host names are not looked up.
  if (pa.scheme != pb.scheme || pa.port != pb.port || pa.path != pb.path) return false;
  const std::vector<std::string> ra = platform::host_addresses(pa.host);
  const std::vector<std::string> rb = platform::host_addresses(pb.host);
  // binary_search needs rb sorted, so host_addresses has to return its addresses in ascending
  // order. An empty list on either side gives false.
  return std::any_of(ra.begin(), ra.end(),
                     [&](const std::string& address) { return std::binary_search(rb.begin(), rb.end(), address); });
}

bool same_bucket(const profiles::Profile& a, const profiles::Profile& b) {
  // The buckets are compared first and with case; different ones never cause a name lookup.
  return text::trim_white_space(a.bucket) == text::trim_white_space(b.bucket) && same_endpoint(a, b);
}

std::string full_location(const profiles::Profile& side, std::string_view relative) {
  std::string_view root = text::trim_white_space(side.root);
  root = without_leading_slashes(root);
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  // As the storage client joins them: no "/" before a key at the bucket root.
  if (root.empty()) return std::string(relative);
  // Root "/data/" and "a/b" give "data/a/b"; an empty relative part gives "data/", with the slash.
  std::string out(root);
  out += '/';
  out += relative;
  return out;
}

std::optional<std::string> own_copies_prefix(const Job& job, std::string_view root) {
  if (!is_folder_root(root) || !same_bucket(job.source_profile, job.target_profile)) return std::nullopt;
  const std::string target = target_location(job);
  // Equality counts as inside: a target equal to the root returns that root, and every key below
  // it is passed over.
  if (!target.starts_with(root_location(job, root))) return std::nullopt;
  // Back to a key relative to the source's root, as listings give them.
  const std::string source_root = full_location(job.source_profile, "");
  // The target starts with the root's location, which itself starts with source_root, so the cut
  // stays in range. With both sides rooted at "data", root "a/" and target prefix "a/b/",
  // "data/a/b/" gives "a/b/".
  return target.substr(source_root.size());
}

bool target_inside_source(const Job& job, std::string_view target_key) {
  if (!same_bucket(job.source_profile, job.target_profile)) return false;
  const std::string target = target_location(job);
  const std::string key = full_location(job.target_profile, without_leading_slashes(target_key));
  for (const auto& root : source_roots(job)) {
    const std::string where = root_location(job, root);
    // This is the reverse of own_copies_prefix: here the root lies in the target. With target
    // location "a/" and root "a/b/", the key "a/b/x" is refused and "a/c" is allowed. An object
    // root refuses only its exact key.
    if (!where.starts_with(target)) continue;
    if (is_folder_root(root) ? key.starts_with(where) : key == where) return true;
  }
  return false;
}

bool same_location(const profiles::Profile& source, std::string_view source_prefix, const profiles::Profile& target,
                   std::string_view target_prefix) {
  return same_bucket(source, target) && full_location(source, normalize_prefix(source_prefix)) ==
                                            full_location(target, normalize_prefix(target_prefix));
}

std::string job_mark(const Job& job) { return std::to_string(job.id) + "@" + std::to_string(job.created_at); }

bool carries_mark(const std::map<std::string, std::string>& user_metadata, const Job& job) {
  const auto it = user_metadata.find(std::string(kJobMarkKey));
  return it != user_metadata.end() && it->second == job_mark(job);
}

bool target_is_selected_folder(const profiles::Profile& source, const std::vector<std::string>& items,
                               const profiles::Profile& target, std::string_view target_prefix) {
  const std::string where = full_location(target, normalize_prefix(target_prefix));
  for (const auto& item : items) {
    // The texts are compared before same_bucket, which may have to resolve host names.
    if (!is_folder_root(item) || full_location(source, normalize_prefix(item)) != where) continue;
    if (same_bucket(source, target)) return true;
  }
  return false;
}

}  // namespace orvo::migrate

namespace orvo::migrate::s3 {

std::string endpoint_key(const profiles::Profile& profile) {
  std::string_view e = text::trim_white_space(profile.endpoint);
  while (!e.empty() && e.back() == '/') e.remove_suffix(1);
  // Without an endpoint only the region tells two profiles apart: " us-east-1 " gives
  // "aws:us-east-1", its case kept.
  if (e.empty()) return "aws:" + std::string(text::trim_white_space(profile.region));
  std::string out(e);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace orvo::migrate::s3
