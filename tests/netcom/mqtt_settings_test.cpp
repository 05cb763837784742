#include "netcom/mqtt/mqtt_settings.h"

#include <gmock/gmock.h>

#include "support/key_material.h"
#include "support/temp_dir.h"

namespace zolcloud {
namespace {

using testing::FieldsAre;
using testing::HasSubstr;
using testing::Not;
using testing::Optional;

std::optional<MqttSettings> Read(const std::string& query, const MqttOptions& own = {}) {
  return ReadMqttSettings("mqtt://h/?" + query, own);
}

TEST(MqttUrl, IsSplitIntoItsParts) {
  EXPECT_THAT(MqttParseUrl("mqtt://h/ust?a=/b?"),
              Optional(FieldsAre(false, "h", 1883, "", "a=/b?")));
  EXPECT_THAT(MqttParseUrl("mqtts://h/?a=b:1"), Optional(FieldsAre(true, "h", 1883, "", "a=b:1")));
  EXPECT_THAT(MqttParseUrl("mqtt://h:81/ust/app/x?"),
              Optional(FieldsAre(false, "h", 81, "app/x", "")));
  EXPECT_THAT(MqttParseUrl("mqtt://h:65535/?"), Optional(FieldsAre(false, "h", 65535, "", "")));
  // Cut to 16 bits, these would name other ports: 1884, 65535.
  for (const char* bad : {"", "http://h/?", "mqtt://h/ust", "mqtt://h?a=b", "mqtt://h?a=/b?",
                          "mqtt://h:67420/?", "mqtts://h:-1/?", "mqtt://h:99999999999/?"}) {
    EXPECT_FALSE(MqttParseUrl(bad)) << bad;
  }
}

TEST(MqttSettings, FindsOptionsAsPiecesOfText) {
  const struct {
    const char* query;
    const char* user;
    const char* password;
  } cases[] = {
      {"username=u&password=p==", "u", "p=="},
      {"password=p&username=u", "u", ""},
      {"x=1&myusername2=first&username=second", "first", ""},
      {"username", "", ""},
      {"username=u&password=p&sVer=9&pripasswd=mine", "u", "mine"},
      {"sVer=9&username=u&password=p", "u", "p"},
  };
  for (const auto& c : cases) {
    const MqttSettings settings = Read(c.query).value();
    EXPECT_EQ(settings.user_name, c.user) << c.query;
    EXPECT_EQ(settings.password, c.password) << c.query;
  }
  EXPECT_FALSE(Read("willflag=0&willtopic=t").value().will);
  EXPECT_EQ(Read("username=" + std::string(600, 'u')).value().user_name.size(), 511u);
  EXPECT_EQ(Read("&password=" + std::string(2000, 'p')).value().password.size(), 1023u);
}

TEST(MqttSettings, TheStartersOwnValuesHoldOverTheUrlsAndArriveUnchanged) {
  const std::string query =
      "clientid=c&username=u&pripasswd=p&willflag=1&willtopic=t&willmsg=m"
      "&sslmask=1&ca_pathname=ca&cert_pathname=cert&key_pathname=key";
  const MqttSettings theirs = Read(query).value();
  EXPECT_THAT(theirs.will, Optional(FieldsAre("t", "m")));
  EXPECT_THAT(theirs.tls, FieldsAre(1, "ca", "cert", "key"));

  const MqttSettings ours = Read(query, {"subtopic=x&", "", "a&b=c", MqttWill{"&", "{&}"},
                                         MqttTlsOptions{3, "", "", ""}, ""})
                                .value();
  EXPECT_EQ(ours.client_id, "subtopic=x&");
  EXPECT_EQ(ours.sub_topic, "");
  EXPECT_EQ(ours.user_name, "u");
  EXPECT_EQ(ours.password, "a&b=c");
  EXPECT_THAT(ours.will, Optional(FieldsAre("&", "{&}")));
  EXPECT_THAT(ours.tls, FieldsAre(3, "", "", ""));
}

class MqttCredentials : public testing::Test {
 protected:
  static constexpr const char* kUser = support::kEncryptedUser;
  static constexpr const char* kPassword = support::kEncryptedPassword;

  MqttCredentials() { own_.credential_key_pathname = dir_.Write("material", material_); }

  static std::string Query(const std::string& user, const std::string& password,
                           const std::string& src_id = "dev42",
                           const std::string& format = "1.0.0") {
    return "username=" + user + "&password=" + password + "&sVer=" + format + "&srcid=" + src_id;
  }

  support::TempDir dir_;
  const std::string material_ = support::KeyMaterial();
  MqttOptions own_;
};

TEST_F(MqttCredentials, AreDecryptedWithTheDevicesKeyAndNeverShown) {
  const std::string queries[] = {
      Query(kUser, kPassword),
      Query("XOCzVR+ncxrzqye2b/oZhA==", "3aG1eUPW1W6UIbLbXUeFg2iaUr6oZCP7lE4BL9q87P0=", ""),
      Query("Rh2djoE9iWgznygEhlknQg==", "Na0uQkKIIATMeL3EB9XOxcpbBDcG//pfadoryzsbeyg=",
            "abcdefghijklmnopqrstuvwxyz01234-cut-here"),
  };
  for (const std::string& query : queries) {
    testing::internal::CaptureStdout();
    const auto settings = Read(query, own_);
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                Not(testing::ContainsRegex("alice|exactly|nRvXM|Z5cWY")));
    ASSERT_TRUE(settings) << query;
    EXPECT_EQ(settings->user_name, "alice");
    EXPECT_EQ(settings->password, "a password of exactly 32 letters");
  }

  own_.src_id = "dev42";
  EXPECT_EQ(Read(Query(kUser, kPassword, "another"), own_).value().user_name, "alice");
}

TEST_F(MqttCredentials, ThatAreNoWholeBlocksOrOfAnotherFormatAreRefused) {
  for (const std::string& query : {Query("*", kPassword), Query(kUser, ""), Query(kUser, "YWJj"),
                                   Query(kUser, kPassword, "dev42", "1.0.1")}) {
    EXPECT_FALSE(Read(query, own_)) << query;
  }
}

TEST_F(MqttCredentials, WithoutUsableKeyMaterialTheLogSaysWhatIsMissing) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "no key-material file is named"},
      {dir_.Path("absent"), "absent] cannot be read"},
      {dir_.Write("short", material_.substr(1)), "short] has the wrong size"},
      {dir_.Write("long", material_ + "x"), "long] has the wrong size"},
  };
  for (const auto& [path, reason] : cases) {
    own_.credential_key_pathname = path;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Read(Query(kUser, kPassword), own_));
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr(reason));
  }
}

}  // namespace
}  // namespace zolcloud
