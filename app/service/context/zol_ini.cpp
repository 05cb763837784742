#include "context/zol_ini.h"

#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/console.h"
#include "platform/file.h"

namespace zolcloud {
namespace {

using zolbase::CKYGuard;
using Pairs = IZOLConfig::Pairs;
using Sections = CZOLIni::Sections;

constexpr char kMemorySection[] = "MEM";
constexpr char kEndSection[] = "END";
constexpr char kEndMark[] = "[END]\nFLAG=1\n";

// What a section that is read does to one of the same name.
enum class Merge { kReplace, kKeepOld, kOverwrite };

void Commit(Pairs read, Merge merge, Pairs& section) {
  // map::merge moves only the keys that its target lacks.
  if (merge == Merge::kKeepOld) {
    section.merge(read);
    return;
  }
  if (merge == Merge::kOverwrite) read.merge(section);
  section = std::move(read);
}

void ReadText(const std::string& text, Merge merge, Sections& sections) {
  std::optional<std::string> section;
  Pairs pairs;  // those before the first header join the first section
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (const size_t cr = line.find('\r'); cr != std::string::npos) line.erase(cr, 1);
    const size_t bracket = line.find(']');
    if (bracket != std::string::npos && line.front() == '[') {
      if (section) Commit(std::exchange(pairs, {}), merge, sections[*section]);
      section = line.substr(1, bracket - 1);
    } else if (const size_t equals = line.find('='); equals != std::string::npos) {
      pairs[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  if (section) Commit(std::move(pairs), merge, sections[*section]);
}

int ReadFile(const std::string& path, Merge merge, Sections& sections) {
  std::error_code error;
  const auto text = platform::ReadWholeFile(path, &error);
  if (!text) {
    platform::WriteStandardOutput("open inifile ==> " + path + " error!\n");
    platform::WriteStandardError("Error:" + error.message() + "\n");
    return -1;
  }
  ReadText(*text, merge, sections);
  return 0;
}

std::string WriteText(const Sections& sections) {
  std::string text;
  for (const auto& [name, pairs] : sections) {
    if (name == kMemorySection || name == kEndSection) continue;
    text += "[" + name + "]\n";
    for (const auto& [key, value] : pairs) text += key + "=" + value + "\n";
  }
  return text + kEndMark;
}

bool IsComplete(const std::optional<std::string>& text) {
  Sections sections;
  if (text) ReadText(*text, Merge::kReplace, sections);
  return sections[kEndSection]["FLAG"] == "1";
}

}  // namespace

CZOLIni::CZOLIni(std::string path, std::string backup_path)
    : path_(std::move(path)), backup_path_(std::move(backup_path)) {}

int CZOLIni::Load(const std::string& path) {
  CKYGuard guard(mutex_);
  return ReadFile(path, Merge::kReplace, sections_);
}

int CZOLIni::LoadFromStream(const std::string& text) {
  CKYGuard guard(mutex_);
  ReadText(text, Merge::kOverwrite, sections_);
  return 0;
}

int CZOLIni::SetSection(const std::string& section, const Pairs& pairs, bool save) {
  CKYGuard guard(mutex_);
  Commit(pairs, Merge::kKeepOld, sections_[section]);
  return save ? Save() : 0;
}

int CZOLIni::SetValue(const std::string& section, const std::string& key, const std::string& value,
                      bool save) {
  CKYGuard guard(mutex_);
  sections_[section][key] = value;
  return save ? Save() : 0;
}

int CZOLIni::RemoveValue(const std::string& section, const std::string& key, bool save) {
  CKYGuard guard(mutex_);
  const auto pairs = sections_.find(section);
  if (pairs == sections_.end() || pairs->second.erase(key) == 0) return -1;
  return save ? Save() : 0;
}

int CZOLIni::GetValue(const std::string& section, const std::string& key,
                      std::string& value) const {
  CKYGuard guard(mutex_);
  const auto pairs = sections_.find(section);
  if (pairs == sections_.end()) return -1;
  const auto pair = pairs->second.find(key);
  if (pair == pairs->second.end()) return -1;
  value = pair->second;
  return 0;
}

int CZOLIni::Save() {
  CKYGuard guard(mutex_);
  if (path_.empty()) return -1;
  const bool backed_up = BackUp();
  const bool written = platform::ReplaceFileDurably(path_, WriteText(sections_));
  return backed_up && written ? 0 : -1;
}

void CZOLIni::Clear() {
  CKYGuard guard(mutex_);
  sections_.clear();
}

int CZOLIni::Open() {
  CKYGuard guard(mutex_);
  ReadFile(path_, Merge::kKeepOld, sections_);
  Recover();
  return 0;
}

// False when a backup was due and could not be written.
bool CZOLIni::BackUp() const {
  if (backup_path_.empty()) return true;
  const auto current = platform::ReadWholeFile(path_);
  if (!current) return true;
  if (!IsComplete(current) && IsComplete(platform::ReadWholeFile(backup_path_))) return true;
  return platform::ReplaceFileDurably(backup_path_, *current);
}

void CZOLIni::Recover() {
  platform::WriteStandardOutput("load inifile ==> " + path_ + "! and backup file ==> " +
                                backup_path_ + " !\n");
  Load(path_);
  // The file is asked, since the store may still hold the mark of one that it read earlier.
  if (backup_path_.empty() || IsComplete(platform::ReadWholeFile(path_))) return;
  const auto backup = platform::ReadWholeFile(backup_path_);
  if (!backup) return;

  platform::WriteStandardOutput("check inifile [END][FLAG] is not 1 .\n");
  if (!IsComplete(backup)) return;
  platform::WriteStandardOutput("check backinifile [END][FLAG] is 1 , start recover.\n");
  if (platform::ReplaceFileDurably(path_, *backup)) {
    std::error_code ignored;
    std::filesystem::remove(backup_path_, ignored);
  }
  ReadText(*backup, Merge::kReplace, sections_);
}

}  // namespace zolcloud
