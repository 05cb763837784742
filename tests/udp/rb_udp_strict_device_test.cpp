// Our reliable-UDP module against the strict device's, on the test's clock, with the datagrams
// between them in the test's hands.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "fixtures/rb_udp_endpoint.h"
#include "standin/strict_rb_udp_transport.h"
#include "support/bytes.h"

namespace zolcloud {
namespace {

using testing::ElementsAre;

class Device : public standin::DeviceTransport::User {
 public:
  std::vector<Bytes> TakeSent() { return std::exchange(sent_, {}); }

  void SendDatagram(ByteView datagram) override {
    sent_.emplace_back(datagram.begin(), datagram.end());
  }
  bool CanReceive(uint32_t) const override { return true; }
  void OnBytes(uint32_t, ByteView) override {}
  void OnStreamClosed(uint32_t) override {}

 private:
  std::vector<Bytes> sent_;
};

bool IsFin(const Bytes& datagram) {
  return DecodeUdpDatagramHead(datagram).value().Has(UdpDatagramHead::kFin);
}

bool HasData(const Bytes& datagram) { return datagram.size() > UdpDatagramHead::kSize; }

class RbUdpWithStrictDevice : public testing::Test {
 protected:
  // Runs both every 10 ms, and carries what each sends unless `lost` says otherwise. Gives the
  // times of our RSTs.
  std::vector<uint64_t> Run(
      uint64_t millis,
      const std::function<bool(const Bytes&)>& lost = [](const Bytes&) { return false; }) {
    std::vector<uint64_t> resets;
    for (uint64_t elapsed = 0; elapsed <= millis; elapsed += 10, now_ += 10) {
      us_.Pass();
      device_.Update();
      Carry(lost);
      for (const Bytes& datagram : from_us_) {
        if (DecodeUdpDatagramHead(datagram)->Has(UdpDatagramHead::kRst)) resets.push_back(elapsed);
      }
      from_us_.clear();
    }
    return resets;
  }

  void Carry(const std::function<bool(const Bytes&)>& lost) {
    for (bool moved = true; moved;) {
      moved = false;
      for (const Bytes& datagram : device_user_.TakeSent()) {
        moved = true;
        if (!lost(datagram)) us_.Input(datagram);
      }
      for (const Bytes& datagram : us_.TakeSent()) {
        moved = true;
        from_us_.push_back(datagram);
        device_.Input(datagram);
      }
    }
  }

  uint64_t now_ = 1000;
  Endpoint us_{now_};
  Device device_user_;
  standin::StrictRbUdpTransport device_{
      device_user_, {}, [this] { return static_cast<uint32_t>(now_); }};
  std::vector<Bytes> from_us_;
};

// The device closes as it writes, and its FIN goes at once. With that FIN and the last data before
// it lost, the device forgets the connection at our next acknowledgement, and nothing shows a gap.
TEST_F(RbUdpWithStrictDevice, ADeviceWhoseCloseIsLostWithItsLastBytesEndsCutWhenItFallsSilent) {
  const uint32_t id = us_.Open();
  Carry([](const Bytes&) { return false; });
  ASSERT_EQ(us_.Count(RbUdpEvent::kConnectResult), 1);
  constexpr uint32_t kDeviceStream = 0x01000000;
  const Bytes film = support::SeededBytes(20000, 3);
  device_.Send(kDeviceStream, film);
  device_.Close(kDeviceStream);

  std::vector<Bytes> written = device_user_.TakeSent();
  ASSERT_GE(written.size(), 3u);
  ASSERT_TRUE(IsFin(written.back()));
  ASSERT_TRUE(HasData(written[written.size() - 2]));
  written.resize(written.size() - 2);
  for (const Bytes& datagram : written) us_.Input(datagram);
  const size_t arrived = us_.received[id].size();
  ASSERT_LT(arrived, film.size());
  EXPECT_TRUE(std::equal(us_.received[id].begin(), us_.received[id].end(), film.begin()));

  // Its repeated FINs are lost too, until our acknowledgement ends its side.
  const std::vector<uint64_t> resets = Run(200'000, IsFin);
  EXPECT_THAT(resets, ElementsAre(testing::Gt(120'000u)));
  EXPECT_EQ(us_.received[id].size(), arrived);
  EXPECT_EQ(us_.conn(id), nullptr);
  ASSERT_EQ(us_.Count(RbUdpEvent::kClosed), 1);
  EXPECT_EQ(us_.events.back().result, RbUdpEvent::kBytesMissing);
}

}  // namespace
}  // namespace zolcloud
