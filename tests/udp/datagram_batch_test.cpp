#include "platform/datagram_batch.h"

#include <gtest/gtest.h>

#include <numeric>

#include "datagrams.h"
#include "loopback_socket.h"
#include "support/bytes.h"

namespace zolcloud {
namespace {

TEST(DatagramBatch, KeepsTheBordersAndTheOrderWhateverTheSizes) {
  std::vector<size_t> sizes = {5, 900, 900, 17, 17, 0, 0, 1472, 1, 1472};
  sizes.insert(sizes.end(), 70, 1052);  // more bytes than one packet holds
  sizes.insert(sizes.end(), 70, 52);    // more datagrams than one call moves
  const Bytes data = support::SeededBytes(std::accumulate(sizes.begin(), sizes.end(), 0u), 1);

  const LoopbackSocket from;
  const LoopbackSocket to;
  ASSERT_EQ(platform::SendDatagrams(from.get(), data.data(), sizes, to.address()), sizes.size());
  size_t at = 0;
  for (const size_t size : sizes) {
    ASSERT_EQ(to.Receive(), Copy(ByteView(data).Sub(at, size))) << at;
    at += size;
  }
}

}  // namespace
}  // namespace zolcloud
