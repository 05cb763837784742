#include "context/config.h"

#include "context/zol_ini.h"

namespace zolcloud {

CZOLConfig::CZOLConfigImpl::CZOLConfigImpl() : store_(std::make_unique<CZOLIni>()) {}

}  // namespace zolcloud
