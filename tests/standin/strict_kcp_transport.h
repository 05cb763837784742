#pragma once

#include <cstdint>
#include <memory>

#include "standin/device_transport.h"

namespace standin {

// A device's KCP as the published protocol has it, with its published defaults: send window 32,
// receive window 128, mtu 1400. The stand-in's own kcp_send_window and kcp_mtu stand for no
// parameters at all; any other values are taken as a device takes those of its cloud. It borrows
// none of the library's cores. The device's thread only.
std::unique_ptr<DeviceTransport> MakeStrictKcpTransport(const DeviceOptions& options, uint32_t conv,
                                                        DeviceTransport::User& user);

}  // namespace standin
