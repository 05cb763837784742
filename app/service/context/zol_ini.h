#pragma once

#include <map>
#include <string>

#include "context/config.h"
#include "toolkit/kymutex.h"

namespace zolcloud {

// The configuration store, with INI text as its file form: "[section]" lines and "key=value" lines,
// nothing trimmed. A saved file ends with the mark "[END]" "FLAG=1", by which one that was cut
// short is told from a complete one. The section "MEM" is never saved. Any thread.
class CZOLIni : public IZOLConfig {
 public:
  using Sections = std::map<std::string, Pairs>;

  // Without a path it cannot be saved; without a backup path it keeps no backup.
  explicit CZOLIni(std::string path = {}, std::string backup_path = {});

  int Load(const std::string& path) override;
  int LoadFromStream(const std::string& text) override;
  int SetSection(const std::string& section, const Pairs& pairs, bool save) override;
  int SetValue(const std::string& section, const std::string& key, const std::string& value,
               bool save) override;
  int RemoveValue(const std::string& section, const std::string& key, bool save) override;
  int GetValue(const std::string& section, const std::string& key,
               std::string& value) const override;
  int Save() override;
  void Clear() override;
  int Open() override;

 private:
  bool BackUp() const;
  void Recover();

  const std::string path_;
  const std::string backup_path_;
  mutable zolbase::CKYMutex mutex_;  // guards sections_ and the two files; a leaf
  Sections sections_;
};

}  // namespace zolcloud
