#pragma once

#include <optional>
#include <string>

#include "toolkit/bytes.h"

namespace zolcloud {

// The body of a certificate download. Both views lie in that body.
struct SignedFile {
  ByteView signature;
  ByteView content;
};

// Splits at the first CR LF CR LF; nothing when there is none.
std::optional<SignedFile> DecodeSignedFile(ByteView body);

// Whether the signature is the PKCS #1 v1.5 one of the content's SHA-256 digest, by the RSA key in
// the PEM file. Logs why not.
bool Rsa_verify(const SignedFile& file, const std::string& public_key_path);

}  // namespace zolcloud
