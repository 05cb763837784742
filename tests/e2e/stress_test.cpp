#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "fixtures/host.h"
#include "support/reserved_port.h"

extern "C" size_t __sanitizer_get_current_allocated_bytes();

namespace fixtures {
namespace {

using namespace std::chrono_literals;
using support::Connection;
using support::WaitUntil;

constexpr size_t kLongestStream = 150 * 1000;
constexpr int kChannels = 4;
constexpr auto kPause = 20ms;  // between one thread's rounds, so that a fast build has no more

// What befalls a device during a cycle.
enum class Fate { kSteady, kDozes, kFallsSilent };

// A device, and what has become of the streams to it.
struct Target {
  Target(std::string id, unsigned int type, Fate fate)
      : id(std::move(id)), type(type), fate(fate) {}

  const std::string id;
  const unsigned int type;
  const Fate fate;
  standin::Device* device = nullptr;
  std::atomic<bool> at_risk{false};  // from here on its sessions may end

  std::atomic<int> completed{0};
  std::atomic<int> aborted{0};  // by the client
  std::atomic<int> deleted{0};  // cut by its own thread's DelPort
  std::atomic<int> lost{0};     // cut by the end of a session, or of the service
};

// Whether all of the bytes come back. What does must be intact, and the rest a close, not a hang.
// Calls `in_mid_stream` behind each read.
bool Echoes(
    const Connection& client, std::string_view bytes, const Target& target,
    const std::function<void()>& in_mid_stream = [] {}) {
  char echo[32 * 1024];
  for (std::string_view unsent = bytes; !bytes.empty();) {
    pollfd ready{client.fd(), static_cast<short>(POLLIN | (unsent.empty() ? 0 : POLLOUT)), 0};
    if (poll(&ready, 1, kPatienceMs) == 0) {
      ADD_FAILURE() << "a stream to " << target.id << " hangs";
      return false;
    }
    const ssize_t sent = send(ready.fd, unsent.data(), unsent.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) unsent.remove_prefix(sent);

    const ssize_t received = recv(ready.fd, echo, sizeof echo, MSG_DONTWAIT);
    if (received < 0 && errno == EAGAIN) continue;
    if (received <= 0) return false;
    if (bytes.substr(0, received) != std::string_view(echo, received)) {
      ADD_FAILURE() << "a stream from " << target.id << " is corrupt";
      return false;
    }
    bytes.remove_prefix(received);
    in_mid_stream();
  }
  return true;
}

// One life of the library, from Init to UnInit, under the load of a busy host. It has stand-ins of
// its own, so nothing at all should be left of it.
class Cycle : HostSide {
 public:
  Cycle() {
    ZOLCLOUD_Init();
    // The library keeps this one, where HostSide's would outlive its cycle.
    ZOLCLOUD_SetCloudIdInvalidCb([](const char* id, int, void*) { ZOLCLOUD_GetCloudidState(id); },
                                 nullptr);
    GoOnline();
    for (const unsigned int type : {ZOLCLOUD_DEVICE_KCP, ZOLCLOUD_DEVICE_RELIABLE_UDP}) {
      const std::string transport = type == ZOLCLOUD_DEVICE_KCP ? "KCP" : "RBUDP";
      Enlist("ZOL0STEADY" + transport, type, Fate::kSteady);
      Enlist("ZOL0DOZING" + transport, type, Fate::kDozes);
      Enlist("ZOL0SILENT" + transport, type, Fate::kFallsSilent);
    }
    Spawn([this] { Meddle(); });
  }

  ~Cycle() {
    UnInit();
    for (const Target& target : targets_) {
      EXPECT_GT(target.lost, 0) << target.id << " had no stream cut";
    }
  }

  // Waits until every device that is not silent has had more streams of each kind.
  void AwaitWork() {
    std::vector<std::tuple<const Target*, const std::atomic<int>*, int>> marks;
    for (const Target& target : targets_) {
      if (target.fate == Fate::kFallsSilent && target.at_risk) continue;
      std::vector counts = {&target.completed, &target.aborted, &target.deleted};
      if (target.fate == Fate::kDozes) counts.push_back(&target.lost);
      for (const std::atomic<int>* count : counts) marks.emplace_back(&target, count, *count);
    }
    for (const auto& [target, count, mark] : marks) AwaitMore(*count, mark, *target);
  }

  void RestartTheBroker() {
    const size_t registrations = cloud_.signalling().Requests("register").size();
    cloud_.broker().Restart();
    EXPECT_TRUE(cloud_.signalling().WaitFor("register", registrations + 1));
  }

  void SilenceDevices() {
    for (Target& target : targets_) {
      if (target.fate != Fate::kFallsSilent) continue;
      target.at_risk = true;
      target.device->SilenceAll();
    }
  }

  // Takes the twenty seconds after which a path counts as lost.
  void ReviveDevicesOnceGivenUp() {
    for (Target& target : targets_) {
      if (target.fate == Fate::kFallsSilent) AwaitMore(target.lost, 0, target);
    }
    for (Target& target : targets_) {
      if (target.fate != Fate::kFallsSilent) continue;
      target.device->SilenceAll(false);
      AwaitMore(target.completed, target.completed, target);
    }
  }

  void Stop() {
    PutAllAtRisk();
    EXPECT_EQ(ZOLCLOUD_Stop(), ZOLCLOUD_OK);
    for (const Target& target : targets_) AwaitMore(target.lost, 0, target);
  }

 private:
  // The host's threads go on calling until it has returned.
  void UnInit() {
    PutAllAtRisk();
    EXPECT_EQ(ZOLCLOUD_UnInit(), ZOLCLOUD_OK);
    done_ = true;
    threads_.clear();
  }

  void PutAllAtRisk() {
    for (Target& target : targets_) target.at_risk = true;
  }

  static void AwaitMore(const std::atomic<int>& count, int than, const Target& target) {
    EXPECT_TRUE(WaitUntil([&] { return count > than; }))
        << target.id << " stands at " << target.completed << " completed, " << target.aborted
        << " aborted, " << target.deleted << " deleted, " << target.lost << " lost";
  }

  void Enlist(const std::string& id, unsigned int type, Fate fate) {
    Target& target = targets_.emplace_back(id, type, fate);
    target.device = &AddDevice(id, type);
    if (fate == Fate::kDozes) {
      target.at_risk = true;
      Spawn([this, &target] { WatchThroughSleeps(target); });
    } else {
      MapPort(id, 0, type);  // with both sessions up, no AddPort needs the broker
      Spawn([this, &target, port = MapPort(id, 1, type)] { Watch(target, port); });
    }
    for (int i = 0; i < 2; ++i) {
      Spawn([this, &target, seed = threads_.size()] { Churn(target, std::mt19937(seed)); });
    }
  }

  template <typename Work>
  void Spawn(Work work) {
    threads_.push_back(std::async(std::launch::async, work));
  }

  bool NextRound() const {
    std::this_thread::sleep_for(kPause);
    return !done_;
  }

  // Mostly short: it is the beginnings and ends of streams that race. Shorter yet over reliable
  // UDP, whose window begins at a few packets.
  std::string_view Piece(const Target& target, std::mt19937& random) const {
    const size_t longest =
        kLongestStream / (target.type == ZOLCLOUD_DEVICE_KCP ? 1 : 6) >> random() % 8;
    return std::string_view(film_).substr(random() % kLongestStream, 1 + random() % longest);
  }

  static void CountLoss(Target& target) {
    EXPECT_TRUE(target.at_risk) << "a stream to " << target.id << " was cut for no reason";
    ++target.lost;
  }

  // One stream that lasts until something cuts it, so every fault comes in mid-transfer.
  void Watch(Target& target, uint16_t port) {
    std::mt19937 random(port);
    const auto client = Connection::Dial(port);
    ASSERT_TRUE(client);
    while (Echoes(*client, Piece(target, random), target)) {
      ASSERT_TRUE(NextRound()) << "a stream to " << target.id << " outlives the library";
    }
    CountLoss(target);
  }

  // Streams to a device that keeps falling asleep. Each stream lasts until a sleep cuts it, so
  // sleeps do not all fall between the short streams of the other threads.
  void WatchThroughSleeps(Target& target) {
    std::mt19937 random(target.type);
    const support::ReservedPort reserved;
    const uint16_t port = reserved.port();
    while (NextRound()) {
      if (AddPort(target.id, 1, target.type, 1000, port).result != ZOLCLOUD_OK) continue;
      if (const auto client = Connection::Dial(port)) {
        while (Echoes(*client, Piece(target, random), target)) {
          ASSERT_TRUE(NextRound()) << "a stream to " << target.id << " outlives the library";
        }
        CountLoss(target);
      }
      ZOLCLOUD_DelPort(port);  // when the sleep came before the client, the port may still be up
    }
  }

  // Adds a port, uses it and deletes it, over and over.
  void Churn(Target& target, std::mt19937 random) {
    // Nobody else can get this number while it is not mapped.
    const support::ReservedPort reserved;
    const uint16_t port = reserved.port();
    while (NextRound()) {
      const int result = AddPort(target.id, random() % kChannels, target.type, 1000, port).result;
      EXPECT_TRUE(result == ZOLCLOUD_OK || (result == ZOLCLOUD_ERROR && target.at_risk))
          << target.id << ": " << result;
      if (result == ZOLCLOUD_OK) {
        FillAndAbort(target, port, Piece(target, random));
        Complete(target, port, Piece(target, random));
        DeleteInMidStream(target, port, Piece(target, random));
      }
      EXPECT_FALSE(Listens(port)) << target.id;
    }
  }

  // Writes without reading, and then resets the connection.
  static void FillAndAbort(Target& target, uint16_t port, std::string_view bytes) {
    const auto client = Connection::Dial(port);
    if (!client) return;
    for (int i = 0; i < 8; ++i) {
      send(client->fd(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    // Half of them go before their link is even up.
    if (bytes.size() % 2 == 0) client->WaitReadable(100ms);
    const linger reset{/*l_onoff=*/1, /*l_linger=*/0};
    setsockopt(client->fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ++target.aborted;
  }

  static void Complete(Target& target, uint16_t port, std::string_view bytes) {
    const auto client = Connection::Dial(port);
    EXPECT_TRUE(client || target.at_risk) << target.id;
    if (!client) return;
    if (Echoes(*client, bytes, target)) {
      ++target.completed;
    } else {
      CountLoss(target);
    }
  }

  static void DeleteInMidStream(Target& target, uint16_t port, std::string_view bytes) {
    std::optional<bool> deleted;
    const auto delete_once = [&] {
      if (!deleted) deleted = ZOLCLOUD_DelPort(port) == ZOLCLOUD_OK;
    };
    if (const auto client = Connection::Dial(port)) {
      const auto start = std::chrono::steady_clock::now();
      while (Echoes(*client, bytes, target, delete_once)) {
        ASSERT_LT(std::chrono::steady_clock::now() - start, support::kPatience) << "never closed";
      }
      if (deleted.value_or(false)) {
        ++target.deleted;
      } else {
        CountLoss(target);
      }
    }
    delete_once();
    EXPECT_TRUE(*deleted || target.at_risk) << target.id;
  }

  // Sends devices to sleep, and makes the calls that the other threads do not.
  void Meddle() {
    std::map<std::string, int>
        bedtimes;  // counted in streams, so a slow machine gets work done too
    while (NextRound()) {
      for (const Target& target : targets_) {
        ZOLCLOUD_GetCloudidState(target.id.c_str());
        if (target.fate != Fate::kDozes || target.deleted <= bedtimes[target.id]) continue;
        bedtimes[target.id] = target.deleted;
        cloud_.signalling().PushDeviceState(kClientId, target.id, "", "aonline");
        ZOLCLOUD_SubCloudidsState(target.id.c_str());
        ZOLCLOUD_SetQueryServerCb(
            1 << 8, 0, [](unsigned int, char*, void*) {}, nullptr);
      }
      ZOLCLOUD_SetSubUstStateCb([](int, int) { ZOLCLOUD_GetUstState(); });
      ZOLCLOUD_SetSubStateCb([](int, void*) {}, nullptr);
    }
  }

  const std::string film_ = support::SeededText(2 * kLongestStream, 1);
  std::list<Target> targets_;
  std::atomic<bool> done_{false};
  std::vector<std::future<void>> threads_;
};

ptrdiff_t Count(const char* directory) {
  return std::distance(std::filesystem::directory_iterator(directory), {});
}

// Only the address sanitizer's count is exact. The C library's includes its arenas and caches, and
// the thread sanitizer's can miss a large block that is freed just as a thread ends.
size_t HeapBytes() {
#ifdef __SANITIZE_ADDRESS__
  return __sanitizer_get_current_allocated_bytes();
#else
  return 0;
#endif
}

// Takes every descriptor that a select() could watch.
class CrowdOfDescriptors {
 public:
  CrowdOfDescriptors() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    for (int& fd : fds_) fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GT(fds_.back(), FD_SETSIZE);
  }
  ~CrowdOfDescriptors() {
    for (const int fd : fds_) close(fd);
  }

 private:
  std::vector<int> fds_ = std::vector<int>(FD_SETSIZE + 1);
};

TEST(Stress, StreamsAreIntactOrClosedAndNothingIsLeftAfterFaultsUnderLoad) {
  // The long cycle has hundreds of streams, so a few bytes kept for each add up to more.
  constexpr size_t kHeapSlack = 8 * 1024;
  const struct {
    const char* name;
    bool crowded, outlasts_silence, stops;
  } cycles[] = {{"Stop, then UnInit", false, false, true},
                {"UnInit alone, after silent devices were given up", false, true, false},
                {"more than 1024 descriptors", true, false, true}};

  // A sanitizer starts its own thread with the first of ours, and keeps a table of descriptors.
  std::thread([] { const CrowdOfDescriptors crowd; }).join();
  const ptrdiff_t descriptors = Count("/proc/self/fd");
  const ptrdiff_t threads = Count("/proc/self/task");
  size_t heap = 0;
  for (const auto& [name, crowded, outlasts_silence, stops] : cycles) {
    SCOPED_TRACE(name);
    {
      const auto crowd = crowded ? std::make_unique<CrowdOfDescriptors>() : nullptr;
      Cycle cycle;
      cycle.AwaitWork();
      cycle.SilenceDevices();
      cycle.RestartTheBroker();
      cycle.AwaitWork();
      if (outlasts_silence) cycle.ReviveDevicesOnceGivenUp();
      if (stops) cycle.Stop();
    }
    EXPECT_EQ(Count("/proc/self/fd"), descriptors);
    // A thread is still listed for a moment after it has been joined.
    EXPECT_TRUE(WaitUntil([&] { return Count("/proc/self/task") <= threads; }));
    // The first cycle makes what is made once for the process.
    if (heap == 0) heap = HeapBytes();
    EXPECT_LE(HeapBytes(), heap + kHeapSlack);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace fixtures
