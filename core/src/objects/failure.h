#pragma once
// What a failed request to the storage says about itself, read off the
// CoreError it returned (or one of its causes): texts for people are made
// from these, not parsed from messages.

#include <optional>
#include <string>

#include "error/error.h"
#include "storage/http.h"

namespace orvo::objects {

// Why a request got no answer at all.
using TransportCause = storage::http::TransportCause;

// The storage's own error code ("NoSuchKey"), when its answer carried one.
std::optional<std::string> s3_code(const CoreError& error);

// True when the storage's answer had a code but no message of its own, so
// its text says only what the code means in general.
bool s3_message_missing(const CoreError& error);

// The HTTP status of the storage's answer; none when there was no answer.
std::optional<long> http_status(const CoreError& error);

// The cause of a failure without an answer (time-out, refusal, ...).
std::optional<TransportCause> transport_cause(const CoreError& error);

// Whether a failure of this kind is worth another attempt, as the client's
// own retries judge it (temporary and throttled failures).
bool retryable(ErrorKind kind);

}  // namespace orvo::objects
