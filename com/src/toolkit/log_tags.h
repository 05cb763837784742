#pragma once

namespace zolcloud {

// The module tags for KYLogPrintf.
inline constexpr char kNetComTag[] = "NETCOM";
inline constexpr char kAppClientTag[] = "APPCLIENT";

}  // namespace zolcloud
