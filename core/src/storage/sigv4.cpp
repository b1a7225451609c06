/*
 * Signs S3 requests with AWS4-HMAC-SHA256, either as headers to add or as a finished query string.
 * Both routes take one Stamp from the caller's time, build a canonical request, hash it into a
 * string to sign and MAC that with a derived key. One stamp must serve the whole call: its date
 * goes into the scope and the key, its full time into the string to sign. The MAC context and the
 * last signing key are kept per thread, so concurrent calls share no mutable state here.
 */
#include "storage/sigv4.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>

#include <fmt/format.h>

#include "storage/uri.h"

namespace orvo::storage {

namespace {

// Requests outlive main: a detached abort or retry may still sign on a
// runtime thread while the process exits, so OpenSSL must not tear itself
// down at exit under it. Runs before any other use of OpenSSL here.
[[maybe_unused]] const bool kOpensslKeptAtExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

using Bytes = std::string;

// OpenSSL looks an algorithm up by name on every one-shot call; a request
// signs with six MACs and a digest, so the lookups are done once.
const EVP_MD* sha256_md() {
  // Initialised once even when several threads arrive together, and never freed, so late callers
  // still hold a valid pointer. If the fetch fails, EVP_sha256() stands in.
  static const EVP_MD* md = [] {
    (void)kOpensslKeptAtExit;
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return md;
}

// A context per thread, set to HMAC-SHA256 once; each MAC only re-keys it.
EVP_MAC_CTX* hmac_context() {
  // A null ctx means that setup failed; the thread then keeps the null for its lifetime and hmac()
  // takes the one-shot route.
  struct Holder {
    EVP_MAC_CTX* ctx = nullptr;
    Holder() {
      EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
      if (mac == nullptr) return;
      ctx = EVP_MAC_CTX_new(mac);
      EVP_MAC_free(mac);  // the context keeps its own reference
      char digest[] = "SHA2-256";
      // Size 0 lets OpenSSL measure the string itself. The array is writable because the
      // constructor takes a plain char pointer.
      const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
      if (ctx != nullptr && EVP_MAC_CTX_set_params(ctx, params) != 1) {
        EVP_MAC_CTX_free(ctx);
        ctx = nullptr;
      }
    }
    ~Holder() { EVP_MAC_CTX_free(ctx); }
  };
  thread_local Holder holder;
  return holder.ctx;
}

// Returns the raw MAC bytes, not hex, because signing_key() feeds each result in as the next key.
Bytes hmac(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* d = reinterpret_cast<const unsigned char*>(data.data());
  // If any of the three steps fails, control drops to the one-shot HMAC below, which starts again
  // from the key and ignores what was written to out.
  if (EVP_MAC_CTX* ctx = hmac_context()) {
    std::size_t len = 0;
    if (EVP_MAC_init(ctx, k, key.size(), nullptr) == 1 && EVP_MAC_update(ctx, d, data.size()) == 1 &&
        EVP_MAC_final(ctx, out, &len, sizeof out) == 1) {
      return Bytes(reinterpret_cast<const char*>(out), len);
    }
  }
  unsigned int len = 0;
  HMAC(sha256_md(), k, static_cast<int>(key.size()), d, data.size(), out, &len);
  return Bytes(reinterpret_cast<const char*>(out), len);
}

// The key of a day, region and secret, derived through four MACs, serves
// every request of that day: each thread keeps the last one it made.
const Bytes& signing_key(const Credentials& creds, std::string_view date, std::string_view region) {
  struct Last {
    std::string secret, date, region;
    Bytes key;
  };
  // The returned reference points into this per-thread slot, so a later call on the same thread
  // with another date, region or secret overwrites what it refers to.
  thread_local Last last;
  // An empty key marks a slot not yet filled. The secret is compared too, so that changed
  // credentials on the same day and region derive a new key.
  if (last.key.empty() || last.date != date || last.region != region || last.secret != creds.secret_access_key) {
    const Bytes k_date = hmac("AWS4" + creds.secret_access_key, date);
    const Bytes k_region = hmac(k_date, region);
    const Bytes k_service = hmac(k_region, "s3");
    last.key = hmac(k_service, "aws4_request");
    last.secret = creds.secret_access_key;
    last.date = date;
    last.region = region;
  }
  return last.key;
}

struct Stamp {
  std::string date;      // YYYYMMDD
  std::string datetime;  // YYYYMMDDTHHMMSSZ
};

// Formats in UTC through gmtime_r, with fractions of a second dropped. The two texts are 8 and 16
// characters long for four-digit years, so both fit with their terminators.
Stamp stamp_of(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char d[16], dt[24];
  std::strftime(d, sizeof d, "%Y%m%d", &tm);
  std::strftime(dt, sizeof dt, "%Y%m%dT%H%M%SZ", &tm);
  return {d, dt};
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for negative values, which a plain char can hold.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Header values are trimmed and inner runs of spaces become one.
std::string canonical_value(std::string_view v) {
  std::string out;
  bool space = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      space = true;
      continue;
    }
    // A gap is written only once another character follows, so trailing blanks vanish, and the
    // empty check drops leading ones: "  a \t b " becomes "a b".
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

std::string signature(const Credentials& creds, const Stamp& st, std::string_view region,
                      std::string_view string_to_sign) {
  const Bytes sig = hmac(signing_key(creds, st.date, region), string_to_sign);
  return hex(reinterpret_cast<const unsigned char*>(sig.data()), sig.size());
}

// The header list is handed back beside the request because sign_headers() must quote exactly the
// list that was signed.
struct Canonical {
  std::string request;
  std::string signed_headers;
};

// The query and payload come as arguments, not from `in`, because presigning signs an extended
// query and a fixed payload marker.
Canonical canonical_request(const SignInput& in, const Pairs& query, const Pairs& headers,
                            std::string_view payload) {
  // The map gives the order by lower-case name that the signature needs, and brings repeated
  // headers together.
  std::map<std::string, std::string> h;
  for (const auto& kv : headers) {
    auto name = lower(kv.first);
    auto value = canonical_value(kv.second);
    auto it = h.find(name);
    if (it == h.end()) {
      h.emplace(std::move(name), std::move(value));
    } else {
      // Repeats join in the order given: "X-A: 1" and "x-a: 2" become "x-a:1,2".
      it->second += "," + value;
    }
  }
  std::string canon_headers, signed_headers;
  for (const auto& kv : h) {
    canon_headers += kv.first + ":" + kv.second + "\n";
    if (!signed_headers.empty()) signed_headers += ';';
    signed_headers += kv.first;
  }
  Canonical c;
  // canon_headers already ends in a newline, so the format yields the blank line required between
  // the headers and the list of their names.
  c.request = fmt::format("{}\n{}\n{}\n{}\n{}\n{}", in.method, in.path, canonical_query(query), canon_headers,
                          signed_headers, payload);
  c.signed_headers = std::move(signed_headers);
  return c;
}

std::string string_to_sign(const Stamp& st, std::string_view scope, std::string_view canonical) {
  return fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", st.datetime, scope, sha256_hex(canonical));
}

}  // namespace

std::string hex(const unsigned char* data, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    // The high four bits come first: byte 0xAF gives "af".
    out[2 * i] = kHex[data[i] >> 4];
    out[2 * i + 1] = kHex[data[i] & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, sha256_md(), nullptr);
  return hex(out, len);
}

std::string canonical_query(const Pairs& query) {
  std::vector<std::pair<std::string, std::string>> enc;
  enc.reserve(query.size());
  // Encoding comes before sorting, since the order must be that of the encoded text. Slashes are
  // encoded as well: {"b","2"}, {"a","x/y"} gives "a=x%2Fy&b=2".
  for (const auto& kv : query) enc.emplace_back(uri_encode(kv.first, false), uri_encode(kv.second, false));
  std::sort(enc.begin(), enc.end());
  std::string out;
  for (const auto& kv : enc) {
    if (!out.empty()) out += '&';
    out += kv.first + "=" + kv.second;
  }
  return out;
}

Pairs sign_headers(const SignInput& in, const Credentials& creds, std::string_view region,
                   std::chrono::system_clock::time_point now) {
  const Stamp st = stamp_of(now);
  Pairs added{{"x-amz-date", st.datetime}, {"x-amz-content-sha256", in.payload_sha256}};
  if (!creds.session_token.empty()) added.emplace_back("x-amz-security-token", creds.session_token);
  Pairs all = in.headers;
  // The host is signed but not returned, so the request must go out with exactly this Host value.
  all.emplace_back("host", in.host);
  all.insert(all.end(), added.begin(), added.end());
  const Canonical c = canonical_request(in, in.query, all, in.payload_sha256);
  const std::string scope = fmt::format("{}/{}/s3/aws4_request", st.date, region);
  const std::string sig = signature(creds, st, region, string_to_sign(st, scope, c.request));
  // Added after signing, since it carries the signature and cannot be part of what is signed.
  added.emplace_back("authorization", fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}",
                                                  creds.access_key_id, scope, c.signed_headers, sig));
  return added;
}

std::string presign_query(const SignInput& in, const Credentials& creds, std::string_view region,
                          std::chrono::system_clock::time_point now, std::chrono::seconds expires) {
  const Stamp st = stamp_of(now);
  const std::string scope = fmt::format("{}/{}/s3/aws4_request", st.date, region);
  Pairs query = in.query;
  query.emplace_back("X-Amz-Algorithm", "AWS4-HMAC-SHA256");
  query.emplace_back("X-Amz-Credential", creds.access_key_id + "/" + scope);
  query.emplace_back("X-Amz-Date", st.datetime);
  query.emplace_back("X-Amz-Expires", std::to_string(expires.count()));
  if (!creds.session_token.empty()) query.emplace_back("X-Amz-Security-Token", creds.session_token);
  Pairs headers = in.headers;
  headers.emplace_back("host", in.host);
  // The names are worked out ahead of canonical_request() because X-Amz-SignedHeaders is itself in
  // the signed query. Lower-casing, sorting and removing repeats must give the same list as the
  // map there; with no extra headers it is "host".
  std::string signed_names;
  {
    std::vector<std::string> names;
    for (const auto& kv : headers) names.push_back(lower(kv.first));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const auto& n : names) signed_names += (signed_names.empty() ? "" : ";") + n;
  }
  query.emplace_back("X-Amz-SignedHeaders", signed_names);
  // in.payload_sha256 is not used here: the body is unknown when the URL is made.
  const Canonical c = canonical_request(in, query, headers, kUnsignedPayload);
  const std::string sig = signature(creds, st, region, string_to_sign(st, scope, c.request));
  // The signature goes last, outside the sorted part, as it covers everything before it. Being
  // hex, it needs no encoding.
  return canonical_query(query) + "&X-Amz-Signature=" + sig;
}

}  // namespace orvo::storage
