#pragma once
// A saved connection with a name of its own; nothing ever connects to it.

#include <string>
#include <utility>

#include "profiles/profiles.h"

namespace orvo::test {

inline profiles::Profile sample_profile(std::string name) {
  profiles::Profile p;
  p.name = std::move(name);
  p.endpoint = "https://s3.amazonaws.com";
  p.region = "us-east-1";
  p.bucket = "b-" + p.name;
  return p;
}

}  // namespace orvo::test
