#pragma once
// The first contact with a connection's storage: build its client and read
// the first page of the root. Both run on the core runtime; neither stores
// anything, and the client's error text reaches the caller unchanged.

#include "profiles/profile.h"
#include "storage/client.h"

namespace orvo::jobs {

// The client, once the root could be listed: the browser keeps it.
storage::Async<storage::StorageClient> open_connection(profiles::Profile profile);

// The same two steps; the client is dropped either way.
storage::Async<void> test_connection(profiles::Profile profile);

}  // namespace orvo::jobs
