#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <cstdint>

namespace zolcloud {

// A mapped port, as its clients see it.
class IPortMap : public boost::enable_shared_from_this<IPortMap> {
 public:
  virtual ~IPortMap() = default;

  // Any thread.
  virtual void PostDelClient(uint32_t /*client_id*/) {}
  // On the base loop.
  virtual void DelClient(uint32_t /*client_id*/) {}
  virtual void DelAllClient() {}
};

}  // namespace zolcloud
