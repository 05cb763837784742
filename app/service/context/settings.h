#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "netcom/tls_settings.h"

namespace zolcloud {

// The address of one value in the context's configuration store.
struct Setting {
  const char* section;
  const char* key;
};

// Every setting that the library reads or writes. Defaults belong to the readers.
namespace setting {

inline constexpr Setting kServerUrl{"NET", "ServerUrl"};
inline constexpr Setting kUdpPort{"NET", "UdpPort"};
inline constexpr Setting kNatCheckUrl{"NET", "NatCheckUrl"};
inline constexpr Setting kUstUrl{"NET", "UstUrl"};
inline constexpr Setting kSrvType{"NET", "SrvType"};
inline constexpr Setting kUstTopic{"NET", "UstTopic"};
inline constexpr Setting kRandKey{"NET", "RandKey"};
inline constexpr Setting kPublicIp{"NET", "PublicIp"};
inline constexpr Setting kDevId{"NET", "DevId"};
inline constexpr Setting kRandTimes{"NET", "RandTimes"};

inline constexpr Setting kClientId{"SYS", "ClientId"};
inline constexpr Setting kOem{"SYS", "OEM"};
inline constexpr Setting kApp{"SYS", "APP"};
inline constexpr Setting kAppType{"SYS", "APPType"};
inline constexpr Setting kUserData{"SYS", "UserData"};
inline constexpr Setting kMqttPassword{"SYS", "MqttPassword"};
inline constexpr Setting kCaPathName{"SYS", "CaPathName"};
inline constexpr Setting kCertPathName{"SYS", "CertPathName"};
inline constexpr Setting kKeyPathName{"SYS", "KeyPathName"};
inline constexpr Setting kBksPathName{"SYS", "BksPathName"};
inline constexpr Setting kDerPathName{"SYS", "DerPathName"};
inline constexpr Setting kPubKeyPathName{"SYS", "PubKeyPathName"};
inline constexpr Setting kCertsMode{"SYS", "CertsMode"};
inline constexpr Setting kCredentialKeyPathName{"SYS", "CredentialKeyPathName"};

}  // namespace setting

inline constexpr char kDefaultOem[] = "A0000";

// The value, or the fallback when the key is missing. A stored empty value is returned as it is.
// The host may change a setting at any time, so read it when it is needed. Any thread.
std::string ReadSetting(Setting setting, std::string_view fallback = {});
// The same for a number: the value's leading decimal number, 0 when it has none. A number that does
// not fit reads as the nearest bound (see zolbase::LeadingNumber).
int ReadNumberSetting(Setting setting, int fallback = 0);
// Stores a value, in memory only. It is no answer of the entrance server's, even where one stood
// (see DiscoveredSettings).
void WriteSetting(Setting setting, const std::string& value);

// The host's TLS files. One that it has not named has its usual name in the given folder.
TlsFiles ReadTlsFiles(const std::string& default_folder = "certs");
// The host's TLS mode: a client that verifies, unless the host has set 1.
uint32_t ReadTlsMode();

}  // namespace zolcloud
