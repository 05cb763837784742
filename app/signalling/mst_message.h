#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "signalling/srv_resource_info.h"

namespace zolcloud {

// What we ask the entrance server.
struct MstQuery {
  uint32_t msg_id = 0;
  uint32_t srv_msk = 0;
  uint32_t region = 0;
  std::string oem;
  std::string public_ip;
  std::string client_id;
};

// The XML envelope, on one line.
std::string EncodeMstQuery(const MstQuery& query);

// Reads as much as the body holds; one that is not XML gives a record without servers. Where a
// server type comes with a TLS companion, only the one to use is kept.
SrvResourceInfo DecodeMstReply(std::string_view body);

}  // namespace zolcloud
