#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "support/certificates.h"
#include "support/connection.h"
#include "support/reserved_port.h"

namespace support {

struct ServerOptions {
  std::optional<Identity> tls = std::nullopt;  // speaks TLS as this identity
  std::string client_ca = {};                  // demands a client certificate of this authority
  std::string address = "127.0.0.1";
  uint16_t port = 0;  // 0 lets the system choose
};

// A TCP or TLS server that runs a script for each connection, on a thread of its own, and closes
// the connection when the script returns. A failed TLS handshake never reaches the script.
class ScriptedServer {
 public:
  using Script = std::function<void(Connection&)>;

  explicit ScriptedServer(Script script, const ServerOptions& options = {});
  ~ScriptedServer() { Stop(); }

  uint16_t port() const { return socket_.port(); }
  // TCP connections so far, whatever became of them.
  int accepted() const { return accepted_; }
  // Refuses further connects, ends the open connections and waits for their scripts.
  void Stop();

 private:
  struct Client {
    std::unique_ptr<Connection> connection;  // null once its script has returned
    std::thread thread;
  };

  void Accept();
  void JoinFinished();
  void Serve(Client& client);

  const Script script_;
  const std::shared_ptr<SSL_CTX> tls_;
  const ReservedPort socket_;
  // Keeps the port from other tests after Stop has released the listening socket's claim.
  const ReservedPort claim_;
  std::atomic<int> accepted_{0};
  std::mutex mutex_;  // guards each client's connection pointer
  std::list<Client> clients_;
  std::thread acceptor_;
};

struct HttpRequest {
  std::string head;  // as received, with the empty line that ends it
  std::string target;
  std::string body;
};

// The next request, its body taken by Content-Length. Empty at the end of the stream.
std::optional<HttpRequest> ReadHttpRequest(Connection& connection);
// A whole response with a Content-Length. Each of the extra header lines ends in CR LF.
std::string HttpResponse(int status, std::string_view body, std::string_view extra_headers = {});

}  // namespace support
