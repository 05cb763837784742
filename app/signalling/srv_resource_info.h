#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zolcloud {

// Bits of a query's server mask. The whole table is in mst_message.cpp.
constexpr uint32_t kSrvMaskP2PApp = 1u << 8;
constexpr uint32_t kSrvMaskNatCheck = 1u << 9;

// The limits of the delay before a query is repeated, in milliseconds.
constexpr uint32_t kReMinTime = 2000;
constexpr uint32_t kDefaultReMaxTime = 30000;

// One server that the entrance server names.
struct SrvInfo {
  std::string server_type_;
  int32_t query_result_ = 0;  // above 0: the entry is valid
  int32_t regionid_ = 0;
  std::string url_;
  std::string uri_;
  std::string param_;  // may hold credentials: never log it
};

// The result of one query to the entrance server. As constructed, that of a failed query.
struct SrvResourceInfo {
  int32_t seq_ = 0;
  int32_t timestamp_ = 0;
  int32_t client_regionid_ = 0;
  uint32_t re_max_time_ = kDefaultReMaxTime;
  uint32_t re_min_time_ = kReMinTime;
  uint64_t ip_validity_ = 0;
  std::vector<SrvInfo> srv_info_;
};

// The code is the query's message id, or 0 when the query failed.
using QueryCallback = std::function<void(uint32_t code, const SrvResourceInfo& info)>;

}  // namespace zolcloud
