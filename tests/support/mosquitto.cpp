#include "support/mosquitto.h"

#include <sstream>
#include <stdexcept>

#include "support/wait.h"

namespace support {

Mosquitto::Mosquitto(BrokerOptions options) { Restart(std::move(options)); }

void Mosquitto::Restart(BrokerOptions options) {
  options_ = std::move(options);
  Restart();
}

void Mosquitto::Restart() {
  Stop();
  process_.emplace(std::vector<std::string>{"mosquitto", "-c", WriteConfiguration()});
  const auto ready = [this] { return Log().find(" running\n") != std::string::npos; };
  if (!WaitUntil([&] { return ready() || !process_->Running(); }) || !ready()) {
    throw std::runtime_error("mosquitto did not start:\n" + Log());
  }
}

std::string Mosquitto::WritePasswords() const {
  const std::string path = dir_.Write("passwords", "");
  for (const auto& [user, password] : options_.users) {
    ChildProcess tool({"mosquitto_passwd", "-b", path, user, password});
    if (tool.Wait() != 0) throw std::runtime_error("mosquitto_passwd failed:\n" + tool.Output());
  }
  return path;
}

std::string Mosquitto::WriteConfiguration() const {
  std::ostringstream text;
  // Started by root, the broker would change its user, and so lose both our private folder and the
  // signal that ends it with us. Started by anyone else, it ignores this line.
  text << "user root\nlog_dest stderr\nlog_type all\nset_tcp_nodelay true\n";
  if (options_.users.empty()) {
    text << "allow_anonymous true\n";
  } else {
    text << "allow_anonymous false\npassword_file " << WritePasswords() << "\n";
  }
  text << "listener " << port() << " 127.0.0.1\n";
  if (options_.tls) {
    text << "listener " << tls_port() << " 127.0.0.1\n"
         << "certfile " << options_.tls->cert << "\nkeyfile " << options_.tls->key << "\n";
    if (!options_.client_ca.empty()) {
      text << "cafile " << options_.client_ca << "\nrequire_certificate true\n";
    }
  }
  return dir_.Write("mosquitto.conf", text.str());
}

}  // namespace support
