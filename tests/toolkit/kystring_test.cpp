#include "toolkit/kystring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zolbase {
namespace {

using namespace std::string_literals;

TEST(KYString, GrowsInItsStepsOrExactly) {
  CKYString stepped;
  EXPECT_EQ(stepped.GetBuffer(), nullptr);
  const struct { uint32_t added, capacity; } steps[] = {{10, 32}, {21, 32}, {1, 64}, {64, 128}};
  for (const auto& [added, capacity] : steps) {
    EXPECT_EQ(stepped.AppendChar('x', added), static_cast<int32_t>(added));
    EXPECT_EQ(stepped.Size(), capacity);
    EXPECT_EQ(std::strlen(stepped.GetBuffer()), stepped.Length());
  }
  EXPECT_EQ(CKYString(stepped).Size(), 97u);
  EXPECT_EQ(stepped = "abc", 3);
  EXPECT_EQ(stepped.Size(), 32u);

  CKYString exact("abc");
  EXPECT_EQ(exact.Size(), 4u);
  EXPECT_EQ(exact += "d", 1);
  EXPECT_EQ(exact.Size(), 5u);
}

TEST(KYString, WhatHasNoRoomChangesNothing) {
  const std::string twenty(20, 'x');
  CKYString bounded(16, 0);
  bounded << "keep";
  EXPECT_EQ(bounded.AppendSTR(twenty.c_str()), -1);
  EXPECT_EQ(bounded.Append("%20d", 1), -1);
  EXPECT_EQ(bounded.AppendChar('x', 12), -6);
  EXPECT_EQ(bounded = twenty.c_str(), -1);
  EXPECT_EQ(bounded.Replace("e", twenty.c_str()).View(), "keep");
  EXPECT_EQ(bounded.AppendChar('x', 11), 11);

  CKYString unbounded("keep");
  for (const uint32_t huge : {0xFFFFFFFFu, 0xFFFFFFFBu, 0x80000000u}) {
    EXPECT_EQ(unbounded.AllocBuffer(huge), -1);
    EXPECT_EQ(unbounded.AppendDAT("x", huge), -1);
    EXPECT_EQ(unbounded.AppendChar('x', huge), -6);
  }
  EXPECT_EQ(unbounded.Append("%ls", L"\xd800"), -1) << "no character, so it cannot be printed";
  EXPECT_EQ(unbounded.View(), "keep");
}

TEST(KYString, MayBeGivenItsOwnContent) {
  const struct {
    void (*change)(CKYString&);
    const char* result;
  } cases[] = {
      {[](CKYString& s) { s = *&s; }, "abcd"},
      {[](CKYString& s) { s = s.GetBuffer() + 2; }, "cd"},
      {[](CKYString& s) { s << s; }, "abcdabcd"},
      {[](CKYString& s) { s.AppendDAT(s.GetBuffer() + 1, 2); }, "abcdbc"},
      {[](CKYString& s) { s.Append("-%s-%s", s.GetBuffer(), s.GetBuffer()); }, "abcd-abcd-abcd"},
      {[](CKYString& s) { s.Replace("b", s.GetBuffer()); }, "aabcdcd"},
      {[](CKYString& s) { CKYString::BASE64Encode(s, s.GetBuffer(), 3); }, "abcdYWJj"}};
  for (const auto& [change, result] : cases) {
    CKYString text("abcd");
    change(text);
    EXPECT_STREQ(text.GetBuffer(), result);
  }
}

TEST(KYString, EditsItsContent) {
  const struct {
    void (*change)(CKYString&);
    std::string result;
  } cases[] = {{[](CKYString& s) { EXPECT_EQ(s.Flush(2), 4); }, "aa[Z"},
               {[](CKYString& s) { EXPECT_EQ(s.Flush(0), 6); }, "aaaa[Z"},
               {[](CKYString& s) { EXPECT_EQ(s.Flush(-1), 0); }, ""},
               {[](CKYString& s) { EXPECT_EQ(s.Flush(7), 0); }, ""},
               {[](CKYString& s) { s.Replace("aa", "a"); }, "aa[Z"},
               {[](CKYString& s) { s.Replace("a", ""); }, "[Z"},
               {[](CKYString& s) { s.Replace("", "x").Replace("a", nullptr); }, "aaaa[Z"},
               {[](CKYString& s) { s.ToUpper(); }, "AAAA[Z"},
               {[](CKYString& s) { s.ToLower(); }, "aaaa[z"},
               {[](CKYString& s) { s.AppendSTR("xyz", 2); }, "aaaa[Zxy"},
               {[](CKYString& s) { s.AppendTime(12005, 1); }, "aaaa[Z12.005"},
               {[](CKYString& s) { s.AppendTime(90061001, 0); }, "aaaa[Z25:01:01.001"},
               {[](CKYString& s) { CKYString::BASE64Decode(s, "YQBiYWJj", 4); }, "aaaa[Za\0b"s},
               {[](CKYString& s) { s.Init(8); }, ""}};
  for (const auto& [change, result] : cases) {
    CKYString text("aaaa[Z");
    change(text);
    EXPECT_EQ(text.View(), result);
    EXPECT_EQ(text.GetBuffer()[text.Length()], '\0') << result;
  }
}

TEST(KYString, TakesInWhatTheCallerWroteIntoItsSpace) {
  CKYString text;
  EXPECT_EQ(text.Add(1), -1);
  ASSERT_EQ(text.AllocBuffer(3), 3);
  ASSERT_EQ(text.GetSpace(), 31u);
  std::memset(text.GetBuffer(), 'x', 31);
  EXPECT_EQ(text.Add(32), -1);
  EXPECT_EQ(text.Add(30), 30);
  EXPECT_EQ(text.GetBuffer(), std::string(30, 'x'));
  EXPECT_EQ(text[29], 'x');
  EXPECT_EQ(text[-1], '\0');
  EXPECT_EQ(text[1000], '\0');
}

TEST(KYString, ComparesAsTextOrAsBytes) {
  CKYString text("ab"), blank;
  EXPECT_TRUE(text == "ab" && text != "a" && text != "abc");
  EXPECT_FALSE(text == nullptr || text != nullptr || blank == "" || blank != "x");
  EXPECT_TRUE(blank.EqualTo("") && blank.EqualTo(nullptr) && blank.EqualTo(CKYString()));
  EXPECT_FALSE(text.EqualTo(blank) || blank.EqualTo(text));
  text.AppendDAT("\0c", 2);
  EXPECT_TRUE(text.EqualTo("ab") && text != "ab");
  EXPECT_TRUE(CKYString::IsEqual(nullptr, nullptr) && !CKYString::IsEqual("", nullptr));
}

TEST(KYString, CopiesAndClonesCStrings) {
  const struct {
    int32_t size;
    std::string copied;
  } cases[] = {{-1, "hello"}, {0, "hello"}, {1, ""}, {3, "he"}, {5, "hell"}, {6, "hello"}};
  for (const auto& [size, copied] : cases) {
    char buffer[6] = "?????";
    EXPECT_EQ(CKYString::Copy(buffer, "hello", size), static_cast<int32_t>(copied.size()));
    EXPECT_EQ(buffer, copied);
  }

  EXPECT_EQ(CKYString().Clone(), nullptr);
  char* held = CKYString::Clone("hello", 99);
  const char* const first = held;
  CKYString::Clone(&held, "hello world", 5);
  EXPECT_EQ(held, first);
  CKYString::Clone(&held, held + 1, 3);
  EXPECT_STREQ(held, "ell");
  CKYString::Clone(&held, nullptr);
  EXPECT_EQ(held, nullptr);
}

TEST(KYString, SearchesAndTrimsRanges) {
  using S = CKYString;
  const char* const t = "  ab,ab;  ";
  const struct {
    const char *found, *expected;
  } cases[] = {{S::Find("ab", t), t + 2},
               {S::Find("ab", t, 3), nullptr},
               {S::Find("", t), nullptr},
               {S::ReverseFind("ab", t), t + 5},
               {S::ReverseFind("ab", t, 6), t + 2},
               {S::Find(',', t, t + 4), t + 4},
               {S::Find(',', t, t + 3), nullptr},
               {S::Find(',', t + 4, t + 3), nullptr},
               {S::FindL(t, nullptr, ";,"), t + 4},
               {S::FindL(t, t + 3, ";,"), t + 3},
               {S::FindL(t, nullptr, "#"), t + 10},
               {S::FindL(t, nullptr, ""), nullptr},
               {S::TrimL(t), t + 2},
               {S::TrimL(t, t + 9, ' '), t + 2},
               {S::TrimL(t + 8, t + 9, ' '), t + 10},
               {S::TrimR(t, t + 9, ' '), t + 7},
               {S::TrimR(t + 9, t + 9, ' '), t + 8},
               {S::TrimL(t, t + 10, " a"), t + 3},
               {S::TrimL(t, t + 2, " "), nullptr},
               {S::TrimL(t, t + 2, ""), t},
               {S::TrimR(t, t + 10, " ;"), t + 7},
               {S::TrimR(t, t + 2, " "), t},
               {S::TrimR(t, t + 2, ""), t + 2}};
  for (const auto& row : cases) EXPECT_EQ(row.found, row.expected) << "row " << &row - cases;
  EXPECT_TRUE(S::Compare(t + 2, t + 5, "ab"));
  EXPECT_FALSE(S::Compare(t + 2, t + 3, "ab"));
}

}  // namespace
}  // namespace zolbase
