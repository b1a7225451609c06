/*
 * Matches connections to storage services and works out what their badges show.
 * detect_from_endpoint cuts a typed endpoint down to its host and tries kSuffixes, then kWords,
 * giving a kPresets id or kLetter; icon_key calls it only for a profile without a stored icon.
 * avatar adds a letter and a colour to a key, and badge_color prefers the preset's colour when
 * that key names one. label_for_endpoint stands apart: it searches the whole text with its own
 * table, so label and icon can disagree. The tables are constant, and the only state kept between
 * calls is one break iterator per thread.
 */
#include "profiles/providers.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "text/text.h"

namespace orvo::providers {

namespace {

using std::nullopt;

// The ids here are what kSuffixes and kWords must name, or badge_color finds no preset for a
// detected service. The array size is fixed: one row too few would still compile and leave a blank
// preset at the end.
constexpr std::array<ProviderPreset, 21> kPresets = {{
    {"aws", "Amazon S3", "S3", "https://s3.us-east-1.amazonaws.com", "us-east-1", nullopt, 0x569A31, true},
    {"r2", "Cloudflare R2", "R2", "https://<ACCOUNT_ID>.r2.cloudflarestorage.com", "auto", "cloudflare", 0xF38020,
     false},
    {"gcs", "Google Cloud Storage", "GCS", "https://storage.googleapis.com", "auto", "googlecloudstorage", 0xAECBFA,
     false},
    {"aliyun", "阿里云 OSS", "OSS", "https://oss-cn-hangzhou.aliyuncs.com", "cn-hangzhou", "alibabacloud", 0xFF6A00,
     true},
    {"tencent", "腾讯云 COS", "COS", "https://cos.ap-guangzhou.myqcloud.com", "ap-guangzhou", nullopt, 0x0052D9, true},
    {"huawei", "华为云 OBS", "OBS", "https://obs.cn-north-4.myhuaweicloud.com", "cn-north-4", "huawei", 0xFF0000, true},
    {"qiniu", "七牛云 Kodo", "七牛", "https://s3.cn-east-1.qiniucs.com", "cn-east-1", nullopt, 0x06ADE9, true},
    {"bitiful", "缤纷云", "缤", "https://s3.bitiful.net", "cn-east-1", "bitiful", 0x04FFFE, true},
    {"b2", "Backblaze B2", "B2", "https://s3.us-west-004.backblazeb2.com", "us-west-004", "backblaze", 0xE21E29, false},
    {"wasabi", "Wasabi", "W", "https://s3.us-east-1.wasabisys.com", "us-east-1", "wasabi", 0x01CD3E, false},
    {"do", "DigitalOcean Spaces", "DO", "https://nyc3.digitaloceanspaces.com", "nyc3", "digitalocean", 0x0080FF, false},
    {"minio", "MinIO", "M", "http://127.0.0.1:9000", "us-east-1", "minio", 0xC72E49, false},
    {"ceph", "Ceph", "C", "http://127.0.0.1:7480", "us-east-1", "ceph", 0xEF5C55, false},
    {"scaleway", "Scaleway", "SW", "https://s3.fr-par.scw.cloud", "fr-par", "scaleway", 0x4F0599, false},
    {"linode", "Akamai (Linode)", "AK", "https://us-east-1.linodeobjects.com", "us-east-1", "akamai", 0x0096D6, false},
    {"vultr", "Vultr", "V", "https://ewr1.vultrobjects.com", "us-east-1", "vultr", 0x007BFC, false},
    {"hetzner", "Hetzner", "H", "https://fsn1.your-objectstorage.com", "fsn1", "hetzner", 0xD50C2D, false},
    {"ovh", "OVHcloud", "OVH", "https://s3.gra.io.cloud.ovh.net", "gra", "ovh", 0x123F6D, false},
    {"idrive", "IDrive e2", "e2", "https://s3.<REGION>.idrivee2.com", "us-east-1", nullopt, 0x008CD2, false},
    {"storj", "Storj", "SJ", "https://gateway.storjshare.io", "us1", nullopt, 0x2683FF, false},
    {"rustfs", "RustFS", "RF", "http://127.0.0.1:9000", "us-east-1", nullopt, 0x0196D0, false},
}};

// Matched against whole trailing labels of the host, so no entry starts with a dot. No entry is a
// dotted tail of another, so their order does not affect the result.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kSuffixes = {{
    {"amazonaws.com", "aws"},
    {"amazonaws.com.cn", "aws"},
    {"r2.cloudflarestorage.com", "r2"},
    {"storage.googleapis.com", "gcs"},
    {"aliyuncs.com", "aliyun"},
    {"myqcloud.com", "tencent"},
    {"tencentcos.cn", "tencent"},
    {"myhuaweicloud.com", "huawei"},
    {"qiniucs.com", "qiniu"},
    {"bitiful.net", "bitiful"},
    {"bitiful.com", "bitiful"},
    {"backblazeb2.com", "b2"},
    {"wasabisys.com", "wasabi"},
    {"digitaloceanspaces.com", "do"},
    {"scw.cloud", "scaleway"},
    {"linodeobjects.com", "linode"},
    {"vultrobjects.com", "vultr"},
    {"your-objectstorage.com", "hetzner"},
    {"io.cloud.ovh.net", "ovh"},
    {"gateway.storjshare.io", "storj"},
    {"storj.io", "storj"},
}};

// Looked for anywhere in the host, but only after every suffix has failed. This catches
// self-hosted names: "minio.lan" gives "minio", while the loopback endpoints of the presets
// contain no such word and give "letter".
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kWords = {{
    {"qiniu", "qiniu"},
    {"idrivee2", "idrive"},
    {"minio", "minio"},
    {"rustfs", "rustfs"},
    {"ceph", "ceph"},
    {"akamai", "linode"},
    {"linode", "linode"},
}};

// Searched in this order; the first text found in the endpoint decides.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kLabels = {{
    {"amazonaws.com", "AWS S3"},
    {"cloudflare", "Cloudflare R2"},
    {"aliyuncs.com", "阿里云 OSS"},
    {"myqcloud.com", "腾讯云 COS"},
    {"myhuaweicloud.com", "华为云 OBS"},
    {"qiniu", "七牛"},
    {"minio", "MinIO"},
}};

// Changing the number or order of these colours recolours existing connections, because
// letter_color picks by remainder.
constexpr std::array<std::uint32_t, 12> kLetterColors = {
    0xE5484D, 0xF76B15, 0xF5A623, 0xEBCB00, 0x9BCD1E, 0x30A46C,
    0x12A594, 0x05A2C2, 0x3E63DD, 0x5B5BD6, 0x8E4EC6, 0xD6409F,
};

// 32-bit FNV-1a of the id's decimal digits: the same colour for the same id
// on every machine.
std::uint32_t letter_color(std::uint64_t id) {
  const std::string digits = std::to_string(id);
  std::uint32_t h = 0x811C9DC5u;
  for (unsigned char c : digits) {
    h ^= c;
    h *= 16777619u;
  }
  // For id 7 the text is "7", the hash 0x320CA3F6 (839689206), and 839689206 % 12 = 6 picks
  // 0x12A594.
  return kLetterColors[h % kLetterColors.size()];
}

std::string first_grapheme_upper(std::string_view name) {
  if (name.empty()) return "S";
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  // Creating a break iterator loads rules; one per thread is kept.
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    // The root locale keeps the result independent of the user's language; the same holds for
    // toUpper below, where a Turkish locale would turn "i" into a dotted capital.
    std::unique_ptr<icu::BreakIterator> bi(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) bi.reset();
    return bi;
  }();
  // Fallback when no iterator could be made: one whole code point, so a surrogate pair is not
  // split. A letter followed by a combining accent would lose the accent here, but keeps it with
  // the iterator.
  int32_t end = text.length() > 0 ? text.moveIndex32(0, 1) : 0;
  if (it) {
    // The iterator outlives this call, so it must be given the new text before it is asked for a
    // boundary.
    it->setText(text);
    const int32_t next = it->following(0);
    if (next != icu::BreakIterator::DONE) end = next;
  }
  icu::UnicodeString first(text, 0, end);
  // Upper-casing can lengthen the text: "ß" becomes "SS".
  first.toUpper(icu::Locale::getRoot());
  std::string out;
  first.toUTF8String(out);
  return out;
}

}  // namespace

std::span<const ProviderPreset> presets() { return kPresets; }

// Exact, case-sensitive match. The pointer refers to the static table and stays valid for the
// whole run.
const ProviderPreset* preset(std::string_view id) {
  for (const auto& p : kPresets) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// The order of the cuts matters. "S3.Bitiful.net.:443/pics" loses path, port, final dot and
// capitals, becomes "s3.bitiful.net" and gives "bitiful". The returned view points at constant
// text, not into the endpoint.
std::string_view detect_from_endpoint(std::string_view endpoint) {
  std::string_view s = text::trim_white_space(endpoint);
  if (auto k = s.find("://"); k != std::string_view::npos) s.remove_prefix(k + 3);
  // Cut before looking for "@", so that one in a path or query is not taken for the end of the
  // user information.
  if (auto k = s.find_first_of("/?#"); k != std::string_view::npos) s = s.substr(0, k);
  // Dropped before the port is cut, since a colon inside the user information would otherwise end
  // the host too early. The last "@" counts, as earlier ones belong to the user information.
  if (auto k = s.rfind('@'); k != std::string_view::npos) s.remove_prefix(k + 1);
  // A bracketed IPv6 host has colons of its own, so it is left whole, port included.
  if (!s.starts_with('[')) {
    if (auto k = s.find(':'); k != std::string_view::npos) s = s.substr(0, k);
  }
  while (s.ends_with('.')) s.remove_suffix(1);
  if (s.empty()) return kLetter;
  std::string host(s);
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [domain, id] : kSuffixes) {
    if (host == domain) return id;
    // The character before the domain must be a dot: "oss.aliyuncs.com" matches, "myaliyuncs.com"
    // does not. The size test comes first and keeps the index in range.
    if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.') {
      return id;
    }
  }
  for (const auto& [word, id] : kWords) {
    if (host.find(word) != std::string::npos) return id;
  }
  return kLetter;
}

// Unlike detect_from_endpoint, this neither trims nor isolates the host, so a word in the path
// counts too and a blank but non-empty text gives "S3".
std::string_view label_for_endpoint(std::string_view endpoint) {
  if (endpoint.empty()) return "AWS S3";
  // The sidebar asks for every connection on each keystroke: lower-case on
  // the stack when the text is short, as endpoints are.
  std::array<char, 256> small;
  std::string large;
  char* lower = small.data();
  // 256 bytes still fit the stack buffer; 257 go to the heap string.
  if (endpoint.size() > small.size()) {
    large.resize(endpoint.size());
    lower = large.data();
  }
  for (std::size_t k = 0; k < endpoint.size(); ++k) {
    const char c = endpoint[k];
    lower[k] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // The buffer has no terminator, so the length must come from the endpoint.
  const std::string_view text(lower, endpoint.size());
  for (const auto& [part, label] : kLabels) {
    if (text.find(part) != std::string_view::npos) return label;
  }
  return "S3";
}

// The colour depends on the id alone, so renaming a connection may change its letter but not its
// colour.
Avatar avatar(std::string_view key, std::uint64_t id, std::string_view name) {
  return Avatar{std::string(key), first_grapheme_upper(name), letter_color(id)};
}

std::uint32_t badge_color(const Avatar& a) {
  if (const ProviderPreset* p = preset(a.key)) return p->color;
  return a.color;
}

// The weights add up to 1, so luminance runs from 0 to 1. 0xAECBFA gives about 0.79 and black
// text; 0xFF6A00 gives about 0.51 and white. Bits above the lowest 24 are ignored.
std::uint32_t contrast_color(std::uint32_t rgb) {
  const double r = ((rgb >> 16) & 0xFF) / 255.0;
  const double g = ((rgb >> 8) & 0xFF) / 255.0;
  const double b = (rgb & 0xFF) / 255.0;
  const double luminance = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return luminance > 0.6 ? 0x000000u : 0xFFFFFFu;
}

// A stored icon wins over the endpoint, and an unknown one becomes "letter" without falling back
// to detection.
std::string icon_key(const profiles::Profile& profile) {
  if (!profile.icon) return std::string(detect_from_endpoint(profile.endpoint));
  if (*profile.icon == kLetter || preset(*profile.icon) != nullptr) return *profile.icon;
  return std::string(kLetter);
}

}  // namespace orvo::providers
