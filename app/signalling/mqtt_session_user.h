#pragma once

#include <functional>
#include <string>
#include <utility>

namespace zolcloud {

// A protocol's client as the connection manager sees it. Name, topic and send function are set
// before the link starts.
class IMqttSession {
 public:
  using SendFunc = std::function<int(IMqttSession& session, const std::string& text)>;

  virtual ~IMqttSession() = default;

  // The link came up or went down. On the base loop.
  virtual int OnConnect() { return -1; }
  virtual int OnDisConnect() { return -1; }

  virtual void SetSendFunc(SendFunc send) { send_ = std::move(send); }
  // Publishes the text on this session's topic. Needs the send function. Any thread.
  virtual int SendMsg(const std::string& text) { return send_(*this, text); }

  virtual void SetSessionName(const std::string& name) { name_ = name; }
  virtual const std::string& GetSessionName() const { return name_; }
  virtual void SetTopic(const std::string& topic) { topic_ = topic; }
  virtual const std::string& GetTopic() const { return topic_; }

 private:
  SendFunc send_;
  std::string name_;
  std::string topic_;
};

}  // namespace zolcloud
