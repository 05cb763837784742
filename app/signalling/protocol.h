#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "signalling/requ_msg.h"

namespace zolcloud {

class CNETCOMBuffer;

// The name of the signalling protocol: in topics, in the registry and of its MQTT session.
inline constexpr char kUstProtocol[] = "ust";

// The handler of one of the protocols that the MQTT link carries. A received message is a buffer
// that holds the topic, with the payload chained to it; the caller keeps its own reference.
class IProtocol {
 public:
  virtual ~IProtocol() = default;
  // 0 once the request is queued, -1 when the link is not connected. Any thread.
  virtual int Send(const IRequMsg& request) = 0;
  virtual int OnRecvJson(CNETCOMBuffer* message) = 0;
  virtual int OnRecvXml(CNETCOMBuffer* message) = 0;
};

// The handlers by protocol name. Filled before the link starts and only read afterwards, so any
// thread may use it without a lock.
class ProtocolRegistry {
 public:
  // -1, leaving the first handler in place, when the name is taken.
  int Add(const std::string& name, std::unique_ptr<IProtocol> handler);
  // Null when there is none.
  IProtocol* Find(const std::string& name) const;

  // Sends through the "ust" handler and returns its result; -1 when there is none.
  int SendUstMsg(const IRequMsg& request) const;

 private:
  std::unordered_map<std::string, std::unique_ptr<IProtocol>> handlers_;
};

}  // namespace zolcloud
