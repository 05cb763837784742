#include "standin/signalling_server.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/mqtt_client.h"
#include "support/wait.h"

namespace standin {
namespace {

constexpr std::string_view kRequestTopic = "app/ust/json/";  // followed by the client id
constexpr std::chrono::milliseconds kAttachPause{2};
constexpr char kSuccess[] = R"("result":{"code":"0"})";

// Requests are compact JSON, so a member is found by its literal text. This is the text from the
// member's value on; empty when there is no such member.
std::string_view ValueOf(std::string_view json, const std::string& key) {
  const std::string label = '"' + key + "\":";
  const size_t at = json.find(label);
  return at == json.npos ? std::string_view() : json.substr(at + label.size());
}

// Takes the string that `json` begins with off it.
std::string TakeString(std::string_view& json) {
  std::string text;
  size_t i = 1;
  for (; i < json.size() && json[i] != '"'; ++i) {
    // A text that ends inside an escape must fail a test, not end the process on this thread.
    if (json[i] == '\\' && i + 1 < json.size()) ++i;
    text += json[i];
  }
  json.remove_prefix(std::min(i + 1, json.size()));
  return text;
}

std::string StringOf(std::string_view json, const std::string& key) {
  std::string_view value = ValueOf(json, key);
  return TakeString(value);
}

std::vector<std::string> StringsOf(std::string_view json, const std::string& key) {
  std::vector<std::string> texts;
  std::string_view rest = ValueOf(json, key);
  while (rest.substr(0, 2) == "[\"" || rest.substr(0, 2) == ",\"") {
    rest.remove_prefix(1);
    texts.push_back(TakeString(rest));
  }
  return texts;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

// A further member, with the comma before it; nothing for an empty text or for 0.
std::string RawMember(const std::string& key, const std::string& json) {
  return json.empty() ? "" : ",\"" + key + "\":" + json;
}
std::string Member(const std::string& key, const std::string& text) {
  return RawMember(key, text.empty() ? "" : Quoted(text));
}
std::string Member(const std::string& key, int32_t number) {
  return RawMember(key, number == 0 ? "" : std::to_string(number));
}
std::string Member(const std::string& key, const std::vector<std::string>& texts) {
  std::string list;
  for (const std::string& text : texts) list += (list.empty() ? "[" : ",") + Quoted(text);
  return RawMember(key, list.empty() ? "" : list + "]");
}

std::string AnswerContent(const P2PConnectRequest& request, const P2PConnectAnswer& answer) {
  std::string json = R"({"result":{"code":)" + Quoted(answer.code) + "}";
  json += Member("devid", request.devid) + Member("session-flag", request.session_flag);
  json += Member("resp-session-id", answer.resp_session_id);
  json += Member("loc-ip", answer.loc_ip) + Member("loc-udpport", answer.loc_udpport);
  json += Member("pub-ip", answer.pub_ip) + Member("pub-udpport", answer.pub_udpport);
  json += Member("utd-pub-ip", answer.utd_pub_ip);
  json += Member("utd-pub-udpport", answer.utd_pub_udpport);
  json += RawMember("kcpParam", answer.kcp_param);
  if (answer.tls_dev_port != 0) {
    json += R"(,"appTrans":{"tlsDevPort":)" + std::to_string(answer.tls_dev_port) + "}";
  }
  if (!answer.more_members.empty()) json += "," + answer.more_members;
  return json + "}";
}

}  // namespace

class SignallingServer::Impl {
 public:
  Impl(uint16_t port, std::string user, std::string password)
      : port_(port), user_(std::move(user)), password_(std::move(password)) {}

  ~Impl() {
    stopping_ = true;
    if (const auto client = this->client()) client->Shutdown();
    if (thread_.joinable()) thread_.join();
  }

  void Start() { thread_ = std::thread(&Impl::Run, this); }

  // Null while it is not subscribed.
  std::shared_ptr<support::MqttClient> client() const { return std::atomic_load(&client_); }

  void SetHook(const std::string& command, Hook hook) {
    const std::lock_guard lock(mutex_);
    hooks_[command] = std::move(hook);
  }

  std::vector<SignallingRequest> Requests(const std::string& command) {
    const std::lock_guard lock(mutex_);
    return requests_[command];
  }

  void Publish(const std::string& topic, const std::string& payload) const {
    if (const auto client = this->client()) client->Publish(topic, payload);
  }

  void Push(const std::string& client_id, const std::string& command,
            const std::string& content) const {
    Publish(client_id + "/ust/json", R"({"header":{"flag":"zolcloud","version":"v1.1")" +
                                         Member("command", command) + "}" +
                                         RawMember("content", content) + "}");
  }

 private:
  void Run() {
    // A broker drops a client when another connects under the same id.
    const std::string id = "ust" + std::to_string(reinterpret_cast<uintptr_t>(this));
    for (; !stopping_; std::this_thread::sleep_for(kAttachPause)) {
      const std::shared_ptr<support::MqttClient> client =
          support::MqttClient::Connect(port_, id, user_, password_);
      if (!client || !client->Subscribe(std::string(kRequestTopic) + "#")) continue;
      std::atomic_store(&client_, client);
      while (!stopping_ && !client->ended()) {
        if (const auto message = client->Receive()) Serve(*message);
      }
      std::atomic_store(&client_, {});
    }
  }

  void Serve(const support::MqttClient::Message& message) {
    const SignallingRequest request{
        message.topic, message.payload, StringOf(message.payload, "command"),
        message.topic.substr(std::min(kRequestTopic.size(), message.topic.size()))};
    const Hook hook = Record(request);
    if (const auto content = hook ? hook(request) : std::nullopt) {
      Push(request.client_id, request.command, *content);
    }
  }

  Hook Record(const SignallingRequest& request) {
    const std::lock_guard lock(mutex_);
    requests_[request.command].push_back(request);
    return hooks_[request.command];
  }

  const uint16_t port_;
  const std::string user_;
  const std::string password_;
  std::atomic<bool> stopping_{false};
  std::shared_ptr<support::MqttClient> client_;  // loaded and stored atomically

  std::mutex mutex_;  // guards the two maps, which are by command
  std::map<std::string, Hook> hooks_;
  std::map<std::string, std::vector<SignallingRequest>> requests_;

  std::thread thread_;
};

SignallingServer::SignallingServer(uint16_t broker_port, const std::string& user,
                                   const std::string& password)
    : impl_(std::make_unique<Impl>(broker_port, user, password)) {
  SetHeartbeatInterval(30000);
  for (const char* command : {"heartbeat", "update-netinfo"}) {
    On(command, [](const SignallingRequest&) { return std::string(); });
  }
  impl_->Start();
  if (!support::WaitUntil([this] { return attached(); })) {
    throw std::runtime_error("the signalling server cannot attach to the broker");
  }
}

SignallingServer::~SignallingServer() = default;

bool SignallingServer::attached() const { return impl_->client() != nullptr; }

void SignallingServer::SetHeartbeatInterval(int millis) {
  On("register", [millis](const SignallingRequest&) {
    return "{" + std::string(kSuccess) + R"(,"expire":"3600","heartbeat":{"interval":)" +
           std::to_string(millis) + "}}";
  });
}

void SignallingServer::OnP2PConnect(P2PConnectHook hook) {
  On("p2pconnect", [hook](const SignallingRequest& raw) -> std::optional<std::string> {
    const P2PConnectRequest request{
        raw.client_id, StringOf(raw.text, "devid"), StringOf(raw.text, "session-flag"),
        std::atoi(std::string(ValueOf(raw.text, "requ-session-id")).c_str()), raw.text};
    const auto answer = hook ? hook(request) : std::nullopt;
    if (!answer) return std::nullopt;
    return AnswerContent(request, *answer);
  });
}

void SignallingServer::OnSubDeviceState(SubDeviceStateHook hook) {
  On("sub-device-state", [hook](const SignallingRequest& request) {
    return hook ? hook(StringsOf(request.text, "devid")) : std::nullopt;
  });
}

void SignallingServer::On(const std::string& command, Hook hook) {
  impl_->SetHook(command, std::move(hook));
}

void SignallingServer::Push(const std::string& client_id, const std::string& command,
                            const std::string& content) {
  impl_->Push(client_id, command, content);
}

void SignallingServer::PushDeviceState(const std::string& client_id, const std::string& devid,
                                       const std::string& state_r, const std::string& state_s,
                                       const std::string& usrkey) {
  Push(client_id, "device-state",
       "{" + std::string(kSuccess) + Member("devid", devid) + Member("state-r", state_r) +
           Member("state-s", state_s) + Member("usrkey", usrkey) + "}");
}

void SignallingServer::Answer(const P2PConnectRequest& request, const P2PConnectAnswer& answer) {
  Push(request.client_id, "p2pconnect", AnswerContent(request, answer));
}

void SignallingServer::Publish(const std::string& topic, const std::string& payload) {
  impl_->Publish(topic, payload);
}

std::vector<SignallingRequest> SignallingServer::Requests(const std::string& command) const {
  return impl_->Requests(command);
}

bool SignallingServer::WaitFor(const std::string& command, size_t count) const {
  return support::WaitUntil([&] { return Requests(command).size() >= count; });
}

}  // namespace standin
