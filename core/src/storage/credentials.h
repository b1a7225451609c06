#pragma once
// The AWS credential chain, for clients whose profile carries no key:
// 1. AWS_ACCESS_KEY_ID / AWS_SECRET_ACCESS_KEY (+ AWS_SESSION_TOKEN);
// 2. the shared credentials file (AWS_SHARED_CREDENTIALS_FILE, else
//    ~/.aws/credentials), section AWS_PROFILE (else "default");
// 3. the shared config file (AWS_CONFIG_FILE, else ~/.aws/config), section
//    "profile <name>" (or "default").
// Role assumption, SSO, web identity, credential_process and the container
// and instance metadata endpoints are not followed.

#include <string>

#include "error/error.h"
#include "storage/sigv4.h"

namespace orvo::storage {

Result<Credentials> credentials_from_chain();

}  // namespace orvo::storage
