#pragma once

#include <map>
#include <memory>
#include <string>

namespace zolcloud {

// Text values addressed by section and key, both case-sensitive, with an optional file form.
// Results are 0 for success and -1 for failure. Any thread.
class IZOLConfig {
 public:
  using Pairs = std::map<std::string, std::string>;

  virtual ~IZOLConfig() = default;

  // Reads a file; each of its sections replaces the store's. Fails when it cannot be opened.
  virtual int Load(const std::string& path) = 0;
  // Merges a text into the store; the text's values win.
  virtual int LoadFromStream(const std::string& text) = 0;
  // Adds the pairs whose keys the section lacks. With `save` the result is that of Save.
  virtual int SetSection(const std::string& section, const Pairs& pairs, bool save) = 0;
  // Creates or replaces one value. With `save` the result is that of Save.
  virtual int SetValue(const std::string& section, const std::string& key, const std::string& value,
                       bool save) = 0;
  // Removes one value, so that its readers fall back to their defaults. Fails when it is missing.
  // With `save` the result is that of Save.
  virtual int RemoveValue(const std::string& section, const std::string& key, bool save) = 0;
  // Fails, leaving `value` as it was, when the section or the key is missing.
  virtual int GetValue(const std::string& section, const std::string& key,
                       std::string& value) const = 0;
  // Writes the store to its own file, after copying that file to the backup if it is complete.
  virtual int Save() = 0;
  virtual void Clear() = 0;
  // Reads the store's own file, and recovers from the backup when a save was cut short. Always 0.
  virtual int Open() = 0;
};

// Owns a store.
class IConfig {
 public:
  virtual ~IConfig() = default;
  virtual IZOLConfig& Store() = 0;
};

class CZOLConfig {
 public:
  class CZOLConfigImpl;
};

// Owns a store that has no file, so it lives in memory only.
class CZOLConfig::CZOLConfigImpl : public IConfig {
 public:
  CZOLConfigImpl();
  IZOLConfig& Store() override { return *store_; }

 private:
  const std::unique_ptr<IZOLConfig> store_;
};

}  // namespace zolcloud
