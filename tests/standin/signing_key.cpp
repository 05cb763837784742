#include "standin/signing_key.h"

#include <stdexcept>
#include <vector>

#include "support/child_process.h"

namespace standin {
namespace {

void Run(std::vector<std::string> command) {
  support::ChildProcess process(std::move(command));
  if (process.Wait() != 0) throw std::runtime_error("openssl failed: " + process.Output());
}

}  // namespace

SigningKey::SigningKey() {
  Run({"openssl", "genrsa", "-out", dir_.Path("private.pem"), "2048"});
  Run({"openssl", "rsa", "-in", dir_.Path("private.pem"), "-pubout", "-out", public_key()});
}

std::string SigningKey::Sign(const std::string& file) const {
  Run({"openssl", "dgst", "-sha256", "-sign", dir_.Path("private.pem"), "-out",
       dir_.Path("signature"), dir_.Write("file", file)});
  return support::ReadFile(dir_.Path("signature")) + "\r\n\r\n" + file;
}

}  // namespace standin
