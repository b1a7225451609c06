#pragma once
// Building a StorageClient from a saved connection profile.

#include "error/error.h"
#include "profiles/profile.h"
#include "storage/client.h"

namespace orvo::storage {

using Profile = profiles::Profile;

// The client configuration of a profile: every field trimmed of Unicode
// white space, region "us-east-1" when blank, the key pair only when the
// key id is not blank; otherwise the AWS credential chain signs, and
// AWS_ENDPOINT_URL stands in for a blank endpoint. Fails on a blank bucket.
Result<ClientConfig> client_config(const Profile& profile, bool checksums);

// No network I/O; callable from any thread.
Result<StorageClient> build_operator(const Profile& profile, bool checksums);

}  // namespace orvo::storage
