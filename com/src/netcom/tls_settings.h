#pragma once

#include <cstdint>
#include <string>

namespace zolcloud {

// The bits of a TLS mode. Without kTlsVerify a client loads no file and accepts any server.
constexpr uint32_t kTlsClient = 1;
constexpr uint32_t kTlsVerify = 2;
// With kTlsVerify: the client trusts its CA file even though it has no certificate of its own.
constexpr uint32_t kTlsCaAlone = 4;
// Without kTlsVerify: the client loads its own certificate and key all the same, and shows them.
constexpr uint32_t kTlsCertificateAlone = 8;

// The paths of three PEM files. A verifying client uses them only when it has all three, and
// otherwise trusts the system's authorities and shows no certificate.
struct TlsFiles {
  std::string ca;
  std::string certificate;
  std::string key;

  bool IsComplete() const { return !ca.empty() && !certificate.empty() && !key.empty(); }
};

}  // namespace zolcloud
