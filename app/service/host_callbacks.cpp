#include "service/host_callbacks.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "netcom/contained_call.h"
#include "service/service_holder.h"
#include "toolkit/kymutex.h"

namespace zolcloud {
namespace {

using zolbase::CKYGuard;

// Longer texts are left out of the table rather than cut.
constexpr size_t kMaxTypeLength = 255;
constexpr size_t kMaxAddressLength = ZOLCLOUD_SERVER_ROW_SIZE - ZOLCLOUD_SERVER_ADDRESS_OFFSET - 1;

// The place of the callback of one type.
template <typename Callback>
class Slot {
 public:
  static Slot& Instance() {
    static auto& slot = *new Slot;
    return slot;
  }

  void Store(Callback callback, void* user) {
    CKYGuard guard(mutex_);
    if (!stored_.first) stored_ = {callback, user};
  }

  // Gives `call` the callback and its user pointer, under no lock. An exception of the host's
  // stops here: the step that reports goes on to reconnect or to clean up.
  template <typename Call>
  void Use(Call call) {
    const auto [callback, user] = Load();
    if (!callback) return;
    const InsideLibrary inside;
    ContainedCall(call, callback, user);
  }

 private:
  std::pair<Callback, void*> Load() {
    CKYGuard guard(mutex_);
    return stored_;
  }

  zolbase::CKYMutex mutex_;  // guards stored_; a leaf
  std::pair<Callback, void*> stored_{};
};

std::vector<char> ServerTable(const std::vector<SrvInfo>& servers) {
  std::vector<char> table(size_t{ZOLCLOUD_SERVER_ROWS} * ZOLCLOUD_SERVER_ROW_SIZE);
  const size_t rows = std::min<size_t>(servers.size(), ZOLCLOUD_SERVER_ROWS);
  for (size_t i = 0; i < rows; ++i) {
    const std::string& type = servers[i].server_type_;
    const std::string address =
        servers[i].url_ + (type == "p2papp" ? "/?" : "") + servers[i].param_;
    char* const row = &table[i * ZOLCLOUD_SERVER_ROW_SIZE];
    if (type.size() <= kMaxTypeLength) type.copy(row, type.size());
    if (address.size() <= kMaxAddressLength) {
      address.copy(row + ZOLCLOUD_SERVER_ADDRESS_OFFSET, address.size());
    }
  }
  return table;
}

}  // namespace

void StoreSubStateCb(ZOLCLOUD_SubStateCb callback, void* user) {
  Slot<ZOLCLOUD_SubStateCb>::Instance().Store(callback, user);
}

void StoreUstStateCb(ZOLCLOUD_UstStateCb callback) {
  Slot<ZOLCLOUD_UstStateCb>::Instance().Store(callback, nullptr);
}

void StoreQueryServerCb(ZOLCLOUD_QueryServerCb callback, void* user) {
  Slot<ZOLCLOUD_QueryServerCb>::Instance().Store(callback, user);
}

void StoreCloudIdInvalidCb(ZOLCLOUD_CloudIdInvalidCb callback, void* user) {
  Slot<ZOLCLOUD_CloudIdInvalidCb>::Instance().Store(callback, user);
}

void SubStateCbProxy(int state) {
  Slot<ZOLCLOUD_SubStateCb>::Instance().Use(
      [&](auto callback, void* user) { callback(state, user); });
}

void UstStateCbProxy(ServerState state, int32_t code) {
  Slot<ZOLCLOUD_UstStateCb>::Instance().Use(
      [&](auto callback, void*) { callback(static_cast<int>(state), code); });
}

void QueryServerCbProxy(uint32_t code, const SrvResourceInfo& info) {
  if (info.srv_info_.empty()) return;
  Slot<ZOLCLOUD_QueryServerCb>::Instance().Use(
      [&](auto callback, void* user) { callback(code, ServerTable(info.srv_info_).data(), user); });
}

void CloudIdInvalidCbProxy(const std::string& device_id, uint32_t code) {
  Slot<ZOLCLOUD_CloudIdInvalidCb>::Instance().Use([&](auto callback, void* user) {
    callback(device_id.c_str(), static_cast<int>(code), user);
  });
}

}  // namespace zolcloud
