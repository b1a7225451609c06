#pragma once
// AWS Signature Version 4 for the "s3" service: signed headers for requests
// and signed query strings for presigned URLs. Pure functions of their
// inputs (the time is passed in), so they can be checked against another
// signer with a fixed date.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo::storage {

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // empty when none
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
inline constexpr std::string_view kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct SignInput {
  std::string method;
  std::string host;           // the Host header as sent ("h:port" unless the port is the scheme's)
  std::string path;           // already encoded, as sent on the request line
  Pairs query;                // names and values not encoded
  Pairs headers;              // extra headers to sign (any letter case)
  std::string payload_sha256;  // hex, or kUnsignedPayload
};

std::string sha256_hex(std::string_view data);
std::string hex(const unsigned char* data, std::size_t n);

// The canonical query string: every name and value encoded, sorted.
std::string canonical_query(const Pairs& query);

// The headers to add to the request: x-amz-date, x-amz-content-sha256,
// x-amz-security-token when there is a token, and authorization.
Pairs sign_headers(const SignInput& in, const Credentials& creds, std::string_view region,
                   std::chrono::system_clock::time_point now);

// The full query string of a presigned request (input query plus the
// X-Amz-* parameters and the signature), already encoded. Only the host
// header is signed, so the URL alone is enough to use it.
std::string presign_query(const SignInput& in, const Credentials& creds, std::string_view region,
                          std::chrono::system_clock::time_point now, std::chrono::seconds expires);

}  // namespace orvo::storage
