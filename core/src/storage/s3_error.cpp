#include "storage/s3_error.h"

#include <pugixml.hpp>

#include <fmt/format.h>

namespace orvo::storage {

bool retryable(ErrorKind kind) { return kind == ErrorKind::Temporary || kind == ErrorKind::Throttled; }

std::optional<S3ErrorBody> parse_error_body(std::string_view body) {
  if (body.empty()) return std::nullopt;
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size())) return std::nullopt;
  auto err = doc.child("Error");
  if (!err) return std::nullopt;
  return S3ErrorBody{err.child_value("Code"), err.child_value("Message")};
}

namespace {

ErrorKind kind_of(long status, std::string_view code) {
  if (code == "SlowDown" || code == "Throttling" || code == "ThrottlingException" || code == "TooManyRequests" ||
      code == "RequestLimitExceeded" || code == "RequestThrottled" || status == 429) {
    return ErrorKind::Throttled;
  }
  if (code == "RequestTimeout" || code == "InternalError" || code == "ServiceUnavailable" ||
      code == "OperationAborted" || code == "ConditionalRequestConflict") {
    return ErrorKind::Temporary;
  }
  if (status == 404 || code == "NoSuchKey" || code == "NoSuchBucket" || code == "NoSuchUpload") {
    return ErrorKind::NotFound;
  }
  if (status == 403) return ErrorKind::AccessDenied;
  if (status == 412 || status == 304) return ErrorKind::PreconditionFailed;
  if (status == 503) return ErrorKind::Throttled;
  if (status >= 500) return ErrorKind::Temporary;
  return ErrorKind::Other;
}

std::string_view reason(long status) {
  switch (status) {
    case 304: return "not modified";
    case 400: return "bad request";
    case 403: return "access denied";
    case 404: return "not found";
    case 409: return "conflict";
    case 412: return "precondition failed";
    case 416: return "range not satisfiable";
    case 429: return "too many requests";
    case 500: return "internal server error";
    case 501: return "not implemented";
    case 502: return "bad gateway";
    case 503: return "service unavailable";
    case 504: return "gateway timeout";
    default: return "unexpected answer";
  }
}

// What a code means, for answers whose <Message> is empty or missing.
std::string_view code_meaning(std::string_view code, long status) {
  static constexpr std::pair<std::string_view, std::string_view> kMeanings[] = {
      {"NoSuchKey", "the object does not exist"},
      {"NoSuchBucket", "the bucket does not exist"},
      {"NoSuchUpload", "the multipart upload does not exist"},
      {"AccessDenied", "access denied"},
      {"AllAccessDisabled", "access denied"},
      {"SignatureDoesNotMatch", "the signature does not match; check the secret key"},
      {"InvalidAccessKeyId", "the access key does not exist"},
      {"ExpiredToken", "the temporary credentials have expired"},
      {"PreconditionFailed", "the object is not the version the request named"},
      {"BucketAlreadyExists", "the bucket already exists"},
      {"BucketAlreadyOwnedByYou", "the bucket already exists"},
      {"BucketNotEmpty", "the bucket is not empty"},
      {"InvalidBucketName", "the bucket name is not valid"},
      {"KeyTooLongError", "the key is too long"},
      {"EntityTooLarge", "the object is too large"},
      {"EntityTooSmall", "a part is smaller than the storage allows"},
      {"InvalidPart", "a part of the upload is missing or changed"},
      {"InvalidPartOrder", "the parts are not in order"},
      {"InvalidRange", "the range lies outside the object"},
      {"InvalidArgument", "an argument of the request is not valid"},
      {"InvalidRequest", "the request is not valid"},
      {"MalformedXML", "the request's XML is not valid"},
      {"BadDigest", "the body does not match its checksum"},
      {"XAmzContentSHA256Mismatch", "the body does not match its checksum"},
      {"QuotaExceeded", "the storage quota is used up"},
      {"RequestTimeTooSkewed", "this computer's clock differs too much from the storage's"},
      {"RequestTimeout", "the storage gave up waiting for the request"},
      {"SlowDown", "the storage asks for fewer requests"},
      {"InternalError", "the storage had an internal error"},
      {"ServiceUnavailable", "the storage is unavailable for now"},
      {"NotImplemented", "the storage does not support this request"},
      {"MethodNotAllowed", "the storage does not allow this request here"},
  };
  for (const auto& [c, meaning] : kMeanings) {
    if (c == code) return meaning;
  }
  return reason(status);
}

}  // namespace

CoreError http_error(std::string_view what, const http::Response& r) {
  const auto body = parse_error_body(r.body);
  const std::string code = body ? body->code : "";
  const bool worded = body && !body->message.empty();
  std::string text;
  if (body && !code.empty()) {
    text = fmt::format("{} failed: {}: {} (HTTP {})", what, code,
                       worded ? std::string_view(body->message) : code_meaning(code, r.status), r.status);
  } else {
    text = fmt::format("{} failed: {} (HTTP {})", what, reason(r.status), r.status);
  }
  CoreError out(std::move(text), kind_of(r.status, code));
  out.with_code(kHttpStatusDomain, static_cast<int>(r.status));
  if (code.empty()) return out;
  return std::move(out).with_detail(S3Code{code, worded});
}

CoreError answer_error(std::string text, const http::Response& r) {
  const auto body = parse_error_body(r.body);
  const std::string code = body ? body->code : "";
  // A 200 carrying an <Error> failed late, as a 500 would.
  const long status = r.status >= 200 && r.status < 300 ? 500 : r.status;
  CoreError out(std::move(text), kind_of(status, code));
  out.with_code(kHttpStatusDomain, static_cast<int>(r.status));
  if (code.empty()) return out;
  return std::move(out).with_detail(S3Code{code, !body->message.empty()});
}

std::string status_text(long status) {
  static const std::pair<long, const char*> kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
      {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
      {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {507, "Insufficient Storage"}, {508, "Loop Detected"}, {511, "Network Authentication Required"}};
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return fmt::format("{} {}", status, phrase);
  }
  return fmt::format("{} <unknown status code>", status);
}

std::optional<std::string> s3_code(const CoreError& error) {
  if (const auto* c = error.find_detail<S3Code>()) return c->code;
  return std::nullopt;
}

bool s3_message_missing(const CoreError& error) {
  const auto* c = error.find_detail<S3Code>();
  return c && !c->worded;
}

std::optional<http::TransportCause> transport_cause(const CoreError& error) {
  if (const auto* c = error.find_detail<http::TransportCause>()) return *c;
  return std::nullopt;
}

std::optional<long> http_status(const CoreError& error) {
  for (const CoreError* e = &error; e != nullptr; e = e->source()) {
    if (e->code_domain() == kHttpStatusDomain) return e->code();
  }
  return std::nullopt;
}

int attempts(const CoreError& error) {
  const auto* a = error.find_detail<RequestAttempts>();
  return a ? a->count : 1;
}

CoreError transport_error(std::string_view what, const http::TransportError& e) {
  ErrorKind kind = e.temporary ? ErrorKind::Temporary : ErrorKind::Other;
  if (e.text == "request cancelled") kind = ErrorKind::Cancelled;
  return CoreError(fmt::format("{} failed: {}", what, e.text), kind).with_detail(e.cause);
}

std::string redact(std::string text, const std::vector<std::string>& secrets) {
  static constexpr std::string_view kMarked[] = {"Credential=",           "Signature=",
                                                 "X-Amz-Security-Token=", "x-amz-security-token:",
                                                 "Authorization:",        "authorization:",
                                                 "AWS4-HMAC-SHA256 "};
  for (const auto& s : secrets) {
    if (s.size() < 4) continue;  // too short to tell apart from ordinary text
    for (auto pos = text.find(s); pos != std::string::npos; pos = text.find(s, pos)) {
      text.replace(pos, s.size(), "[redacted]");
      pos += 10;
    }
  }
  for (auto mark : kMarked) {
    for (auto pos = text.find(mark); pos != std::string::npos; pos = text.find(mark, pos)) {
      auto start = pos + mark.size();
      while (start < text.size() && text[start] == ' ') ++start;
      auto end = start;
      while (end < text.size() && text[end] != '&' && text[end] != ' ' && text[end] != ',' && text[end] != '"' &&
             text[end] != '\n' && text[end] != ')') {
        ++end;
      }
      text.replace(start, end - start, "[redacted]");
      pos = start + 10;
    }
  }
  // userinfo in any URL: scheme://user:pass@host
  for (auto pos = text.find("://"); pos != std::string::npos; pos = text.find("://", pos + 3)) {
    const auto start = pos + 3;
    auto end = start;
    while (end < text.size() && text[end] != '/' && text[end] != ' ' && text[end] != '@') ++end;
    if (end < text.size() && text[end] == '@') text.replace(start, end - start + 1, "");
  }
  return text;
}

}  // namespace orvo::storage
