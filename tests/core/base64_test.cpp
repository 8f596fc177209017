#include "core/base64.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

TEST(Base64, DecodesStandardTexts) {
  struct Case {
    std::string_view text;
    std::string_view bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAEC/w==", std::string_view("\x00\x01\x02\xff", 4)},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.bytes) << c.text;
  }
}

TEST(Base64, RefusesEverythingButTheStrictForm) {
  const std::string_view bad[] = {
      "Zg",          // padding missing
      "Zg=",         // padding short
      "Zm9vY",       // length not a multiple of 4
      "Zm9v\nYmFy",  // white space
      "Zm 9",        // white space
      "Zm-_",        // URL-safe alphabet
      "Zg==Zg==",    // padding inside
      "Z===",        // too much padding
      "====",
      "Zm=v",        // a symbol after padding
      "Zh==",        // unused bits set
      "Zm9=",        // unused bits set
      std::string_view("Zm9\0", 4),
      "Zm9\xc3",
  };
  for (auto text : bad) EXPECT_FALSE(base64_decode(text).has_value()) << text;
}

}  // namespace
}  // namespace norvane
