#pragma once
// Reaching a saved connection's bucket: the client a namespace handle holds,
// built from a profile, and the probe that shows the connection works. The
// desktop starts here and never names the storage client's own layer.

#include "error/error.h"
#include "profiles/profile.h"
#include "storage/client.h"
#include "storage/config.h"

namespace orvo::objects {

// The client of one bucket root (Namespace::client).
using Client = storage::StorageClient;
template <typename T>
using Async = storage::Async<T>;
// How long and how often a request is tried.
using RequestPolicy = storage::RequestPolicy;

// The client of a saved connection, without checksums on writes. No network
// I/O; callable from any thread.
Result<Client> connect(const profiles::Profile& profile);

struct ConnectOptions {
  // Writes carry a CRC-32C the service checks (the migration's target).
  bool checksums = false;
};
Result<Client> connect(const profiles::Profile& profile, ConnectOptions options);

// The same under a policy of the caller's instead of the general one.
Result<Client> connect(const profiles::Profile& profile, RequestPolicy policy);

// Lists the first page of the client's root: the connection works when this
// succeeds. Its error is the storage's, unchanged.
Async<void> probe(Client client);

}  // namespace orvo::objects
