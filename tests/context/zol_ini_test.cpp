/*
 * Checks the sectioned key and value store, first in memory and then on disk. Text and files are
 * parsed into the same sections, and a save writes them out with a closing [END] mark that tells a
 * complete file from one cut short. The backup tests build on that mark: it decides whether a save
 * may replace the backup and whether opening may restore from it.
 */
#include "context/zol_ini.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace zolcloud {
namespace {

using support::ReadFile;

constexpr char kComplete[] = "[NET]\nUdpPort=1\n[END]\nFLAG=1\n";
constexpr char kCutShort[] = "[NET]\nUdpPort=2\n[EN";

// The preset text survives a failed lookup, which must return -1, so a key stored with an empty
// value (result 0) stays distinct from an absent one.
std::string Get(const CZOLIni& store, const std::string& section, const std::string& key) {
  std::string value = "(missing)";
  const int result = store.GetValue(section, key, value);
  EXPECT_EQ(result, value == "(missing)" ? -1 : 0);
  return value;
}

TEST(ConfigStore, KeepsTheLastValueAndTellsEmptyFromMissing) {
  CZOLIni store;
  EXPECT_EQ(Get(store, "NET", "UdpPort"), "(missing)");
  store.SetValue("NET", "UdpPort", "1", false);
  EXPECT_EQ(store.SetValue("NET", "UdpPort", "2", false), 0);
  EXPECT_EQ(store.SetSection("NET", {{"UdpPort", "3"}, {"PublicIp", ""}}, false), 0);

  // SetSection added PublicIp but did not overwrite the UdpPort already there, so 2 holds and not
  // 3.
  EXPECT_EQ(Get(store, "NET", "UdpPort"), "2");
  EXPECT_EQ(Get(store, "NET", "PublicIp"), "");
  EXPECT_EQ(Get(store, "NET", "udpport"), "(missing)");
  store.Clear();
  EXPECT_EQ(Get(store, "NET", "UdpPort"), "(missing)");
}

TEST(ConfigStore, ReadsTheTextForm) {
  // Pairs ahead of the first header join that header's section, and are lost if no header follows.
  // Spaces are kept, a carriage return is dropped, and the first = splits the line, so k=a=b gives
  // a=b. A [ without its ] is part of a key.
  const struct {
    const char *text, *key, *value;
  } cases[] = {
      {"early=1\n[A]\nlate=2", "early", "1"}, {"[A]\n k = v \n", " k ", " v "},
      {"[A]\r\nk=a=b\r\n", "k", "a=b"},       {"[A]B=C\n", "B", "(missing)"},
      {"[A]\n\nnoise\n[k=v\n", "[k", "v"},    {"k=v\n", "k", "(missing)"},
  };
  for (const auto& c : cases) {
    CZOLIni store;
    EXPECT_EQ(store.LoadFromStream(c.text), 0);
    EXPECT_EQ(Get(store, "A", c.key), c.value) << c.text;
  }
}

TEST(ConfigStore, ATextMergesIntoEverySectionButAFileReplacesThem) {
  CZOLIni store;
  store.LoadFromStream("[A]\nold=1\nk=1\n[B]\nold=1\nk=1\n");
  store.LoadFromStream("[A]\nk=2\n[B]\nk=2\n");
  for (const char* section : {"A", "B"}) {
    EXPECT_EQ(Get(store, section, "old"), "1");
    EXPECT_EQ(Get(store, section, "k"), "2");
  }

  const support::TempDir dir;
  EXPECT_EQ(store.Load(dir.Path("absent.ini")), -1);
  EXPECT_EQ(store.Load(dir.Write("b.ini", "[B]\nk=3\n")), 0);
  // The file replaces just the sections it contains: A is untouched, while B loses the key that
  // the file lacks.
  EXPECT_EQ(Get(store, "A", "old"), "1");
  EXPECT_EQ(Get(store, "B", "old"), "(missing)");
  EXPECT_EQ(Get(store, "B", "k"), "3");
}

TEST(ConfigStore, SavesInOrderWithTheMarkAndBacksUpThePreviousFile) {
  const support::TempDir dir;
  CZOLIni store(dir.Write("main", kComplete), dir.Path("backup"));
  // The saved file differs from this text: MEM is left out, APP precedes OEM, and the mark is
  // written as FLAG=1 although 0 was loaded.
  store.LoadFromStream("[SYS]\nOEM=A0000\nAPP=1001\n[MEM]\nk=v\n[END]\nFLAG=0\n");
  EXPECT_EQ(store.SetValue("NET", "UdpPort", "7", true), 0);
  EXPECT_EQ(ReadFile(dir.Path("main")),
            "[NET]\nUdpPort=7\n[SYS]\nAPP=1001\nOEM=A0000\n[END]\nFLAG=1\n");
  EXPECT_EQ(ReadFile(dir.Path("backup")), kComplete);
}

TEST(ConfigStore, AnIncompleteFileNeverReplacesACompleteBackup) {
  const support::TempDir dir;
  // Copying the cut-short main over the backup would destroy the one copy that Open could recover
  // from.
  EXPECT_EQ(CZOLIni(dir.Write("main", kCutShort), dir.Write("backup", kComplete)).Save(), 0);
  EXPECT_EQ(ReadFile(dir.Path("backup")), kComplete);
}

TEST(ConfigStore, ReportsASaveThatCouldNotWrite) {
  const support::TempDir dir;
  EXPECT_EQ(CZOLIni().Save(), -1);
  EXPECT_EQ(CZOLIni(dir.Path("absent/main")).SetSection("A", {}, true), -1);
  // Here main itself could be written; failing to make the backup is enough to fail the save.
  EXPECT_EQ(CZOLIni(dir.Write("main", kComplete), dir.Path("absent/backup")).Save(), -1);
}

TEST(ConfigStore, RecoversOnlyAnIncompleteFileAndOnlyFromACompleteBackup) {
  const struct {
    const char *main, *backup, *port;
    bool recovered;
  } cases[] = {{kCutShort, kComplete, "1", true},
               {kCutShort, "[NET]\nUdpPort=3\n", "2", false},
               {kComplete, "[NET]\nUdpPort=3\n[END]\nFLAG=1\n", "1", false}};
  for (const auto& c : cases) {
    const support::TempDir dir;
    CZOLIni store(dir.Write("main", c.main), dir.Write("backup", c.backup));
    // This mark in memory must not count for the file: judged by it, the cut-short main would pass
    // as complete and never be recovered.
    store.LoadFromStream("[END]\nFLAG=1\n");  // as a file read earlier leaves it
    EXPECT_EQ(store.Open(), 0);
    EXPECT_EQ(Get(store, "NET", "UdpPort"), c.port);
    EXPECT_EQ(ReadFile(dir.Path("main")), c.recovered ? c.backup : c.main);
    // A recovery uses the backup up, so it exists afterwards exactly when there was none.
    EXPECT_NE(std::filesystem::exists(dir.Path("backup")), c.recovered);
  }
}

}  // namespace
}  // namespace zolcloud
