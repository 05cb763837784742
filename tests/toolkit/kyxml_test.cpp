#include "toolkit/kyxml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "support/temp_dir.h"
#include "toolkit/kystring.h"

namespace zolbase {
namespace {

// From a block of the exact size and without a zero, so that a sanitizer sees any overrun.
std::unique_ptr<CKYXmlNode> Parse(std::string_view text) {
  const std::vector<char> exact(text.begin(), text.end());
  return std::unique_ptr<CKYXmlNode>(CKYXmlNode::ParseXml(exact.data(), exact.size()));
}

std::string Written(const CKYXmlNode& node) {
  CKYString text;
  EXPECT_EQ(node.ToString(text), kOk);
  return std::string(text.View());
}

TEST(Xml, ReadsItsSubsetAndWritesItBack) {
  const struct {
    const char *text, *written;
  } cases[] = {
      {R"(<?xml version="1.0"?><!-- note --><!DOCTYPE a> <a></a><b/>)", "<a/>\n"},
      {"<soap:Body><x:b />\n<c>1</c></soap:Body>",
       "<soap:Body>\n<x:b/>\n<c>\n1\n</c>\n</soap:Body>\n"},
      {"<a> 1\r\n\t2 </a>", "<a>\n 12 \n</a>\n"},
      {"<a>&lt;&gt;&amp;lt;&quot;&apos; & &#65;&am</a>", "<a>\n<>&lt;\"'  #65;am\n</a>\n"},
      {"<a>dropped<b>1</wrong>dropped<c/></a>", "<a>\n<b>\n1\n</b>\n<c/>\n</a>\n"},
      {R"(<a  k="x = &lt;"  n=5 empty="" s='1' m=6/>)",
       "<a k=\"x = &lt;\" n=\"5\" s=\"'1'\" m=\"6\"/>\n"},
      {R"(<a k ="1" open="2>text</a>)", "<a k =\"1\">\ntext\n</a>\n"},
      // A parse error keeps the root's complete children.
      {"<a><b>1</b><c><d>2</d>", "<a>\n<b>\n1\n</b>\n</a>\n"},
      {"<a><b/><><c/></a>", "<a>\n<b/>\n</a>\n"},
  };
  for (const auto& c : cases) {
    const auto root = Parse(c.text);
    ASSERT_TRUE(root) << c.text;
    EXPECT_EQ(Written(*root), c.written);
  }
  for (const char* text : {"", "plain", "<a", "<?xml?><!-- c -->", "</a>", "<>"}) {
    EXPECT_FALSE(Parse(text)) << text;
  }
}

TEST(Xml, ReadsNothingBeyondATextThatIsCutAnywhere) {
  const std::string_view text = R"(<r><!-- c --><p:a k="v" n=1>&amp;&lt;</p:a><b e=/></r>)";
  for (size_t length = 3; length <= text.size(); ++length) {
    const auto root = Parse(text.substr(0, length));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->GetFirstNode("a") != nullptr, length > text.find("><b")) << length;
  }
}

TEST(Xml, NestsTo256LevelsAndNoFurther) {
  for (const int depth : {256, 257, 200'000}) {
    std::string text;
    for (int i = 1; i < depth; ++i) text += "<a>";
    text += "<deepest/>";
    for (int i = 1; i < depth; ++i) text += "</a>";
    EXPECT_EQ(Parse(text)->GetFirstNode("deepest") != nullptr, depth == 256) << depth;
  }
}

TEST(Xml, FindsElementsByNameAndPathIgnoringCase) {
  const auto root = Parse(
      "<r><a><x>deep</x><m><y>1</y></m></a><A><z>2</z></A><x>near</x><b><p.q>3</p.q></b></r>");
  const struct {
    const char *path, *value;
  } cases[] = {{"X", "near"},  {"a.x", "deep"},   {"a.y", "1"},   {"a.m.y", "1"},
               {"a.z", "2"},   {"p.q", "3"},      {"b.p.q", "3"}, {"m.y", nullptr},
               {"r", nullptr}, {nullptr, nullptr}};
  for (const auto& c : cases) {
    const CKYXmlNode* found = root->FindNode(c.path);
    EXPECT_STREQ(found ? found->GetValue() : nullptr, c.value) << (c.path ? c.path : "null");
  }

  KYPosition pos = nullptr;
  const CKYXmlNode* first = root->GetChild(pos, "a");
  EXPECT_EQ(first->GetParent(), root.get());
  EXPECT_EQ(root->GetChild(pos, "a"), first);
  root->GetNextChild(pos);
  EXPECT_STREQ(root->GetChild(pos, "a")->GetKey(), "A");
  EXPECT_FALSE(root->GetChild(pos, "absent"));
  EXPECT_FALSE(pos);
}

TEST(Xml, AddsAndFindsAttributes) {
  const auto node = Parse("<a k=1/>");
  EXPECT_EQ(node->AddAttr("last", "2", true), kOk);
  EXPECT_EQ(node->AddAttr("first", "0", false), kOk);
  EXPECT_EQ(node->AddAttr("empty", ""), kFailed);
  EXPECT_FALSE(node->FindAttr("K"));
  node->FindAttr("k")->SetValue(nullptr);
  EXPECT_EQ(Written(*node), "<a first=\"0\" last=\"2\"/>\n");

  node->Clear();
  CKYString text;
  EXPECT_EQ(node->AddAttr("k", "1"), kFailed);
  EXPECT_EQ(node->ToString(text), kFailed);
}

TEST(Xml, LoadsFilesAndStreams) {
  const support::TempDir dir;
  const std::string value(20'000, 'v');
  const std::string path = dir.Write("good", "<a>" + value + "</a>");
  CKYXmlNode node;
  EXPECT_EQ(node.Load(""), kInvalidArgument);
  EXPECT_EQ(node.Load(dir.Path("missing").c_str()), kCannotOpenFile);
  EXPECT_EQ(node.Load(dir.Write("plain", "text").c_str()), kFailed);
  EXPECT_EQ(node.Load(dir.Write("cut", "<old><child/>").c_str()), kFailed);
  ASSERT_EQ(node.Load(path.c_str()), kOk);
  EXPECT_FALSE(node.GetFirstNode("child"));
  EXPECT_EQ(node.GetValue(), value);

  node.Clear();
  std::FILE* stream = std::fopen(path.c_str(), "r");
  ASSERT_EQ(node.Load(stream), kOk);
  std::fclose(stream);
  EXPECT_EQ(node.GetValue(), value);
}

}  // namespace
}  // namespace zolbase
