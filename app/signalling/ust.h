#pragma once

#include <boost/shared_ptr.hpp>

#include "signalling/protocol.h"
#include "signalling/resp_msg.h"

namespace zolcloud {

class EventLoop;

// The signalling client as the "ust" handler sees it.
class INetWork {
 public:
  virtual ~INetWork() = default;
  // On the sender's thread.
  virtual int SendMsg(const IRequMsg& request);
  // On the base loop, for every message, whatever its parse produced.
  virtual int OnParse(RespMsgPacket& packet);
};

// The handler of the "ust" protocol: passes requests to its listener, and parses received JSON for
// it on the loop. XML is not spoken.
class Ust : public IProtocol {
 public:
  Ust(boost::shared_ptr<INetWork> listener, EventLoop& loop);

  int Send(const IRequMsg& request) override;
  int OnRecvJson(CNETCOMBuffer* message) override;
  int OnRecvXml(CNETCOMBuffer*) override { return -1; }

 private:
  static void OnParseJson(INetWork& listener, CNETCOMBuffer& message);

  const boost::shared_ptr<INetWork> listener_;
  EventLoop& loop_;
};

// Enters a Ust on the context's base loop. -1 when the registry has one already.
int RegisterUstProtocol(ProtocolRegistry& registry, boost::shared_ptr<INetWork> client);

}  // namespace zolcloud
