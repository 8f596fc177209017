/*
 * Checks how a player's skin address is found: building the profile lookup URL from an id, pulling
 * the address out of a profile answer, and fetching that answer over HTTP. Test profiles are JSON
 * text whose "properties" entry holds elements with a name and a Base64 value, so b64,
 * profile_with and textures_property nest one inside the other. ProfileService serves ids from a
 * fixed table on loopback. It records each request so tests can check the id, the "t" query
 * parameter and the Cache-Control header once the calls finish.
 */
#include "core/skin.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace norvane {
namespace {

// Standard Base64 of a text, for building profiles.
std::string b64(std::string_view in) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each full group of three bytes is packed into a 24-bit value and split into four 6-bit
  // indices, high bits first; for "abc" v is 6382179 and the indices 24, 22, 9, 35 give "YWJj".
  for (; i + 3 <= in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One byte left over gives two characters and two pad signs, and two bytes give three characters
  // and one pad sign, so the output length is always a multiple of four.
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

// Properties are pasted in as raw JSON rather than wrapped in an array, so cases can give a
// non-array or malformed properties entry.
std::string profile_with(std::string_view properties) {
  return R"({"id":"853c80ef3c3749fdaa49938b674adae6","name":"jeb_","properties":)" + std::string(properties) + "}";
}

// Builds one properties element named "textures" whose value is the Base64 of the given text,
// which may itself be invalid JSON.
std::string textures_property(std::string_view textures_json) {
  return R"({"name":"textures","value":")" + b64(textures_json) + R"("})";
}

// The id is appended after removing every '-' and changing nothing else, so an empty id leaves a
// path ending in "/"; the one-argument form uses a default service root.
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
  // Each case breaks one step of the chain. "value not a string" shows that a bad first textures
  // element is not rescued by a good later one, and the two values that are not Base64 show that a
  // three-character value and a URL-safe-alphabet value are both refused.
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

// A profile service on loopback: answers each id from a table and records what was asked.
class ProfileService {
 public:
  // Status and body sent back for one id; the body is served as application/json whatever its
  // content.
  struct Answer {
    int status = 200;
    std::string body;
  };
  // What one request carried: the id from the path, the "t" query parameter and the Cache-Control
  // header, each empty when absent.
  struct Request {
    std::string id, t, cache_control;
  };

  explicit ProfileService(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {
    // The pattern captures everything after "profile/", including nothing, so an empty id reaches
    // the handler as "" instead of missing the route.
    http_.server().Get(R"(/session/minecraft/profile/(.*))", [this](const httplib::Request& req,
                                                                     httplib::Response& res) {
      std::string id = req.matches[1];
      {
        // The handler runs on the server's threads while the test may call requests(), so the log
        // is guarded; answers_ is only read after construction and takes no lock.
        std::lock_guard lock(mutex_);
        requests_.push_back({id, req.get_param_value("t"), req.get_header_value("Cache-Control")});
      }
      auto it = answers_.find(id);
      if (it == answers_.end()) {
        // Ids not in the table get 204 with no body, which keeps an unknown id apart from the
        // table's own error answers.
        res.status = 204;
        return;
      }
      res.status = it->second.status;
      res.set_content(it->second.body, "application/json");
    });
    // Started only after the route is registered, so no request arrives before the handler exists.
    http_.start();
  }
  // The service's root, without a trailing "/".
  std::string url() const { return "http://127.0.0.1:" + std::to_string(http_.port()); }
  // Returns a copy taken under the lock, so the caller can inspect it while the server keeps
  // running.
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::map<std::string, Answer> answers_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  testing::LoopbackServer http_;  // last: stops before the table it reads goes
};

TEST(FetchSkinUrl, AsksTheProfileServiceForTheIdWithoutDashes) {
  const std::string skin = R"({"textures":{"SKIN":{"url":"http://textures.example/texture/abc"}}})";
  ProfileService service({
      {"853c80ef3c3749fdaa49938b674adae6", {200, profile_with("[" + textures_property(skin) + "]")}},
      {"missing", {404, R"({"error":"not found"})"}},
      {"broken", {500, profile_with("[" + textures_property(skin) + "]")}},
      {"notjson", {200, "<html>"}},
      {"empty", {200, ""}},
  });
  EXPECT_EQ(fetch_skin_url("853c80ef-3c37-49fd-aa49-938b674adae6", service.url()),
            std::optional<std::string>("https://textures.example/texture/abc"));
  EXPECT_EQ(fetch_skin_url("853c80ef3c3749fdaa49938b674adae6", service.url()),
            std::optional<std::string>("https://textures.example/texture/abc"));
  // "broken" carries a valid profile yet gives none, so a non-200 status alone is enough to refuse
  // an answer; "unknown" gets the 204 fallback.
  for (std::string_view id : {"missing", "broken", "notjson", "empty", "unknown", ""}) {
    EXPECT_EQ(fetch_skin_url(id, service.url()), std::nullopt) << id;
  }
  auto requests = service.requests();
  // Eight requests are the two good lookups plus one for each of the six failing ids, so each
  // fetch sends exactly one request and none is repeated.
  ASSERT_EQ(requests.size(), 8u);
  EXPECT_EQ(requests[0].id, "853c80ef3c3749fdaa49938b674adae6");
  EXPECT_EQ(requests[1].id, "853c80ef3c3749fdaa49938b674adae6");
  EXPECT_EQ(requests[7].id, "") << "an empty id asks for the bare path";
  for (const auto& r : requests) {
    EXPECT_FALSE(r.t.empty()) << "the time parameter defeats caches";
    EXPECT_EQ(r.cache_control, "no-cache");
  }
}

// The server is destroyed when the block ends, so the saved URL names a port nothing answers on,
// and the fetch gives none.
TEST(FetchSkinUrl, AnUnreachableServiceGivesNone) {
  std::string url;
  {
    ProfileService gone({});
    url = gone.url();
  }
  EXPECT_EQ(fetch_skin_url("853c80ef3c3749fdaa49938b674adae6", url), std::nullopt);
}

}  // namespace
}  // namespace norvane
