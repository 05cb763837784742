#pragma once

#include <cstdint>
#include <string>

#include "signalling/mqtt_connect.h"
#include "signalling/srv_resource_info.h"
#include "zolcloud.h"

// The host's four callbacks, and the functions through which the library calls them. Any thread.
namespace zolcloud {

// Each keeps the first callback that is not null, for the life of the process.
void StoreSubStateCb(ZOLCLOUD_SubStateCb callback, void* user);
void StoreUstStateCb(ZOLCLOUD_UstStateCb callback);
void StoreQueryServerCb(ZOLCLOUD_QueryServerCb callback, void* user);
void StoreCloudIdInvalidCb(ZOLCLOUD_CloudIdInvalidCb callback, void* user);

// Each calls the stored callback, if there is one.
void SubStateCbProxy(int state);
void UstStateCbProxy(ServerState state, int32_t code);
void QueryServerCbProxy(uint32_t code, const SrvResourceInfo& info);
void CloudIdInvalidCbProxy(const std::string& device_id, uint32_t code);

}  // namespace zolcloud
