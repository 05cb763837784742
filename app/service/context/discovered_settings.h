#pragma once

#include <map>
#include <string>
#include <utility>

#include "context/config.h"
#include "context/settings.h"
#include "toolkit/kymutex.h"

namespace zolcloud {

// What a query to the entrance server carries, and so what its answer depends on.
struct EntranceQuery {
  std::string server_url;  // where it goes, as the host wrote it
  std::string client_id;
  std::string oem;
  std::string public_ip;

  // A query to that server as it would be made now: the settings as the envelope reads them.
  static EntranceQuery To(std::string server_url);

  bool operator==(const EntranceQuery& other) const;
  bool operator!=(const EntranceQuery& other) const { return !(*this == other); }
};

// The settings, with a record of those that the entrance server's answers filled in, such as the
// signalling server, each kept with the query that it answers. An answer holds only for that
// query: another server, or another client id, OEM or public address, may have another answer. A
// value that the host stores itself is the host's, whatever the queries, until an answer is stored
// over it.
//
// One for the process, in the context, so that the record lasts exactly as the settings do. Any
// thread.
class DiscoveredSettings {
 public:
  explicit DiscoveredSettings(IZOLConfig& store) : store_(store) {}

  // A value that is no answer: the host's, or one that we keep ourselves. WriteSetting comes here.
  void Write(Setting setting, const std::string& value);
  // A value from the answer to `query`.
  void WriteAnswer(Setting setting, const std::string& value, const EntranceQuery& query);
  // Removes each value that an answer to another query stored, while it is still as stored.
  void ForgetAnswersToOthersThan(const EntranceQuery& query);

 private:
  using Key = std::pair<std::string, std::string>;  // section and key
  struct Answer {
    std::string value;
    EntranceQuery query;
  };

  IZOLConfig& store_;
  // Guards answers_, and keeps each write to the store in step with it; taken before the store's.
  zolbase::CKYMutex mutex_;
  std::map<Key, Answer> answers_;
};

}  // namespace zolcloud
