#pragma once
// The first contact with a connection's storage: build its client and read
// the first page of the root. Both run on the core runtime; neither stores
// anything, and the client's error reaches the caller unchanged.

#include <chrono>

#include "objects/connect.h"
#include "profiles/profile.h"

namespace orvo::jobs {

// The client, once the root could be listed: the browser keeps it.
objects::Async<objects::Client> open_connection(profiles::Profile profile);

// The same two steps under test_policy(); the client is dropped either way.
objects::Async<void> test_connection(profiles::Profile profile);

// A connection test tries three times, each try at most kTestTryLimit, with
// kTestRetryWait between tries: a silent endpoint is given up on after
// about 14 s, not the minutes the general policy allows.
inline constexpr std::chrono::milliseconds kTestTryLimit{4000};
inline constexpr int kTestRetries = 2;
inline constexpr std::chrono::milliseconds kTestRetryWait{1000};
objects::RequestPolicy test_policy();

}  // namespace orvo::jobs
