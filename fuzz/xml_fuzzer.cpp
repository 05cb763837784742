// A text, as an XML tree and as the entrance server's reply.

#include <memory>

#include "harness.h"
#include "signalling/mst_message.h"
#include "signalling/url.h"
#include "toolkit/kystring.h"
#include "toolkit/kyxml.h"

namespace zolcloud {
namespace {

using zolbase::CKYXmlNode;

// The root is at depth 1. The depth is checked before going down, so the limit bounds this
// recursion too.
void CheckTree(const CKYXmlNode& node, int depth) {
  FUZZ_CHECK(depth <= CKYXmlNode::kMaxDepth);
  FUZZ_CHECK(node.GetKey());
  zolbase::KYPosition at = nullptr;
  for (const auto* attribute = node.GetFirstAttr(at); attribute; attribute = node.GetNextAttr(at)) {
    FUZZ_CHECK(attribute->GetKey() && attribute->GetValue());
  }
  for (const auto* child = node.GetFirstChild(at); child; child = node.GetNextChild(at)) {
    // Each child must point back to the node that lists it.
    FUZZ_CHECK(child->GetParent() == &node);
    CheckTree(*child, depth + 1);
  }
}

}  // namespace

void fuzz::Run(ByteView input) {
  if (input.empty()) return;  // a length of 0 promises a zero at the end
  // The text goes in with its length, as nothing here puts a zero after it.
  const std::unique_ptr<CKYXmlNode> root(
      CKYXmlNode::ParseXml(input.AsText().data(), static_cast<uint32_t>(input.size())));
  if (root) {
    CheckTree(*root, 1);
    // A hit on the dotted path needs a reason: a url node, or a dot in the text itself, which
    // could be part of a key.
    FUZZ_CHECK(!root->FindNode("content.server.url") || root->GetFirstNode("url") ||
               input.AsText().find('.') != std::string_view::npos);
    zolbase::CKYString text;
    FUZZ_CHECK(root->ToString(text) == zolbase::kOk);
  }

  const SrvResourceInfo info = DecodeMstReply(input.AsText());
  // This holds for any text, even one that is no reply at all.
  FUZZ_CHECK(info.re_min_time_ == kReMinTime && info.re_max_time_ >= kReMinTime);
  for (const SrvInfo& server : info.srv_info_) {
    for (const auto& url : {SplitHttpUrl(server.url_), SplitUrl(server.url_, "udp://", 1)}) {
      FUZZ_CHECK(!url || url->host.find_first_of("/?#") == std::string::npos);
    }
  }
}

}  // namespace zolcloud
