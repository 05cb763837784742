/*
 * Makes a set of test certificates with OpenSSL: two self-signed authorities, a server and a
 * client certificate signed by the first, and one each from the other authority, for another host
 * name and with its time run out. A KeyPair makes its key and signs its certificate in memory;
 * Save then writes both as PEM files into the directory that the Certificates object holds.
 */
#include "support/certificates.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace support {
namespace {

constexpr long kDay = 24 * 60 * 60;
constexpr char kLoopbackNames[] = "DNS:localhost,IP:::1,IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3";

template <typename T>
using Owned = std::unique_ptr<T, void (*)(T*)>;

void Require(bool done) {
  if (!done) throw std::runtime_error("cannot make a test certificate");
}

// Key generation allocates the key into the raw pointer, and the returned owner frees it.
Owned<EVP_PKEY> NewKey() {
  const Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  Require(EVP_PKEY_keygen_init(context.get()) > 0 &&
          EVP_PKEY_CTX_set_ec_paramgen_curve_nid(context.get(), NID_X9_62_prime256v1) > 0 &&
          EVP_PKEY_keygen(context.get(), &key) > 0);
  return {key, EVP_PKEY_free};
}

class KeyPair {
 public:
  // An authority.
  explicit KeyPair(const std::string& name)
      : KeyPair(name, *this, NID_basic_constraints, "critical,CA:TRUE", 30 * kDay) {}
  KeyPair(const std::string& name, const KeyPair& issuer, const char* hosts,
          long seconds_left = 30 * kDay)
      : KeyPair(name, issuer, NID_subject_alt_name, hosts, seconds_left) {}

  Identity Save(const TempDir& dir) const {
    const Identity files{dir.Path(name_ + ".pem"), dir.Path(name_ + ".key")};
    const Owned<BIO> cert_file(BIO_new_file(files.cert.c_str(), "w"), BIO_free_all);
    const Owned<BIO> key_file(BIO_new_file(files.key.c_str(), "w"), BIO_free_all);
    // With no cipher and no passphrase given, the private key is written unencrypted.
    Require(PEM_write_bio_X509(cert_file.get(), cert_.get()) &&
            PEM_write_bio_PrivateKey(key_file.get(), key_.get(), nullptr, nullptr, 0, nullptr,
                                     nullptr));
    return files;
  }

 private:
  // The members are built before this body runs, so an authority can pass itself as the issuer:
  // its key and certificate already exist. Its subject name is set before the issuer name is
  // copied from it.
  KeyPair(const std::string& name, const KeyPair& issuer, int extension_id, const char* value,
          long seconds_left)
      : name_(name) {
    X509* cert = cert_.get();
    const Owned<X509_EXTENSION> extension(
        X509V3_EXT_conf_nid(nullptr, nullptr, extension_id, value), X509_EXTENSION_free);
    const auto* common_name = reinterpret_cast<const unsigned char*>(name.c_str());
    // Version 2 means X.509 v3, which extensions need. Validity starts two days back, so the
    // expired certificate, which ended one day ago, still begins before it ends. Signing comes
    // last because it covers all the fields set before it.
    Require(extension && X509_set_version(cert, 2) &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert), 1) &&
            X509_gmtime_adj(X509_getm_notBefore(cert), -2 * kDay) &&
            X509_gmtime_adj(X509_getm_notAfter(cert), seconds_left) &&
            X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC, common_name,
                                       -1, -1, 0) &&
            X509_set_issuer_name(cert, X509_get_subject_name(issuer.cert_.get())) &&
            X509_set_pubkey(cert, key_.get()) && X509_add_ext(cert, extension.get(), -1) &&
            X509_sign(cert, issuer.key_.get(), EVP_sha256()));
  }

  std::string name_;
  Owned<EVP_PKEY> key_ = NewKey();
  Owned<X509> cert_{X509_new(), X509_free};
};

}  // namespace

Certificates::Certificates() {
  const KeyPair ours("ca");
  const KeyPair theirs("foreign-ca");
  ca = ours.Save(dir_).cert;
  foreign_ca = theirs.Save(dir_).cert;
  server = KeyPair("server", ours, kLoopbackNames).Save(dir_);
  client = KeyPair("client", ours, kLoopbackNames).Save(dir_);
  foreign = KeyPair("foreign", theirs, kLoopbackNames).Save(dir_);
  wrong_host = KeyPair("wrong-host", ours, "DNS:elsewhere.invalid").Save(dir_);
  expired = KeyPair("expired", ours, kLoopbackNames, -kDay).Save(dir_);
}

}  // namespace support
