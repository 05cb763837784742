#include "signalling/protocol.h"

#include <utility>

namespace zolcloud {

int ProtocolRegistry::Add(const std::string& name, std::unique_ptr<IProtocol> handler) {
  return handlers_.try_emplace(name, std::move(handler)).second ? 0 : -1;
}

IProtocol* ProtocolRegistry::Find(const std::string& name) const {
  const auto found = handlers_.find(name);
  return found == handlers_.end() ? nullptr : found->second.get();
}

int ProtocolRegistry::SendUstMsg(const IRequMsg& request) const {
  IProtocol* handler = Find(kUstProtocol);
  return handler ? handler->Send(request) : -1;
}

}  // namespace zolcloud
