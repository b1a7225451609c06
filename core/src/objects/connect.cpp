/*
 * Builds a storage client from a profile, through the storage builder or from a config whose
 * request policy the caller replaces, and passes the root probe on to listing.
 */
#include "objects/connect.h"

#include "listing/live.h"
#include "storage/build.h"

namespace orvo::objects {

Result<Client> connect(const profiles::Profile& profile) { return connect(profile, ConnectOptions{}); }

Result<Client> connect(const profiles::Profile& profile, ConnectOptions options) {
  return storage::build_operator(profile, options.checksums);
}

Result<Client> connect(const profiles::Profile& profile, RequestPolicy policy) {
  auto config = storage::client_config(profile, false);
  if (!config) return std::unexpected(std::move(config).error());
  // Has to come before create, which takes the config over.
  config->policy = std::move(policy);
  return Client::create(std::move(*config));
}

Async<void> probe(Client client) { return listing::probe_root(std::move(client)); }

}  // namespace orvo::objects
