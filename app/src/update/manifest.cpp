/*
 * Turns the update feed's text into checked values: it reads the manifest, judges addresses,
 * builds the download address and orders versions. read_manifest checks only the JSON's shape and
 * types, so the name, digest and version in a Manifest still have to pass valid_package_name or
 * valid_installer_name, valid_sha256_text and parse_version; package_url does the name check
 * itself. Addresses go through judge_url, which combines a look at the text with libcurl's own
 * parsing. Nothing here keeps state between calls beyond a constant field table, but results also
 * depend on the environment and the clock.
 */
#include "update/manifest.h"

#include <curl/curl.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/clock.h"
#include "profiles/strict_json.h"

namespace orvo::update {

namespace json = profiles::json;

namespace {

// Exclusive bound: a manifest nested 127 levels deep passes, 128 is refused.
constexpr std::size_t kMaxLevels = 128;

// The result is a view into s, so it lives no longer than the text it was cut from.
std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Counts nested containers; a scalar adds nothing, so 5 has depth 0 and [[5]] has depth 2.
std::size_t depth(const json::Node& n) {
  std::size_t inner = 0;
  for (const auto& e : n.elements) inner = std::max(inner, depth(e));
  for (const auto& m : n.members) inner = std::max(inner, depth(m.value));
  const bool container = n.kind == json::Node::Kind::Array || n.kind == json::Node::Kind::Object;
  return inner + (container ? 1 : 0);
}

// The order is a contract: a field's position here is the index manifest_field switches on, and
// also its place in the array form of a manifest.
const std::vector<json::FieldSpec>& manifest_fields() {
  static const std::vector<json::FieldSpec> f = {{"version", true}, {"notes", false},     {"file", true},
                                                 {"sha256", true},  {"size", true},       {"signature", true},
                                                 {"installer", false}};
  return f;
}

std::expected<void, json::Error> manifest_field(Manifest& m, std::size_t index, const json::Node& v) {
  if (index == 4) {
    auto n = json::read_u64(v);
    if (!n) return std::unexpected(n.error());
    m.size = *n;
    return {};
  }
  if (index == 6) {
    auto i = json::read_installer_entry(v);
    if (!i) return std::unexpected(i.error());
    m.installer = std::move(*i);
    return {};
  }
  auto s = json::read_string(v);
  if (!s) return std::unexpected(s.error());
  // The null entry holds the place of index 4, the size, so that index 5 still lands on signature.
  // Indexes 4 and 6 have returned above and never reach this table.
  std::string* slots[] = {&m.version, &m.notes, &m.file, &m.sha256, nullptr, &m.signature};
  *slots[index] = std::move(*s);
  return {};
}

// With no slash, backslash or ".." allowed, an accepted name is a single path component and cannot
// lead out of a folder or alter an address it is appended to.
bool name_chars(std::string_view name) {
  if (name.empty() || name.size() > 180 || name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Refusing the empty text is what rejects versions such as "1.2.3-" or "1.2.3-a..b", where split
// yields an empty identifier.
bool ident_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// Returns at least one element and keeps empty ones: "" gives one empty string, "1..2" gives "1",
// "" and "2".
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto at = s.find(sep, start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// "0" is accepted but "01" is not, and a value above 64 bits, such as 18446744073709551616, gives
// nullopt instead of wrapping.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Dot-separated identifiers one by one: numbers by value and below words,
// words in ASCII order; a list that is a prefix of the other ranks lower.
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const auto& x = a[i];
    const auto& y = b[i];
    const bool nx = is_numeric(x), ny = is_numeric(y);
    if (nx && ny) {
      // Without leading zeros the longer number is larger, which also
      // covers numbers beyond 64 bits; build identifiers may have them.
      const auto tx = x.substr(std::min(x.find_first_not_of('0'), x.size() - 1));
      // "007" becomes "7". For "000" the search finds nothing, and the cap at size - 1 leaves one
      // "0"; is_numeric has already ruled out an empty text.
      const auto ty = y.substr(std::min(y.find_first_not_of('0'), y.size() - 1));
      // With zeros gone, 10 beats 9 by length alone and equal lengths compare as text. "01" and
      // "1" tie here, so the next identifier decides.
      if (int c = cmp(tx.size(), ty.size())) return c;
      if (int c = tx.compare(ty)) return c < 0 ? -1 : 1;
    } else if (nx != ny) {
      return nx ? -1 : 1;
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  return cmp(a.size(), b.size());
}

struct UrlParts {
  std::string host;
  bool has_user_info = false;
};

// The address as libcurl's own parser reads it; none when it cannot.
std::optional<UrlParts> url_parts(std::string_view address) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  // The copy supplies the terminating NUL libcurl needs. judge_url refuses an address with a NUL
  // inside before calling, so the copy is read to its end.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  // libcurl allocates the text and curl_free must release it, hence the copy into a string first.
  // A part the address lacks comes back as nullopt.
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(url.get(), which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  };
  UrlParts p;
  // Tests presence, not content: a user part that is there but empty still counts.
  p.has_user_info = part(CURLUPART_USER) || part(CURLUPART_PASSWORD) || part(CURLUPART_OPTIONS);
  auto host = part(CURLUPART_HOST);
  if (!host) return std::nullopt;
  p.host = std::move(*host);
  return p;
}

}  // namespace

// Every failure gives the same text, so the caller cannot tell bad syntax from a missing field.
// The order matters: the nesting limit is checked before any field is read.
std::expected<Manifest, std::string> read_manifest(std::string_view body) {
  auto bad = std::unexpected(std::string(kBadManifest));
  // The shared reader skips a byte-order mark; a manifest may not carry one.
  auto first = body.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || (body[first] != '{' && body[first] != '[')) return bad;
  auto parsed = json::parse(body);
  if (parsed.syntax || !parsed.root) return bad;
  const json::Node& root = *parsed.root;
  if (depth(root) >= kMaxLevels) return bad;
  Manifest m;
  auto field = [&](std::size_t index, const json::Node& v) { return manifest_field(m, index, v); };
  std::expected<void, json::Error> r;
  if (root.kind == json::Node::Kind::Object) {
    r = json::walk_object(root, manifest_fields(), false, field);
  } else if (root.kind == json::Node::Kind::Array) {
    const std::size_t n = root.elements.size();
    // The array form has no names, so its length is fixed: 6 elements without the installer, 7
    // with it.
    if (n != 6 && n != 7) return bad;
    r = json::walk_tuple(root, 7, 6, "struct Manifest", field);
  } else {
    return bad;
  }
  if (!r) return bad;
  return m;
}

namespace {

// UserInfo marks an address that would be allowed but for its user part. is_allowed_url refuses it
// too; the separate value only selects a more fitting message.
enum class UrlVerdict { Allowed, UserInfo, Refused };

UrlVerdict judge_url(std::string_view address) {
  // The explicit length 4 keeps the NUL in the set; built from the literal alone, the view would
  // end before it.
  if (address.find_first_of(std::string_view(" \r\n\0", 4)) != std::string_view::npos) return UrlVerdict::Refused;
  auto sep = address.find("://");
  if (sep == std::string_view::npos) return UrlVerdict::Refused;
  const std::string_view scheme = address.substr(0, sep);
  std::string_view rest = address.substr(sep + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return UrlVerdict::Refused;
  // The host is judged as libcurl reads it, since that is where it
  // connects: "127.0.0.1:@elsewhere" names a user, not the loopback host.
  const auto parts = url_parts(address);
  // Either reading is enough to flag a user part: an '@' in the authority text, or one that
  // libcurl finds.
  const bool user_info = authority.find('@') != std::string_view::npos || (parts && parts->has_user_info);
  const UrlVerdict allowed = user_info ? UrlVerdict::UserInfo : UrlVerdict::Allowed;
  if (scheme == "https") return allowed;
  // Plain http needs the variable to exist, whatever its value, even empty. Schemes are compared
  // exactly, so "HTTPS" is refused.
  if (std::getenv("TK_UPDATE_ALLOW_HTTP") == nullptr || scheme != "http") return UrlVerdict::Refused;
  // Drops everything up to the last '@'. Without one, rfind gives npos, npos + 1 wraps to 0 and
  // the whole authority is kept.
  const std::string_view host_port = authority.substr(authority.rfind('@') + 1);
  // The name must end the text or be followed by a colon, so "localhost:8080" passes and
  // "localhost.example" does not.
  const bool loopback_text = host_port == "127.0.0.1" || host_port == "localhost" ||
                             host_port.starts_with("127.0.0.1:") || host_port.starts_with("localhost:");
  if (!loopback_text || !parts || (parts->host != "127.0.0.1" && parts->host != "localhost")) {
    return UrlVerdict::Refused;
  }
  return allowed;
}

}  // namespace

bool is_allowed_url(std::string_view address) { return judge_url(address) == UrlVerdict::Allowed; }

// Judges the address again and is meant for one already refused; for an allowed address it would
// still return the https text.
std::string refused_url_text(std::string_view address) {
  return std::string(judge_url(address) == UrlVerdict::UserInfo ? kNoUserInfo : kNeedsHttps);
}

std::expected<void, std::string> validate_feed_url(std::string_view address) {
  if (!is_allowed_url(address)) return std::unexpected(refused_url_text(address));
  // Only the query is cut off, so "feed.json?x=1" passes, while "feed.json#x" does not end in
  // ".json" and fails.
  const std::string_view path = address.substr(0, address.find('?'));
  if (path.size() < 5 || !path.ends_with(".json")) return std::unexpected(std::string(kBadAddress));
  return {};
}

// "feed.json" gains "?ts=" and "feed.json?x=1" gains "&ts=", each followed by the time in
// milliseconds; a clock before 1970 gives 0.
std::string with_cache_buster(std::string_view address) {
  std::string out(address);
  out += address.find('?') != std::string_view::npos ? "&ts=" : "?ts=";
  const std::int64_t now = platform::unix_millis();
  out += std::to_string(now < 0 ? 0 : now);
  return out;
}

// The package is a sibling of the manifest: "dl/feed.json?ts=5" with "orvo.zip" gives
// "dl/orvo.zip", so scheme and host carry over and the query is lost. The address rule is not
// applied here; http_get does that when it fetches.
std::expected<std::string, std::string> package_url(std::string_view manifest_address, std::string_view file,
                                                    PackageKind kind) {
  auto bad = std::unexpected(std::string(kBadAddress));
  const std::string_view path = manifest_address.substr(0, manifest_address.find('?'));
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return bad;
  const std::string_view last = path.substr(slash + 1);
  if (last.size() < 5 || !last.ends_with(".json")) return bad;
  const bool ok = kind == PackageKind::Package ? valid_package_name(file) : valid_installer_name(file);
  if (!ok) return bad;
  return std::string(path.substr(0, slash + 1)) + std::string(file);
}

bool valid_package_name(std::string_view name) {
  return name_chars(name) && (name.ends_with(".zip") || name.ends_with(".tar.gz"));
}

bool valid_installer_name(std::string_view name) {
  return name_chars(name) && name.size() >= 10 && name.ends_with("-setup.exe");
}

// Lowercase only: 64 hex digits stand for 32 bytes, and the same digest in capitals is refused.
bool valid_sha256_text(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::expected<Version, std::string> parse_version(std::string_view text) {
  auto bad = std::unexpected(std::string(kBadVersion) + std::string(text));
  std::string_view s = trim(text);
  while (s.starts_with('v')) s.remove_prefix(1);
  Version v;
  // The build part is cut off before the search for '-', since it may hold dashes itself: in
  // "1.2.3+a-b" the dash would otherwise start a pre-release.
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    v.build = split(s.substr(plus + 1), '.');
    for (const auto& id : v.build) {
      if (!ident_chars(id)) return bad;
    }
    s = s.substr(0, plus);
  }
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    v.pre = split(s.substr(dash + 1), '.');
    for (const auto& id : v.pre) {
      // Numeric pre-release identifiers may not have leading zeros, so "rc.01" is refused; build
      // identifiers may. Neither is converted, so their length is not bound to 64 bits.
      if (!ident_chars(id) || (is_numeric(id) && id.size() > 1 && id[0] == '0')) return bad;
    }
    s = s.substr(0, dash);
  }
  auto core = split(s, '.');
  if (core.size() != 3) return bad;
  std::optional<std::uint64_t> parts[3];
  for (int i = 0; i < 3; ++i) {
    parts[i] = number(core[i]);
    if (!parts[i]) return bad;
  }
  v.major = *parts[0];
  v.minor = *parts[1];
  v.patch = *parts[2];
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A pre-release ranks below its release, so 1.0.0-rc.1 < 1.0.0; between two of them, rc.2 <
  // rc.10 because numbers compare by value.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_identifiers(a.pre, b.pre)) return c;
  // Build metadata last: a version without it ranks below the same one with it.
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_identifiers(a.build, b.build);
}

// Strictly newer: an equal version gives false. Since build metadata counts in the order, 1.0.0+2
// is newer than 1.0.0+1.
std::expected<bool, std::string> is_newer_version(std::string_view text) {
  auto release = parse_version(text);
  if (!release) return std::unexpected(release.error());
  // Relies on kRunningVersion being in a form parse_version accepts.
  auto running = parse_version(kRunningVersion);
  return compare_versions(*release, *running) > 0;
}

}  // namespace orvo::update
