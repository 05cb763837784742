#pragma once

#include <string>

#include "support/temp_dir.h"

namespace standin {

// A fresh RSA key with which the download server signs certificate files, worked by the openssl
// program. Throws when that fails. One thread at a time.
class SigningKey {
 public:
  SigningKey();

  // The PEM file for the client's setting SYS PubKeyPathName.
  std::string public_key() const { return dir_.Path("public.pem"); }

  // The body of a download: the signature, an empty line and the file.
  std::string Sign(const std::string& file) const;

 private:
  support::TempDir dir_;
};

}  // namespace standin
