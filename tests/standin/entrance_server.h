#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/scripted_server.h"

namespace standin {

// One entry of the entrance server's replies.
struct ServerRecord {
  std::string url;
  std::string param = {};
  std::string uri = {};
  int query_result = 1;
};

// The entrance server, which is the download server too, over HTTP or HTTPS as the options say.
// It answers a query with its records of the types asked for, in that order, and with 400 when the
// envelope is not right to the letter. Connections stay open. Any thread may call.
class EntranceServer {
 public:
  static constexpr int kTimestamp = 1700000000;  // in every reply

  // Sees each request first, on its connection's thread. True: it has dealt with the request, and
  // the connection is closed.
  using Hook = std::function<bool(const support::HttpRequest&, support::Connection&)>;

  explicit EntranceServer(const support::ServerOptions& options = {});

  uint16_t port() const { return server_.port(); }
  std::string url() const { return origin_ + std::to_string(port()); }
  int accepted() const { return server_.accepted(); }
  // From now on connects are refused.
  void Stop() { server_.Stop(); }

  // Such as "p2papp", "sec-p2papp", "natcheck" or "tlscer".
  void SetServer(const std::string& type, const ServerRecord& record);
  void RemoveServer(const std::string& type);
  // Serves the body at "/<type>", and names that URL in the type's record. See SigningKey.
  void OfferFile(const std::string& type, const std::string& body);
  void Intercept(Hook hook);

  // Every request so far, oldest first. Each is recorded before it is answered.
  std::vector<support::HttpRequest> Requests() const;
  // The list of server types in each query so far, such as "p2papp,sec-p2papp,natcheck".
  std::vector<std::string> Queries() const;

 private:
  void Serve(support::Connection& connection);
  Hook Record(const support::HttpRequest& request);
  std::string Respond(const support::HttpRequest& request) const;
  std::string Reply(const std::string& seq, const std::string& types) const;

  const std::string origin_;  // the URL up to the port

  mutable std::mutex mutex_;  // guards the next four
  std::map<std::string, ServerRecord> records_;
  std::map<std::string, std::string> files_;  // by path
  Hook hook_;
  std::vector<support::HttpRequest> requests_;

  support::ScriptedServer server_;
};

}  // namespace standin
