#include "standin/device.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/clock.h"
#include "standin/device_links.h"
#include "standin/device_network.h"
#include "support/wait.h"

namespace standin {
namespace {

using namespace zolcloud;

// The timers of both transports count in steps of this.
constexpr std::chrono::milliseconds kTick{10};

constexpr size_t kHeadSize = 28;
constexpr size_t kTestSize = 164;
enum Offset {
  kConvAt = 8,
  kFlagsAt = 20,
  kNonceAt = 42,
  kResponseAt = 46,
  kCounterAt = 56,
  kResultAt = 60,
  kSessionFlagAt = 68,
  kReceiverAt = 132,
  kSenderAt = 136,
  kAddressAt = 140,
  kPortAt = 156,
  kTypeAt = 160,
};
constexpr uint16_t kTransportFlag = 0x0100;
constexpr uint32_t kLastTestType = 2;
// The only id that keepalives carry: those of the current path (100 to 102) come only in answers.
constexpr uint32_t kKeepAliveId = 200;

struct Session {
  uint32_t conv() const { return app_id << 16 | (own_id & 0xFFFF); }

  std::string flag;
  uint32_t app_id = 0;
  uint32_t own_id = 0;
  uint16_t client_port = 0;                         // from which it has tested
  ByPath<std::optional<sockaddr_in>> clients = {};  // where the client has taken the path up
  std::unique_ptr<DeviceLinks> links = nullptr;     // from its first transport datagram on
};

// Every head of ours, a test's or a transport's, has bytes that are not zero.
bool HasZeroedHead(ByteView datagram) {
  return datagram.size() >= kHeadSize && std::all_of(datagram.begin(), datagram.begin() + kHeadSize,
                                                     [](uint8_t b) { return b == 0; });
}

// A test or keepalive, with zeros where the sender is free to choose.
Bytes TestDatagram(const std::string& flag, uint32_t receiver, uint32_t sender, uint32_t type,
                   const std::string& address, uint16_t port) {
  Bytes datagram(kTestSize);
  uint8_t* p = datagram.data();
  StoreLe32(p, 0xFFABEFC1);
  StoreLe16(p + 26, kTestSize);
  StoreLe32(p + 28, 0xFFFFFFFF);
  StoreLe32(p + 32, kTestSize - kHeadSize);
  StoreLe16(p + 44, 256);
  StoreLe32(p + 48, 0x120002);
  StoreLe32(p + 64, 96);
  StoreTextField(p + kSessionFlagAt, 64, flag);
  StoreLe32(p + kReceiverAt, receiver);
  StoreLe32(p + kSenderAt, sender);
  StoreTextField(p + kAddressAt, 16, address);
  StoreLe16(p + kPortAt, port);
  StoreLe32(p + kTypeAt, type);
  return datagram;
}

}  // namespace

class Device::Impl {
 public:
  explicit Impl(const DeviceOptions& options)
      : state_{options, {}, false, {}},
        network_(options.seed, [this](Path path, const sockaddr_in& from,
                                      ByteView datagram) { OnDatagram(path, from, datagram); }),
        thread_([this] { Run(); }) {}

  ~Impl() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    thread_.join();
  }

 private:
  friend class Device;

  void Run() {
    std::vector<pollfd> watched;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      watched.clear();
      network_.Watch(watched);
      for (const Session& session : sessions_) {
        if (session.links) session.links->Watch(watched);
      }
      const auto now = DeviceNetwork::Clock::now();
      const std::chrono::nanoseconds wait = std::max(network_.NextDue(now + kTick), now) - now;
      const timespec timeout{0, wait.count()};
      lock.unlock();
      ppoll(watched.data(), watched.size(), &timeout, nullptr);
      lock.lock();

      for (size_t i = 0; i < std::size(kPathsBestFirst); ++i) {
        if (watched[i].revents != 0) network_.Receive(kPathsBestFirst[i]);
      }
      network_.Release();
      for (Session& session : sessions_) {
        if (session.links) session.links->Pump();
      }
      network_.Flush();
    }
  }

  // The newest session that matches, or null.
  template <class Predicate>
  Session* Find(Predicate matches) {
    const auto found = std::find_if(sessions_.rbegin(), sessions_.rend(), matches);
    return found != sessions_.rend() ? &*found : nullptr;
  }

  bool SpeaksKcp() const { return state_.options.version == 1; }

  void Send(Path path, const sockaddr_in& to, ByteView datagram) {
    if (!silenced_[path]) network_.Send(path, to, datagram);
  }

  void SendOnBestPath(const Session& session, ByteView datagram) {
    for (const Path path : kPathsBestFirst) {
      if (session.clients[path]) return Send(path, *session.clients[path], datagram);
    }
  }

  void OnDatagram(Path path, const sockaddr_in& from, ByteView datagram) {
    if (datagram.empty()) {
      ++marks_read_;
      settled_.notify_all();
    } else if (HasZeroedHead(datagram)) {
      // Of no protocol, whatever its size: one of a test's size would pass for a test below.
      ++state_.stats.malformed;
    } else if (datagram.size() >= kHeadSize &&
               (LoadLe16(datagram.data() + kFlagsAt) & kTransportFlag)) {
      if (!silenced_[path]) OnTransportDatagram(path, from, datagram);
    } else if (datagram.size() != kTestSize) {
      ++state_.stats.malformed;
    } else if (LoadLe16(datagram.data() + kResponseAt) == 0) {
      OnTest(path, from, Bytes(datagram.begin(), datagram.end()));
    } else if (!silenced_[path] &&
               awaited_echoes_.end() !=
                   std::find(awaited_echoes_.begin(), awaited_echoes_.end(), datagram.AsText())) {
      ++state_.stats.own_tests_answered;
    }
  }

  void OnTest(Path path, const sockaddr_in& from, Bytes test) {
    Session* session = Find([&test](const Session& candidate) {
      return ByteView(test).TextField(kSessionFlagAt, 64) == candidate.flag;
    });
    if (!session) return;

    const uint32_t type = LoadLe32(&test[kTypeAt]);
    const bool keepalive = type == kKeepAliveId;
    if (type > kLastTestType && !keepalive) {
      ++state_.stats.malformed;
      return;
    }
    Bytes expected =
        TestDatagram(session->flag, session->own_id, session->app_id, type,
                     keepalive ? "" : address(path), keepalive ? 0 : network_.port(path));
    if (!keepalive) std::copy_n(&test[kNonceAt], 2, &expected[kNonceAt]);
    std::copy_n(&test[kCounterAt], 4, &expected[kCounterAt]);
    if (test != expected) {
      ++state_.stats.malformed;
      return;
    }

    auto& seen = state_.stats.paths[static_cast<int>(path)];
    ++(keepalive ? seen.keepalives : seen.tests);
    auto& arrivals = state_.stats.arrivals_on[static_cast<int>(path)];
    (keepalive ? arrivals.keepalives : arrivals.tests)
        .push_back({session->own_id, platform::MonotonicMillis(), LoadLe32(&test[kCounterAt])});
    if (silenced_[path]) return;
    if (keepalive) session->clients[path] = from;
    if (session->client_port == 0) Adopt(*session, from.sin_port);

    test[kFlagsAt] = static_cast<uint8_t>(state_.options.version);
    StoreLe16(&test[kResponseAt], 1);
    StoreLe32(&test[kResultAt], test_result_);
    Send(path, from, test);
  }

  void Adopt(Session& session, uint16_t client_port) {
    session.client_port = client_port;
    if (SpeaksKcp()) return;
    // Connection ids start afresh in each session, so an old one's datagrams would pass for new.
    // A strict device keeps one module for the address instead, with the connections that it
    // holds, as a device that never learns of the session's end does.
    for (Session& older : sessions_) {
      if (&older == &session) break;
      if (older.client_port != client_port) continue;
      if (state_.options.strict && older.links) session.links = std::move(older.links);
      older.links.reset();
    }
  }

  void OnTransportDatagram(Path path, const sockaddr_in& from, ByteView datagram) {
    if ((datagram[kFlagsAt] & 15) != (SpeaksKcp() ? 1 : 0)) {
      ++state_.stats.malformed;
      return;
    }
    Session* session = Find([&](const Session& candidate) {
      return SpeaksKcp() ? candidate.conv() == LoadLe32(datagram.data() + kConvAt)
                         : candidate.client_port == from.sin_port;
    });
    if (!session) return;
    session->clients[path] = from;
    if (!session->links) {
      DeviceLinks::Output output = [this, session](ByteView out) { SendOnBestPath(*session, out); };
      // The module passes from session to session: it sends through the address's newest.
      if (state_.options.strict) {
        output = [this, port = session->client_port](ByteView out) {
          const Session* newest =
              Find([port](const Session& candidate) { return candidate.client_port == port; });
          if (newest) SendOnBestPath(*newest, out);
        };
      }
      session->links = std::make_unique<DeviceLinks>(state_, session->conv(), std::move(output));
    }
    if (session->links->Input(datagram)) state_.stats.last_data_path = path;
  }

  std::mutex mutex_;  // guards all but the thread
  DeviceState state_;
  DeviceNetwork network_;
  std::list<Session> sessions_;  // oldest first
  ByPath<bool> silenced_{};
  uint32_t test_result_ = 0;
  std::vector<std::string> awaited_echoes_;
  size_t marks_read_ = 0;
  std::condition_variable settled_;  // signalled with each mark read
  bool stopping_ = false;
  std::thread thread_;
};

Device::Device(const DeviceOptions& options) : impl_(std::make_unique<Impl>(options)) {}

Device::~Device() = default;

std::string Device::address(Path path) {
  return "127.0.0." + std::to_string(2 + static_cast<int>(path));
}

uint16_t Device::port(Path path) const { return impl_->network_.port(path); }

uint32_t Device::AddSession(const std::string& session_flag, uint32_t app_session_id) {
  const std::lock_guard lock(impl_->mutex_);
  const Session* known = impl_->Find([&](const Session& session) {
    return session.flag == session_flag && session.app_id == app_session_id;
  });
  if (known) return known->own_id;
  // The upper half must not reach the conv.
  const auto own_id = static_cast<uint32_t>(0x5A5A0101 + impl_->sessions_.size());
  impl_->sessions_.push_back({session_flag, app_session_id, own_id});
  return own_id;
}

void Device::SetChannel(int channel, uint16_t tcp_port) {
  const std::lock_guard lock(impl_->mutex_);
  impl_->state_.channels[channel] = tcp_port;
}

void Device::RefuseLinks(bool refuse) {
  const std::lock_guard lock(impl_->mutex_);
  impl_->state_.refuse_links = refuse;
}

void Device::Silence(Path path, bool silent) {
  const std::lock_guard lock(impl_->mutex_);
  impl_->silenced_[path] = silent;
}

void Device::SilenceAll(bool silent) {
  const std::lock_guard lock(impl_->mutex_);
  impl_->silenced_.fill(silent);
}

void Device::Impair(const Impairment& impairment) {
  const std::lock_guard lock(impl_->mutex_);
  impl_->network_.Impair(impairment);
}

void Device::SetTestResult(uint32_t result) {
  const std::lock_guard lock(impl_->mutex_);
  impl_->test_result_ = result;
}

void Device::StartTest(Path path, uint16_t client_port) {
  const std::lock_guard lock(impl_->mutex_);
  if (impl_->sessions_.empty()) throw std::logic_error("the device has no session to test");
  const Session& session = impl_->sessions_.back();
  Bytes test = TestDatagram(session.flag, session.app_id, session.own_id,
                            static_cast<uint32_t>(path), "127.0.0.1", client_port);
  test[kFlagsAt] = static_cast<uint8_t>(impl_->state_.options.version);
  StoreLe32(&test[kCounterAt], static_cast<uint32_t>(impl_->awaited_echoes_.size()));
  impl_->Send(path, {AF_INET, htons(client_port), {htonl(INADDR_LOOPBACK)}, {}}, test);
  impl_->network_.Flush();
  StoreLe16(&test[kResponseAt], 1);
  impl_->awaited_echoes_.emplace_back(test.begin(), test.end());
}

void Device::SendEndlessMessage() {
  const std::lock_guard lock(impl_->mutex_);
  Session* session =
      impl_->Find([](const Session& candidate) { return candidate.links != nullptr; });
  if (!session) throw std::logic_error("the device has no conversation");
  session->links->SendEndlessMessage();
}

void Device::Settle() {
  std::unique_lock lock(impl_->mutex_);
  const size_t awaited = impl_->marks_read_ + std::size(kPathsBestFirst);
  for (const Path path : kPathsBestFirst) impl_->network_.Mark(path);
  if (!impl_->settled_.wait_for(lock, support::kPatience,
                                [&] { return impl_->marks_read_ >= awaited; })) {
    throw std::runtime_error("the device does not read its sockets");
  }
}

DeviceStats Device::stats() const {
  const std::lock_guard lock(impl_->mutex_);
  return impl_->state_.stats;
}

}  // namespace standin
