#pragma once
// Turning S3 answers and transport failures into CoreError values with the
// kinds callers branch on, and keeping secrets out of every text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "storage/http.h"

namespace orvo::storage {

// The code domain of errors made from an answer of the storage; the code is
// the HTTP status.
inline constexpr const char* kHttpStatusDomain = "http";

// The HTTP status of the storage's answer behind `error` or one of its
// causes; none for failures without an answer (time-outs, dropped
// connections, local errors).
std::optional<long> http_status(const CoreError& error);

// How many times the request behind an error was sent, travelling with the
// error of a request that failed after the retry policy's attempts.
struct RequestAttempts {
  int count = 1;
};
// 1 for errors without a count (local failures, errors from elsewhere).
int attempts(const CoreError& error);
inline bool retried(const CoreError& error) { return attempts(error) > 1; }

// The storage's own error code ("NoSuchKey") travelling with the error of
// an answer that carried one, and the cause of a failure without an answer:
// texts for people are made from these, not parsed from messages.
struct S3Code {
  std::string code;
  // Whether the answer said in its <Message> what went wrong; some servers
  // (RGW) send none, and the texts then word the code themselves.
  bool worded = true;
};
std::optional<std::string> s3_code(const CoreError& error);
// True when the storage's answer carried a code without a message of its own.
bool s3_message_missing(const CoreError& error);
std::optional<http::TransportCause> transport_cause(const CoreError& error);

// Temporary and throttled failures are worth another attempt.
bool retryable(ErrorKind kind);

// The error of a non-2xx answer (or a 200 whose body is an <Error>).
// `what` names the operation and key: "GetObject \"a/b\"".
CoreError http_error(std::string_view what, const http::Response& r);
CoreError transport_error(std::string_view what, const http::TransportError& e);
// `text` as the error of an answer: its kind and status as http_error gives
// them, the words the caller's.
CoreError answer_error(std::string text, const http::Response& r);

// A status as its code and standard reason phrase: "412 Precondition
// Failed"; "599 <unknown status code>" for a code without one.
std::string status_text(long status);

// The <Code> and <Message> of an S3 <Error> document, when `body` is one.
struct S3ErrorBody {
  std::string code;
  std::string message;
};
std::optional<S3ErrorBody> parse_error_body(std::string_view body);

// Replaces the given secrets and any signing material (Authorization
// values, Credential=, Signature=, X-Amz-Signature=, X-Amz-Credential=,
// X-Amz-Security-Token=, userinfo of URLs) by "[redacted]".
std::string redact(std::string text, const std::vector<std::string>& secrets);

}  // namespace orvo::storage
