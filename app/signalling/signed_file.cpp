#include "signalling/signed_file.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "netcom/zol_ssl.h"
#include "platform/file.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {
namespace {

using zolbase::KYLogPrintf;
using PublicKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

void LogStep(const char* step) {
  KYLogPrintf(kAppClientTag, "AppClientTlsCa::Rsa_verify >>%s !", step);
}

bool Refuse(const char* reason) {
  KYLogPrintf(kAppClientTag, "%s\n", reason);
  ERR_clear_error();  // or this thread's next TLS call would take the errors for its own
  return false;
}

PublicKey ReadRsaKey(const std::string& pem) {
  const std::unique_ptr<BIO, decltype(&BIO_free)> text(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  char no_passphrase[] = "";  // without one, OpenSSL would ask at the host's terminal
  PublicKey key(text ? PEM_read_bio_PUBKEY(text.get(), nullptr, nullptr, no_passphrase) : nullptr,
                EVP_PKEY_free);
  if (key && EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) key.reset();
  return key;
}

bool SignatureHolds(const SignedFile& file, EVP_PKEY* key) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> check(EVP_MD_CTX_new(),
                                                                      EVP_MD_CTX_free);
  return check && EVP_DigestVerifyInit(check.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(check.get(), file.signature.data(), file.signature.size(),
                          file.content.data(), file.content.size()) == 1;
}

}  // namespace

std::optional<SignedFile> DecodeSignedFile(ByteView body) {
  constexpr std::string_view kDelimiter = "\r\n\r\n";
  const size_t end = body.AsText().find(kDelimiter);
  if (end == std::string_view::npos) return std::nullopt;
  return SignedFile{body.Sub(0, end), body.Sub(end + kDelimiter.size())};
}

bool Rsa_verify(const SignedFile& file, const std::string& public_key_path) {
  if (public_key_path.empty()) return Refuse("public_key_path is NULL.");

  LogStep("");
  const auto pem = platform::ReadWholeFile(public_key_path);
  LogStep("11");
  if (!pem) return Refuse("Error opening public key file");

  LogStep("22");
  const PublicKey key = ReadRsaKey(*pem);
  LogStep("33");
  if (!key) return Refuse("Error reading public key");

  LogStep("44");
  LogStep("55");
  KYLogPrintf(kAppClientTag, "RSA_verify start!%d\n", static_cast<int>(file.signature.size()));
  if (!SignatureHolds(file, key.get())) {
    PrintErrorQueue();
    return Refuse("Signature verification failed");
  }
  KYLogPrintf(kAppClientTag, "RSA_verify success!\n");
  return true;
}

}  // namespace zolcloud
