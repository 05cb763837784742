#include "support/scripted_server.h"

#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

namespace support {
namespace {

std::shared_ptr<SSL_CTX> ServerContext(const ServerOptions& options) {
  if (!options.tls) return nullptr;
  std::shared_ptr<SSL_CTX> owner(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  SSL_CTX* context = owner.get();
  bool loaded = SSL_CTX_use_certificate_chain_file(context, options.tls->cert.c_str()) == 1 &&
                SSL_CTX_use_PrivateKey_file(context, options.tls->key.c_str(), SSL_FILETYPE_PEM);
  if (!options.client_ca.empty()) {
    loaded = loaded && SSL_CTX_load_verify_locations(context, options.client_ca.c_str(), nullptr);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  if (!loaded) throw std::runtime_error("cannot load the server's TLS files");
  return owner;
}

// Only on the server's threads: a SIGPIPE that the code under test raises must still end the test.
void BlockSigpipe() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace

ScriptedServer::ScriptedServer(Script script, const ServerOptions& options)
    : script_(std::move(script)),
      tls_(ServerContext(options)),
      socket_(options.address, options.port),
      claim_(options.address, socket_.port()) {
  if (listen(socket_.fd(), SOMAXCONN) != 0) throw std::runtime_error("cannot listen");
  acceptor_ = std::thread([this] { Accept(); });
}

void ScriptedServer::Accept() {
  BlockSigpipe();
  for (;;) {
    const int fd = accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && errno == EINVAL) return;  // stopped
    if (fd < 0) continue;
    ++accepted_;
    JoinFinished();
    Client& client = clients_.emplace_back();
    client.connection = std::make_unique<Connection>(fd);
    client.thread = std::thread([this, &client] { Serve(client); });
  }
}

// A thread that is not joined keeps its stack.
void ScriptedServer::JoinFinished() {
  const std::lock_guard lock(mutex_);
  clients_.remove_if([](Client& client) {
    if (!client.connection) client.thread.join();
    return !client.connection;
  });
}

void ScriptedServer::Serve(Client& client) {
  if (!tls_ || client.connection->AcceptTls(tls_.get())) script_(*client.connection);
  const std::lock_guard lock(mutex_);
  client.connection.reset();
}

void ScriptedServer::Stop() {
  if (!acceptor_.joinable()) return;
  shutdown(socket_.fd(), SHUT_RDWR);
  acceptor_.join();
  for (Client& client : clients_) {
    const std::lock_guard lock(mutex_);
    if (client.connection) client.connection->Shutdown();
  }
  for (Client& client : clients_) client.thread.join();
}

std::optional<HttpRequest> ReadHttpRequest(Connection& connection) {
  constexpr std::string_view kLength = "\r\nContent-Length: ";
  HttpRequest request;
  request.head = connection.ReadThrough("\r\n\r\n");
  if (request.head.empty()) return std::nullopt;
  const size_t target = request.head.find(' ') + 1;
  request.target = request.head.substr(target, request.head.find(' ', target) - target);
  if (const size_t line = request.head.find(kLength); line != std::string::npos) {
    request.body = connection.Read(std::stoul(request.head.substr(line + kLength.size())));
  }
  return request;
}

std::string HttpResponse(int status, std::string_view body, std::string_view extra_headers) {
  return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Other") +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra_headers) + "\r\n" + std::string(body);
}

}  // namespace support
