#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "netcom/buffer.h"

namespace zolcloud {

// The way of one local client's bytes to a device. One thread at a time. No operation blocks or
// calls back. Results are 0 or -1.
class IDevConnect : public boost::enable_shared_from_this<IDevConnect> {
 public:
  virtual ~IDevConnect() = default;

  virtual int Connect() = 0;
  // Sends a copy.
  virtual int Send(const void* /*data*/, int /*length*/) { return -1; }
  // Sends the buffer itself, which has room for a head in front: see MakeLinkDataBuffer.
  virtual int SendBuffer(BufferPtr /*buffer*/) { return -1; }
  // What has been sent is still delivered.
  virtual int Close() = 0;

  // False while the backlog is full. The report of that comes from a thread that a slow receiver
  // can hold up for seconds, so a sender that could outrun it asks after each send. If the answer
  // is false it pauses and then asks again, since "available" may have been reported in between.
  // If it is still false, that report is sure to follow.
  virtual bool CanSend() const { return true; }
};

using IDevConnectPtr = boost::shared_ptr<IDevConnect>;

}  // namespace zolcloud
