#pragma once
// The stored format of the metadata database: the version-8 schema and the
// steps that bring an older file up to it. user_version is the only record
// of a file's schema state.

#include "db/connection.h"

namespace orvo::db {

inline constexpr int kSchemaVersion = 8;

// Creates the whole schema on an empty database and sets user_version.
Result<void> create_schema(Connection& conn);
// Brings a database of version `found` (below 8, not 0; negative counts as
// 1) up to the current version. No enclosing transaction: a failure leaves
// the steps already run in place and user_version unchanged, and every
// statement can run again.
Result<void> upgrade_schema(Connection& conn, int found);

}  // namespace orvo::db
