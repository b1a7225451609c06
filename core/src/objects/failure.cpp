/*
 * Answers questions about a failed request by handing the CoreError, or just its kind, to the
 * function of the same name in the storage layer, keeping no state here.
 */
#include "objects/failure.h"

#include "storage/s3_error.h"

namespace orvo::objects {

std::optional<std::string> s3_code(const CoreError& error) { return storage::s3_code(error); }

bool s3_message_missing(const CoreError& error) { return storage::s3_message_missing(error); }

std::optional<long> http_status(const CoreError& error) { return storage::http_status(error); }

std::optional<TransportCause> transport_cause(const CoreError& error) { return storage::transport_cause(error); }

bool retryable(ErrorKind kind) { return storage::retryable(kind); }

}  // namespace orvo::objects
