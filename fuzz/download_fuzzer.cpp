// The body of a certificate download. Of all bodies, only the one that was signed is accepted.

#include "harness.h"
#include "platform/file.h"
#include "signalling/signed_file.h"

namespace zolcloud {

void fuzz::Run(ByteView input) {
  static const std::string genuine =
      platform::ReadWholeFile(FUZZ_DATA_DIR "/download/signed").value();
  const auto file = DecodeSignedFile(input);
  if (file) FUZZ_CHECK(file->signature.size() + 4 + file->content.size() == input.size());
  const bool accepted = file && Rsa_verify(*file, FUZZ_DATA_DIR "/public.pem");
  FUZZ_CHECK(accepted == (input.AsText() == genuine));
}

}  // namespace zolcloud
