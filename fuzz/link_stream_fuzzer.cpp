// A byte that chooses the cuts, then packets: a word for the flag, one for the size, a length and
// that many bytes. The two words are offsets from the right values, so most mutations keep the
// stream in step. It must give the same packets whole and in pieces.

#include <utility>

#include "harness.h"
#include "udp/link_packet.h"

namespace zolcloud {
namespace {

using Result = LinkStream::Result;

Bytes BuildStream(fuzz::Script& script) {
  Bytes stream;
  while (!script.empty()) {
    const uint32_t flag = MessageHead::kFlag + script.U32();
    const uint32_t size_error = script.U32();
    const ByteView rest = script.Take(script.U8());
    uint8_t words[8];
    StoreLe32(words, flag);
    StoreLe32(words + 4, static_cast<uint32_t>(sizeof words + rest.size()) + size_error);
    stream.insert(stream.end(), std::begin(words), std::end(words));
    stream.insert(stream.end(), rest.begin(), rest.end());
  }
  return stream;
}

// The packets up to the first failure, and that failure.
std::pair<std::vector<Bytes>, Result> Frame(LinkStream& stream, const std::vector<Bytes>& pieces) {
  std::vector<Bytes> packets;
  for (const Bytes& piece : pieces) {
    const Result result =
        stream.Feed(piece, [&packets](ByteView packet) { packets.push_back(fuzz::Copy(packet)); });
    if (result != Result::kOk) return {packets, result};
  }
  return {packets, Result::kOk};
}

}  // namespace

void fuzz::Run(ByteView input) {
  Script script(input);
  const uint8_t cuts = script.U8();
  const Bytes bytes = BuildStream(script);
  LinkStream whole_stream;
  LinkStream cut_stream;
  const auto whole = Frame(whole_stream, {bytes});
  FUZZ_CHECK(Frame(cut_stream, Cut(bytes, cuts)) == whole);

  // The packets are the front of the stream, with nothing lost or added.
  Script unread(bytes);
  for (const Bytes& packet : whole.first) {
    FUZZ_CHECK(Copy(unread.Take(packet.size())) == packet);
    const auto decoded = DecodeLinkPacket(packet);
    if (decoded && LinkCommand{decoded->head.command} == LinkCommand::kData) {
      FUZZ_CHECK(decoded->payload.size() == packet.size() - LinkDataHeadLen);
    }
  }

  if (whole.second != Result::kOk) {
    const std::vector<Bytes> next = {EncodeLinkDisconnect(1, 2)};
    FUZZ_CHECK(Frame(cut_stream, next) == std::pair(next, Result::kOk));
  }
}

}  // namespace zolcloud
