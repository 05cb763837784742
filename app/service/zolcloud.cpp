#include "zolcloud.h"

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "context/settings.h"
#include "platform/console.h"
#include "platform/process.h"
#include "service/host_callbacks.h"
#include "service/service_holder.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

using namespace zolcloud;

namespace {

using zolbase::KYLogPrintf;

// No exception reaches the host.
template <typename Body>
int Guarded(Body body) {
  try {
    return body();
  } catch (const std::exception&) {
    return ZOLCLOUD_ERROR;
  }
}

// Runs the body with the service, which stays for that long. Fails when there is none.
template <typename Body>
int WithService(Body body) {
  return Guarded([&]() -> int {
    const ServiceHolder::Lease lease;
    return lease.get() ? static_cast<int>(body(*lease.get())) : ZOLCLOUD_ERROR;
  });
}

const char* OrEmpty(const char* text) { return text ? text : ""; }

bool IsSecret(std::string_view key) {
  return key == setting::kUstUrl.key || key == setting::kMqttPassword.key;
}

// An id may be empty, but a comma at the very end adds none.
std::vector<std::string> SplitIds(std::string_view list) {
  std::vector<std::string> ids;
  while (!list.empty()) {
    ids.emplace_back(list.substr(0, list.find(',')));
    list.remove_prefix(std::min(ids.back().size() + 1, list.size()));
  }
  return ids;
}

int NoEntranceServer(const std::string& caller) {
  platform::WriteDebuggerOutput("----------->" + caller + " null, processid = " +
                                std::to_string(platform::ProcessId()) + "\n");
  return ZOLCLOUD_ERROR;
}

}  // namespace

int ZOLCLOUD_Init() {
  return Guarded([] { return ServiceHolder::Instance().Init(); });
}

int ZOLCLOUD_Start() {
  return Guarded([] { return ServiceHolder::Instance().Start(); });
}

int ZOLCLOUD_Stop() {
  return Guarded([] { return ServiceHolder::Instance().Stop(); });
}

int ZOLCLOUD_UnInit() {
  return Guarded([] { return ServiceHolder::Instance().UnInit(); });
}

int ZOLCLOUD_SetConfig(const char* section, const char* key, const char* value) {
  return WithService([&](AppClientService&) {
    const Setting setting{OrEmpty(section), OrEmpty(key)};
    WriteSetting(setting, OrEmpty(value));
    if (IsSecret(setting.key)) {
      KYLogPrintf(kAppClientTag, "AppClientService::SetConfig [%s][%-16s]============> ok .",
                  setting.section, setting.key);
    } else {
      KYLogPrintf(kAppClientTag,
                  "AppClientService::SetConfig [%s][%-16s]======>(%-64s)============> ok .",
                  setting.section, setting.key, OrEmpty(value));
    }
    return ZOLCLOUD_OK;
  });
}

int ZOLCLOUD_AddPort(const char* cloud_id, unsigned int channel, unsigned short* local_port,
                     unsigned int* device_type, unsigned int* tls, int wait_ms) {
  if (!local_port) return ZOLCLOUD_ERROR;
  // A callback runs on the thread that would bring the answer, so its wait could only run out.
  if (InsideLibrary::OnThisThread()) {
    KYLogPrintf(kAppClientTag, "AppClientService::AddPort ============> refused in a callback .");
    *local_port = 0;
    return ZOLCLOUD_ERROR;
  }
  const int result = WithService([&](AppClientService& service) {
    if (!cloud_id || !device_type || !tls) return kPortFailed;
    KYLogPrintf(kAppClientTag, "AppClientService::AddPort ============> 111 .");
    return service.p2p_manager().AddPort(cloud_id, channel, *local_port, *device_type, *tls,
                                         static_cast<uint32_t>(wait_ms));
  });
  if (result != ZOLCLOUD_OK) *local_port = 0;
  return result;
}

int ZOLCLOUD_DelPort(unsigned short local_port) {
  return WithService([&](AppClientService& service) {
    KYLogPrintf(kAppClientTag, "AppClientService::DelPort ============> 111 .");
    return service.p2p_manager().DelPort(local_port);
  });
}

int ZOLCLOUD_SetCloudIdInvalidCb(ZOLCLOUD_CloudIdInvalidCb callback, void* user) {
  return WithService([&](AppClientService& service) {
    StoreCloudIdInvalidCb(callback, user);
    service.p2p_manager().SetSessionClosedCallback(CloudIdInvalidCbProxy);
    return ZOLCLOUD_OK;
  });
}

int ZOLCLOUD_SubCloudidsState(const char* cloud_ids) {
  if (!cloud_ids) return ZOLCLOUD_ERROR;
  return WithService([&](AppClientService& service) {
    return service.p2p_manager().SubDeviceState(SplitIds(cloud_ids));
  });
}

int ZOLCLOUD_GetCloudidState(const char* cloud_id) {
  if (!cloud_id) return ZOLCLOUD_ERROR;
  return WithService(
      [&](AppClientService& service) { return service.p2p_manager().GetDeviceState(cloud_id); });
}

int ZOLCLOUD_GetUstState() {
  return WithService([](AppClientService& service) {
    if (service.state() < AppClientService::kStarted) return ZOLCLOUD_UST_NOT_STARTED;
    return service.server_manager().mqtt_connect().IsOnline() ? ZOLCLOUD_UST_CONNECTED
                                                              : ZOLCLOUD_UST_DISCONNECTED;
  });
}

int ZOLCLOUD_SetSubUstStateCb(ZOLCLOUD_UstStateCb callback) {
  return WithService([&](AppClientService& service) {
    StoreUstStateCb(callback);
    if (service.state() < AppClientService::kStarted) return ZOLCLOUD_ERROR;
    MqttConnect& link = service.server_manager().mqtt_connect();
    link.SetStateCallback(UstStateCbProxy);
    // Told on the loop, where every change is told too: a report made here could overtake a
    // change, and leave the host with a state that is no longer true.
    link.ReportStateSoon();
    return ZOLCLOUD_OK;
  });
}

int ZOLCLOUD_SetSubStateCb(ZOLCLOUD_SubStateCb callback, void* user) {
  return WithService([&](AppClientService& service) {
    StoreSubStateCb(callback, user);
    const auto resource = service.server_manager().resource();
    if (!resource) return NoEntranceServer("11111 ZOLCLOUD_SetSubStateCb");
    return resource->SubStateCb(SubStateCbProxy);
  });
}

int ZOLCLOUD_SetQueryServerCb(unsigned int server_mask, unsigned int region,
                              ZOLCLOUD_QueryServerCb callback, void* user) {
  return WithService([&](AppClientService& service) {
    StoreQueryServerCb(callback, user);
    const auto resource = service.server_manager().resource();
    if (!resource) return NoEntranceServer("2222222 SetQueryServerCb");
    return static_cast<int>(resource->Query(server_mask, region, QueryServerCbProxy));
  });
}

int ZOLCLOUD_UpdateCa() {
  return WithService([](AppClientService& service) {
    service.server_manager().OnUpdateCa();
    return ZOLCLOUD_OK;
  });
}
