#include "standin/entrance_server.h"

#include <optional>
#include <sstream>
#include <string_view>

namespace standin {
namespace {

struct Query {
  std::string seq;
  std::string types;
};

std::optional<Query> ReadQuery(const support::HttpRequest& request) {
  // The envelope's fixed text. Between two pieces stands a value, which holds no '<'.
  constexpr std::string_view kPieces[] = {
      R"(<?xml version="1.0" encoding="UTF-8"?><envelope><header><flag>zolcloud</flag>)"
      "<command>query-hlrv2</command><seq>",
      "</seq></header><content><server-type>",
      "</server-type><oem>",
      "</oem><devid></devid><public-ip>",
      "</public-ip><client-id>",
      "</client-id><regionid>",
      "</regionid><version>4456</version></content></envelope>"};

  if (request.head.rfind("GET /mst/query HTTP/1.1\r\n", 0) != 0) return std::nullopt;
  std::string_view rest = request.body;
  std::vector<std::string> values;
  for (const std::string_view piece : kPieces) {
    const size_t start = rest.find('<');
    if (start == rest.npos || rest.substr(start, piece.size()) != piece) return std::nullopt;
    values.emplace_back(rest.substr(0, start));
    rest.remove_prefix(start + piece.size());
  }
  if (!values[0].empty() || !rest.empty()) return std::nullopt;
  return Query{values[1], values[2]};
}

std::string Element(const std::string& name, const std::string& text) {
  std::string xml = "<" + name + ">";
  for (const char c : text) xml += c == '&' ? "&amp;" : c == '<' ? "&lt;" : std::string(1, c);
  return xml + "</" + name + ">\n";
}

}  // namespace

EntranceServer::EntranceServer(const support::ServerOptions& options)
    : origin_((options.tls ? "https://" : "http://") + options.address + ":"),
      server_([this](support::Connection& connection) { Serve(connection); }, options) {}

void EntranceServer::SetServer(const std::string& type, const ServerRecord& record) {
  const std::lock_guard lock(mutex_);
  records_[type] = record;
}

void EntranceServer::RemoveServer(const std::string& type) {
  const std::lock_guard lock(mutex_);
  records_.erase(type);
}

void EntranceServer::OfferFile(const std::string& type, const std::string& body) {
  const std::lock_guard lock(mutex_);
  files_["/" + type] = body;
  records_[type] = {url() + "/" + type};
}

void EntranceServer::Intercept(Hook hook) {
  const std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<support::HttpRequest> EntranceServer::Requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> EntranceServer::Queries() const {
  std::vector<std::string> lists;
  for (const auto& request : Requests()) {
    if (const auto query = ReadQuery(request)) lists.push_back(query->types);
  }
  return lists;
}

void EntranceServer::Serve(support::Connection& connection) {
  while (const auto request = support::ReadHttpRequest(connection)) {
    const Hook hook = Record(*request);
    if (hook && hook(*request, connection)) return;
    connection.Write(Respond(*request));
  }
}

EntranceServer::Hook EntranceServer::Record(const support::HttpRequest& request) {
  const std::lock_guard lock(mutex_);
  requests_.push_back(request);
  return hook_;
}

std::string EntranceServer::Respond(const support::HttpRequest& request) const {
  const std::lock_guard lock(mutex_);
  if (const auto file = files_.find(request.target); file != files_.end()) {
    return support::HttpResponse(200, file->second);
  }
  if (const auto query = ReadQuery(request)) {
    return support::HttpResponse(200, Reply(query->seq, query->types));
  }
  return support::HttpResponse(request.target == "/mst/query" ? 400 : 404, "");
}

std::string EntranceServer::Reply(const std::string& seq, const std::string& types) const {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<envelope>\n<header>\n" +
                    Element("seq", seq) + Element("timestamp", std::to_string(kTimestamp)) +
                    Element("result", "0") + "</header>\n<content>\n" +
                    Element("client-regionid", "1");
  std::istringstream list(types);
  for (std::string type; std::getline(list, type, ',');) {
    const auto found = records_.find(type);
    if (found == records_.end()) continue;
    const ServerRecord& record = found->second;
    xml += "<server>\n" + Element("server-type", type) +
           Element("query-result", std::to_string(record.query_result)) + Element("regionid", "1") +
           Element("url", record.url) + Element("uri", record.uri) +
           Element("param", record.param) + "</server>\n";
  }
  return xml + "</content>\n</envelope>\n";
}

}  // namespace standin
