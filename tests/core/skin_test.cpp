#include "core/skin.h"

#include <gtest/gtest.h>

#include <string>

namespace norvane {
namespace {

// Standard Base64 of a text, for building profiles.
std::string b64(std::string_view in) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (in.size() - i == 1) {
    unsigned v = (unsigned char)in[i] << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (in.size() - i == 2) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string profile_with(std::string_view properties) {
  return R"({"id":"853c80ef3c3749fdaa49938b674adae6","name":"jeb_","properties":)" + std::string(properties) + "}";
}

std::string textures_property(std::string_view textures_json) {
  return R"({"name":"textures","value":")" + b64(textures_json) + R"("})";
}

TEST(SkinLookupUrl, DropsEveryDashAndNothingElse) {
  EXPECT_EQ(profile_lookup_url("853c80ef-3c37-49fd-aa49-938b674adae6", "https://p.example"),
            "https://p.example/session/minecraft/profile/853c80ef3c3749fdaa49938b674adae6");
  EXPECT_EQ(profile_lookup_url("853c80ef3c3749fdaa49938b674adae6", "https://p.example"),
            "https://p.example/session/minecraft/profile/853c80ef3c3749fdaa49938b674adae6");
  EXPECT_EQ(profile_lookup_url("-a--b-", "https://p.example"), "https://p.example/session/minecraft/profile/ab");
  EXPECT_EQ(profile_lookup_url("", "https://p.example"), "https://p.example/session/minecraft/profile/");
  EXPECT_EQ(profile_lookup_url("x"), "https://sessionserver.mojang.com/session/minecraft/profile/x");
}

TEST(SkinFromProfile, FindsTheSkinAddress) {
  const std::string skin = R"({"textures":{"SKIN":{"url":"http://textures.example/texture/abc"}}})";
  struct Case {
    std::string name;
    std::string profile;
    std::string url;
  };
  const Case cases[] = {
      {"plain", profile_with("[" + textures_property(skin) + "]"), "https://textures.example/texture/abc"},
      {"textures after others",
       profile_with(R"([{"name":"other","value":"eA=="},7,{"value":"x"},{"name":5},{"name":"Textures","value":"e30="},)" +
                    textures_property(skin) + "]"),
       "https://textures.example/texture/abc"},
      {"already https",
       profile_with("[" + textures_property(R"({"textures":{"SKIN":{"url":"https://t.example/a"}}})") + "]"),
       "https://t.example/a"},
      {"every http:// replaced",
       profile_with("[" + textures_property(R"({"textures":{"SKIN":{"url":"http://a/?r=http://b/http://"}}})") + "]"),
       "https://a/?r=https://b/https://"},
      {"first textures element wins",
       profile_with("[" + textures_property(R"({"textures":{"SKIN":{"url":"https://first"}}})") + "," +
                    textures_property(skin) + "]"),
       "https://first"},
  };
  for (const auto& c : cases) {
    auto url = skin_url_from_profile(c.profile);
    ASSERT_TRUE(url.has_value()) << c.name;
    EXPECT_EQ(*url, c.url) << c.name;
  }
}

TEST(SkinFromProfile, GivesNoneWhenAnythingIsMissingOrWrong) {
  struct Case {
    std::string name;
    std::string profile;
  };
  const Case cases[] = {
      {"empty answer", ""},
      {"not json", "<html>"},
      {"no properties", R"({"id":"x","name":"y"})"},
      {"properties not an array", profile_with(R"({"name":"textures"})")},
      {"no textures element", profile_with(R"([{"name":"other","value":"e30="}])")},
      {"value not a string", profile_with(R"([{"name":"textures","value":5},)" + textures_property(
                                              R"({"textures":{"SKIN":{"url":"https://later"}}})") + "]")},
      {"value missing", profile_with(R"([{"name":"textures"}])")},
      {"value not base64", profile_with(R"([{"name":"textures","value":"e30"}])")},
      {"value url-safe base64", profile_with(R"([{"name":"textures","value":"_-8="}])")},
      {"decoded not json", profile_with("[" + textures_property("not json") + "]")},
      {"no textures key", profile_with("[" + textures_property(R"({"SKIN":{"url":"https://a"}})") + "]")},
      {"no SKIN", profile_with("[" + textures_property(R"({"textures":{"CAPE":{"url":"https://a"}}})") + "]")},
      {"SKIN not an object", profile_with("[" + textures_property(R"({"textures":{"SKIN":"https://a"}})") + "]")},
      {"no url", profile_with("[" + textures_property(R"({"textures":{"SKIN":{}}})") + "]")},
      {"url not a string", profile_with("[" + textures_property(R"({"textures":{"SKIN":{"url":1}}})") + "]")},
  };
  for (const auto& c : cases) EXPECT_EQ(skin_url_from_profile(c.profile), std::nullopt) << c.name;
}

}  // namespace
}  // namespace norvane
