#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zolcloud {

// The 63 letters and digits that name a session to the server, the relay and the device: random
// letters with the device id from its fifth character on strewn among them in order, then our
// public address, our public port and the counter. It is all that authenticates a path, so it is
// never logged. Nothing when the id has fewer than four characters, or more than there is room for.
std::optional<std::string> BuildSessionFlag(std::string_view device_id,
                                            const std::string& public_ip, uint16_t public_port,
                                            uint32_t counter);

}  // namespace zolcloud
