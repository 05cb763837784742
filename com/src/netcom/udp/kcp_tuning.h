#pragma once

#include "udp/kcp_param.h"
#include "udp/transport_conn.h"

namespace zolcloud {

// Applies a device's parameters, or the defaults for null, to a connection that is not yet in use,
// and logs them. A value that could carry nothing or exhaust memory gives way to its default.
void ApplyKcpParam(const KcpParam* given, kcp::IKcpConn& conn);

}  // namespace zolcloud
