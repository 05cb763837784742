#pragma once

#include <string>

#include "support/temp_dir.h"

namespace support {

// Paths of a PEM certificate and its private key.
struct Identity {
  std::string cert;
  std::string key;
};

// Two fresh authorities and what they have signed, as files that last as long as this object.
// Unless it says otherwise, an identity is signed by `ca`, is valid now, and names "localhost",
// ::1 and 127.0.0.1 to 127.0.0.3.
class Certificates {
 public:
  Certificates();

  std::string ca;
  std::string foreign_ca;
  Identity server;
  Identity client;
  Identity foreign;     // signed by foreign_ca
  Identity wrong_host;  // names only "elsewhere.invalid"
  Identity expired;

 private:
  TempDir dir_;
};

}  // namespace support
