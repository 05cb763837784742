#pragma once

#include <cstdint>
#include <memory>

#include "standin/device.h"
#include "toolkit/bytes.h"

namespace standin {

// The device's end of one conversation, as numbered byte streams: KCP has the one stream 0 for all
// links, reliable UDP one for each. The device's thread only.
class DeviceTransport {
 public:
  class User {
   public:
    virtual void SendDatagram(zolcloud::ByteView datagram) = 0;
    // While this is false the client is held back.
    virtual bool CanReceive(uint32_t stream) const = 0;
    virtual void OnBytes(uint32_t stream, zolcloud::ByteView bytes) = 0;
    virtual void OnStreamClosed(uint32_t stream) = 0;

   protected:
    ~User() = default;
  };

  static std::unique_ptr<DeviceTransport> Create(const DeviceOptions& options, uint32_t conv,
                                                 User& user);
  virtual ~DeviceTransport() = default;

  // Takes a datagram with its head. True when it carries stream data.
  virtual bool Input(zolcloud::ByteView datagram) = 0;
  // Delivers what has arrived, runs the timers and sends what is due.
  virtual void Update() = 0;

  virtual bool CanSend(uint32_t stream) const = 0;
  virtual void Send(uint32_t stream, zolcloud::ByteView bytes) = 0;
  // Ends a link's own stream behind its last byte.
  virtual void Close(uint32_t stream) = 0;
  // Sends a message that the client can never receive. Where messages have no borders, nothing.
  virtual void SendEndlessMessage() {}
};

}  // namespace standin
