#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures/running_loop.h"
#include "netcom/zol_net_com.h"
#include "support/streams.h"
#include "support/wait.h"

namespace zolcloud {

using support::SeededText;

// Packets that begin with their whole length, in four bytes.
struct LengthPrefixed : ZolPacketMode {
  static std::string Head(uint32_t size) {
    uint8_t head[4];
    StoreBe32(head, size);
    return std::string(ByteView(head, sizeof head).AsText());
  }
  static std::string Packet(uint32_t size) { return Head(size) + SeededText(size - 4, size); }

  bool IsHeadComplete(CZOLDataBuffer* received) override { return received->length() >= 4; }
  uint32_t GetPacketLen(CZOLDataBuffer* received) override {
    return LoadBe32(received->Readable().data());
  }
};

// Remembers what it hears, also from the connections that it accepts.
class TcpRecorder : public ZolNetComListener, public boost::enable_shared_from_this<TcpRecorder> {
 public:
  static constexpr int kNoResult = 99;

  boost::shared_ptr<ZolNetComListener> OnAccept(IZolNetComSession* session) override {
    session->SetPacketMode(mode);
    if (on_accept) on_accept(*session);
    accepted = session->GetPortId();
    return shared_from_this();
  }
  int GetInitRecvState(uint32_t* state) override {
    *state = 0;
    return start_paused ? 0 : -1;
  }
  void OnResult(IZolNetComSession* session, int code) override {
    session->SetPacketMode(mode);
    EXPECT_EQ(result.exchange(code), kNoResult) << "a second result";
  }
  using ZolNetComListener::OnData;
  void OnData(IZolNetComSession* session, CNETCOMBuffer* data) override {
    if (on_data) on_data(*session);
    const std::lock_guard lock(mutex_);
    pieces_.emplace_back(data->Readable().AsText());
    rooms_.push_back(data->read_offset());
  }
  void OnDisConnect(IZolNetComSession*) override { ++disconnects; }

  std::vector<std::string> Pieces() const {
    const std::lock_guard lock(mutex_);
    return pieces_;
  }
  // The free bytes in front of each piece.
  std::vector<int32_t> Rooms() const {
    const std::lock_guard lock(mutex_);
    return rooms_;
  }
  std::string Stream() const {
    std::string stream;
    for (const std::string& piece : Pieces()) stream += piece;
    return stream;
  }
  int AwaitResult() const {
    EXPECT_TRUE(support::WaitUntil([this] { return result != kNoResult; }));
    return result;
  }
  uint32_t AwaitAccept() {
    EXPECT_TRUE(support::WaitUntil([this] { return accepted != 0; }));
    return accepted.exchange(0);
  }
  bool AwaitDisconnect() const {
    return support::WaitUntil([this] { return disconnects > 0; });
  }

  // Set before the session exists.
  bool start_paused = false;
  boost::shared_ptr<ZolPacketMode> mode;
  std::function<void(IZolNetComSession&)> on_accept, on_data;

  std::atomic<uint32_t> accepted{0};
  std::atomic<int> result{kNoResult};
  std::atomic<int> disconnects{0};

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> pieces_;
  std::vector<int32_t> rooms_;
};

class TcpFixture : public testing::Test {
 protected:
  ~TcpFixture() override { ZolNetCom::ZolNetComImpl::DeleteInstance(); }

  NetComSession Descriptor(uint16_t port = 0) {
    NetComSession descriptor(net_->GetNextLoop(), recorder_);
    descriptor.address = "127.0.0.1";
    descriptor.port = descriptor.listen_port = port;
    return descriptor;
  }
  int Queue(uint32_t port_id, const std::string& bytes) {
    return tcp_.SendData(port_id, MakeCounted<CZOLDataBuffer>(ByteView(bytes)).get());
  }
  void Settle() { fixtures::Settle(*net_->base_loop()); }

  const ZolNetCom net_;
  TcpManager& tcp_ = net_->tcp_manager();
  boost::shared_ptr<TcpRecorder> recorder_ = boost::make_shared<TcpRecorder>();
};

}  // namespace zolcloud
