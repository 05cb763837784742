#include "signalling/mst_message.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "toolkit/kyxml.h"
#include "toolkit/text.h"

namespace zolcloud {
namespace {

using zolbase::CKYXmlNode;

// By their bit in a server mask.
constexpr std::string_view kServerTypes[] = {
    "userapp",    "userdev", "usernologin", "userdeli",  "alarmdev", "alarmapp", "p2pust",
    "p2pdev",     "p2papp",  "natcheck",    "upgrade",   "appinfo",  "awaken",   "oauth2",
    "csmsd",      "csmsu",   "opms",        "devshadow", "cspm",     "log",      "openapi",
    "pushserver", "sso",     "tlscer",      "tlsbks",    "tlsder"};

constexpr std::string_view kTypesWithCompanion[] = {"userapp", "usernologin", "alarmapp", "p2papp"};

std::string Companion(std::string_view type) { return "sec-" + std::string(type); }

std::string ServerTypeList(uint32_t srv_msk) {
  std::string list;
  for (size_t bit = 0; bit < std::size(kServerTypes); ++bit) {
    if (!(srv_msk >> bit & 1)) continue;
    const std::string_view type = kServerTypes[bit];
    if (!list.empty()) list += ',';
    list += type;
    if (std::count(std::begin(kTypesWithCompanion), std::end(kTypesWithCompanion), type)) {
      list += ',' + Companion(type);
    }
  }
  return list;
}

std::string Escaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string Signed(uint32_t value) { return std::to_string(static_cast<int32_t>(value)); }

// An element of a reply. An empty one has the empty text.
struct Element {
  const CKYXmlNode* node;
  std::string_view name;
  const char* text;

  int32_t Number() const { return zolbase::LeadingNumber<int32_t>(text).value_or(0); }
};

std::vector<Element> Children(const CKYXmlNode* parent) {
  const auto or_empty = [](const char* text) { return text ? text : ""; };
  std::vector<Element> children;
  zolbase::KYPosition position = nullptr;
  for (const CKYXmlNode* child = parent ? parent->GetFirstChild(position) : nullptr; child;
       child = parent->GetNextChild(position)) {
    children.push_back({child, or_empty(child->GetKey()), or_empty(child->GetValue())});
  }
  return children;
}

void ParseHeader(const Element& header, SrvResourceInfo& info) {
  for (const Element& field : Children(header.node)) {
    if (field.name == "result") break;
    if (field.name == "seq") info.seq_ = field.Number();
    if (field.name == "timestamp") info.timestamp_ = field.Number();
  }
}

SrvInfo ParseEntry(const Element& server) {
  SrvInfo entry;
  for (const Element& field : Children(server.node)) {
    if (field.name == "server-type") entry.server_type_ = field.text;
    if (field.name == "query-result") entry.query_result_ = field.Number();
    if (field.name == "regionid") entry.regionid_ = field.Number();
    if (field.name == "url") entry.url_ = field.text;
    if (field.name == "uri") entry.uri_ = field.text;
    if (field.name == "param") entry.param_ = field.text;
  }
  return entry;
}

void ParseServer(const Element& content, SrvResourceInfo& info) {
  for (const Element& field : Children(content.node)) {
    if (field.name == "client-regionid") info.client_regionid_ = field.Number();
    if (field.name == "re-maxtime") {
      info.re_max_time_ = std::max<int32_t>(field.Number(), kDefaultReMaxTime);
    }
    if (field.name == "ip-validity") info.ip_validity_ = static_cast<uint32_t>(field.Number());
    if (field.name == "server") info.srv_info_.push_back(ParseEntry(field));
  }
}

// A valid companion displaces its plain type, and one that the server does not offer goes itself.
void ChooseAmongCompanions(std::vector<SrvInfo>& servers) {
  const auto find = [&servers](std::string_view type) {
    return std::find_if(servers.begin(), servers.end(),
                        [type](const SrvInfo& server) { return server.server_type_ == type; });
  };
  for (const std::string_view type : kTypesWithCompanion) {
    const auto companion = find(Companion(type));
    if (companion == servers.end() || companion->query_result_ < 0) continue;
    const auto unused = companion->query_result_ == 0 ? companion : find(type);
    if (unused != servers.end()) servers.erase(unused);
  }
}

}  // namespace

std::string EncodeMstQuery(const MstQuery& query) {
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>)";
  xml += "<envelope><header><flag>zolcloud</flag><command>query-hlrv2</command>";
  xml += "<seq>" + Signed(query.msg_id) + "</seq></header><content>";
  xml += "<server-type>" + ServerTypeList(query.srv_msk) + "</server-type>";
  xml += "<oem>" + Escaped(query.oem) + "</oem><devid></devid>";
  xml += "<public-ip>" + Escaped(query.public_ip) + "</public-ip>";
  xml += "<client-id>" + Escaped(query.client_id) + "</client-id>";
  xml += "<regionid>" + Signed(query.region) + "</regionid>";
  return xml + "<version>4456</version></content></envelope>";
}

SrvResourceInfo DecodeMstReply(std::string_view body) {
  const std::string text(body);
  const std::unique_ptr<CKYXmlNode> envelope(
      CKYXmlNode::ParseXml(text.c_str(), static_cast<uint32_t>(text.size())));

  SrvResourceInfo info;
  info.re_max_time_ = kReMinTime;  // unless the reply names one
  for (const Element& section : Children(envelope.get())) {
    if (section.name == "header") ParseHeader(section, info);
    if (section.name == "content") ParseServer(section, info);
  }
  ChooseAmongCompanions(info.srv_info_);
  return info;
}

}  // namespace zolcloud
