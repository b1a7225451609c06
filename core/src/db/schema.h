#pragma once
// The stored format of the metadata database: the current schema and the
// steps that bring an older file up to it. user_version is the only record
// of a file's schema state.

#include "db/connection.h"

namespace orvo::db {

inline constexpr int kSchemaVersion = 14;

// Creates the whole schema on an empty database and sets user_version.
Result<void> create_schema(Connection& conn);
// Brings a database of version `found` (below the current one, not 0; negative counts as
// 1) up to the current version. No enclosing transaction: a failure leaves
// the steps already run in place and user_version unchanged, and every
// statement can run again.
Result<void> upgrade_schema(Connection& conn, int found);

// The files' sort indexes by size and by date, dropped and made again from
// the schema's own texts: building one from scratch is a single sorted pass,
// cheaper than merging most of a table into it row by row. Run inside the
// caller's transaction, so no reader sees them gone.
Result<void> drop_sort_indexes(Connection& conn);
Result<void> create_sort_indexes(Connection& conn);

}  // namespace orvo::db
