/*
 * Checks that parse_manifest reads a pack manifest given either as a JSON object or as a
 * positional array, fills defaults for optional parts, skips unknown keys, and refuses bad
 * documents with an exact message carrying a line and column. Each test feeds a document and
 * compares the whole result or the error text. Most documents are built by inserting one field
 * just after the opening brace of kMinimal. The last test checks that clone_manifest gives a copy
 * that shares nothing with its source.
 */
#include "core/manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace norvane {
namespace {

// The six required keys with empty texts.
const std::string kMinimal =
    R"({"title":"","packVersion":"","minecraft":"","fabricLoader":"","prism":{"version":"","url":""},"files":[]})";

// Every field is set here, and "comment" keys of several JSON types sit at each level and must be
// skipped. The two files use the object and the array form, and the second one's size is the
// largest u64.
const std::string kFull = R"({
  "title": "Norvane II", "packVersion": "2.3", "minecraft": "1.20.1", "fabricLoader": "0.15.11",
  "server": {"name": "Norvane", "address": "play.example.net:25565", "comment": [1, {"x": null}]},
  "prism": {"version": "8.4", "url": "https://dl.example.net/prism.zip", "comment": "x"},
  "launcher": {"version": 2612050227, "url": "update/launcher.exe", "sha1": "0123", "comment": true},
  "files": [
    {"p": "mods/a.jar", "h": "aa", "s": 10, "once": true, "u": ["parts/a.1", "parts/a.2"], "comment": 1},
    ["config/b.txt", "bb", 18446744073709551615, false, []]
  ],
  "keys": {"key.b": "1", "key.a": "2"},
  "comment": {"deep": [[[[]]]]}
})";

// Column of the byte just after the first occurrence of `needle` at or after `from`.
std::string after(const std::string& doc, const std::string& needle, std::size_t from = 0) {
  // Columns are 1-based, so at + needle.size() is the column of the needle's last byte. For "1.5"
  // found at offset 40, that is column 43, the '5' where the reader stopped.
  std::size_t at = doc.find(needle, from);
  return " at line 1 column " + std::to_string(at + needle.size());
}

TEST(ManifestParse, ReadsEveryField) {
  auto m = parse_manifest(kFull);
  // The streamed error text shows the parser's message if the parse failed.
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->title, "Norvane II");
  EXPECT_EQ(m->packVersion, "2.3");
  EXPECT_EQ(m->minecraft, "1.20.1");
  EXPECT_EQ(m->fabricLoader, "0.15.11");
  EXPECT_EQ(m->server, (ServerInfo{"Norvane", "play.example.net:25565"}));
  EXPECT_EQ(m->prism, (PrismInfo{"8.4", "https://dl.example.net/prism.zip"}));
  ASSERT_TRUE(m->launcher.has_value());
  // The version is above the signed 32-bit range, so it must be read into a wider unsigned field.
  EXPECT_EQ(*m->launcher, (LauncherInfo{2612050227u, "update/launcher.exe", "0123"}));
  ASSERT_EQ(m->files.size(), 2u);
  EXPECT_EQ(m->files[0], (PackFile{"mods/a.jar", "aa", 10, true, {"parts/a.1", "parts/a.2"}}));
  EXPECT_EQ(m->files[1], (PackFile{"config/b.txt", "bb", 18446744073709551615u, false, {}}));
  // The map iterates sorted, so "key.a" comes first although the document gives it second.
  std::vector<std::pair<std::string, std::string>> keys(m->keys.begin(), m->keys.end());
  EXPECT_EQ(keys, (std::vector<std::pair<std::string, std::string>>{{"key.a", "2"}, {"key.b", "1"}}));
}

TEST(ManifestParse, OptionalFieldsTakeTheirDefaults) {
  auto m = parse_manifest(kMinimal);
  ASSERT_TRUE(m.has_value()) << m.error();
  // A value-initialised Manifest is all empty strings, an empty server, no launcher, no files and
  // no keys.
  EXPECT_EQ(*m, Manifest{});

  // The same manifest in array form: server as an empty object, Prism as an array, launcher null.
  auto a = parse_manifest(R"(["","","","",{},["",""],null,[]])");
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(*a, *m);

  // Positional order is title, packVersion, minecraft, fabricLoader, server, prism, launcher,
  // files, keys.
  auto nine = parse_manifest(R"(["t","v","m","f",["s","a:1"],["pv","pu"],[7,"u"],[["p","h",1,true,["x"]]],{"k":"v"}])");
  ASSERT_TRUE(nine.has_value()) << nine.error();
  EXPECT_EQ(nine->server, (ServerInfo{"s", "a:1"}));
  // A two-element launcher array leaves sha1 empty.
  EXPECT_EQ(nine->launcher, (LauncherInfo{7, "u", ""})) << "a launcher array without sha1";
  EXPECT_EQ(nine->files, (std::vector<PackFile>{{"p", "h", 1, true, {"x"}}}));
  EXPECT_EQ(nine->keys, (std::map<std::string, std::string>{{"k", "v"}}));

  std::string with_null_launcher = kMinimal;
  // Inserting at index 1 puts the field right after '{', so the trailing comma keeps the object
  // well formed.
  with_null_launcher.insert(1, R"("launcher":null,"server":{"name":"n"},)");
  auto n = parse_manifest(with_null_launcher);
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_FALSE(n->launcher.has_value());
  // A server object with only a name leaves the address empty.
  EXPECT_EQ(n->server, (ServerInfo{"n", ""}));

  std::string launcher_without_sha1 = kMinimal;
  launcher_without_sha1.insert(1, R"("launcher":{"url":"u","version":3},)");
  auto l = parse_manifest(launcher_without_sha1);
  ASSERT_TRUE(l.has_value()) << l.error();
  EXPECT_EQ(l->launcher, (LauncherInfo{3, "u", ""}));
}

TEST(ManifestParse, RepeatedKeyInsideKeysKeepsTheLaterValue) {
  std::string doc = kMinimal;
  // The repeat is accepted inside "keys", but a repeated top-level field is refused, as the
  // dup_files case shows.
  doc.insert(1, R"("keys":{"key.a":"1","key.a":"2"},)");
  auto m = parse_manifest(doc);
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->keys, (std::map<std::string, std::string>{{"key.a", "2"}}));
}

struct Case {
  std::string doc;
  std::string message;
};

TEST(ManifestParse, RefusedDocumentsGiveTheReadersMessage) {
  // A manifest with one field in front, for errors inside a record.
  auto with = [](const std::string& field) {
    std::string doc = kMinimal;
    doc.insert(1, field + ",");
    return doc;
  };
  std::string no_files =
      R"({"title":"","packVersion":"","minecraft":"","fabricLoader":"","prism":{"version":"","url":""}})";
  std::string six = R"(["","","","",{},["",""]])";
  std::string five = R"(["","","","",{}])";
  std::string title_case = R"({"Title":"","packVersion":"","minecraft":"","fabricLoader":"","prism":["",""],"files":[]})";
  std::string dup_files = R"({"files":[], "files" : []})";
  std::string file4 = with(R"("files":[["p","h",1,true]])");
  std::string file3 = with(R"("files":[["p","h",1]])");
  std::string file2 = with(R"("files":[["p","h"]])");
  std::string file6 = with(R"("files":[["p","h",1,true,[],"x"]])");
  // The comma after the fifth element is refused as a trailing comma, not as an extra element.
  std::string file_comma = with(R"("files":[["p","h",1,true,[],]])");
  std::string neg = with(R"("files":[{"p":"p","h":"h","s":-1,"u":[]}])");
  std::string frac = with(R"("files":[{"p":"p","h":"h","s":1.5,"u":[]}])");
  // An exponent makes the number floating point, so 1e3 is refused as 1000.0 even though it is
  // whole.
  std::string expo = with(R"("files":[{"p":"p","h":"h","s":1e3,"u":[]}])");
  // An explicit null is not taken as an absent "once". Compare launcher, where null is accepted.
  std::string once_null = with(R"("files":[{"p":"p","h":"h","s":1,"once":null,"u":[]}])");
  // "u" is required even where it would be empty.
  std::string no_u = with(R"("files":[{"p":"p","h":"h","s":1}])");
  std::string files_map = with(R"("files":{})");
  std::string keys_list = with(R"("keys":[])");
  std::string keys_number = with(R"("keys":{"a":1})");
  std::string launcher_number = with(R"("launcher":5)");
  std::string launcher_short = with(R"("launcher":[1])");
  std::string title_number = with(R"("title":2)");
  std::string server_null = with(R"("server":null)");
  std::string u_string = with(R"("files":[{"p":"p","h":"h","s":1,"u":"x"}])");
  std::string u_float = with(R"("files":[{"p":"p","h":"h","s":1,"u":[1.0]}])");

  // A missing field is reported at the column of the closing brace, which is the document's
  // length.
  const Case cases[] = {
      {no_files, "missing field `files` at line 1 column " + std::to_string(no_files.size())},
      {title_case, "missing field `title` at line 1 column " + std::to_string(title_case.size())},
      {dup_files, "duplicate field `files` at line 1 column 21"},
      {six, "invalid length 7, expected struct Manifest with 9 elements at line 1 column " + std::to_string(six.size())},
      {five, "invalid length 5, expected struct Manifest with 9 elements at line 1 column " + std::to_string(five.size())},
      {file4, "invalid length 4, expected struct PackFile with 5 elements" + after(file4, "true]")},
      {file3, "invalid length 4, expected struct PackFile with 5 elements" + after(file3, "1]")},
      {file2, "invalid length 2, expected struct PackFile with 5 elements" + after(file2, "\"h\"]")},
      {file6, "trailing characters" + after(file6, "[],\"")},
      {file_comma, "trailing comma" + after(file_comma, "[],]")},
      {neg, "invalid value: integer `-1`, expected u64" + after(neg, "-1")},
      {frac, "invalid type: floating point `1.5`, expected u64" + after(frac, "1.5")},
      {expo, "invalid type: floating point `1000.0`, expected u64" + after(expo, "1e3")},
      {once_null, "invalid type: null, expected a boolean" + after(once_null, "null")},
      {no_u, "missing field `u`" + after(no_u, "1}")},
      {files_map, "invalid type: map, expected a sequence" + after(files_map, "\"files\":")},
      {keys_list, "invalid type: sequence, expected a map" + after(keys_list, "\"keys\":")},
      {keys_number, "invalid type: integer `1`, expected a string" + after(keys_number, ":1")},
      {launcher_number, "invalid type: integer `5`, expected struct LauncherInfo" + after(launcher_number, ":5")},
      {launcher_short, "invalid length 1, expected struct LauncherInfo with 3 elements" + after(launcher_short, "[1]")},
      {title_number, "invalid type: integer `2`, expected a string" + after(title_number, ":2")},
      {server_null, "invalid type: null, expected struct ServerInfo" + after(server_null, "null")},
      {u_string, "invalid type: string \"x\", expected a sequence" + after(u_string, "\"x\"")},
      {u_float, "invalid type: floating point `1.0`, expected a string" + after(u_float, "1.0")},
      {"\"x\"", "invalid type: string \"x\", expected struct Manifest at line 1 column 3"},
      {"null", "invalid type: null, expected struct Manifest at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {kMinimal + " {}", "trailing characters at line 1 column " + std::to_string(kMinimal.size() + 2)},
      {kMinimal + "\n\n", "ok"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.doc);
    // Turning success into "ok" lets one table cover both accepted and refused documents.
    EXPECT_EQ(m ? std::string("ok") : m.error(), c.message) << c.doc;
  }
}

TEST(ManifestParse, UnknownKeysMayHoldAnyWellFormedValue) {
  // The manifest's own object is the first level: 127 more fit, one beyond fails.
  auto with_comment_depth = [](int depth) {
    std::string doc = kMinimal;
    doc.insert(1, "\"comment\":" + std::string(static_cast<std::size_t>(depth), '[') +
                      std::string(static_cast<std::size_t>(depth), ']') + ",");
    return doc;
  };
  EXPECT_TRUE(parse_manifest(with_comment_depth(127)).has_value());
  // '{' is column 1 and "comment": fills columns 2 to 11. The 128th '[' therefore lands at column
  // 139, where the limit trips.
  EXPECT_EQ(parse_manifest(with_comment_depth(128)).error(), "recursion limit exceeded at line 1 column 139")
      << "a skipped value nests no deeper than the rest";

  std::string bad = kMinimal;
  bad.insert(1, R"("comment":[1,],)");
  // '[' is column 12, '1' column 13 and ',' column 14, so the ']' at column 15 stands where a
  // value was expected.
  EXPECT_EQ(parse_manifest(bad).error(), "expected value at line 1 column 15");
}

TEST(ManifestClone, IsDeepAndIndependent) {
  auto m = parse_manifest(kFull);
  ASSERT_TRUE(m.has_value());
  Manifest copy = clone_manifest(*m);
  EXPECT_EQ(copy, *m);
  // Changing the original's vector, optional and map after cloning shows the copy holds its own
  // storage for each.
  m->files[0].u[0] = "changed";
  m->launcher->sha1 = "changed";
  m->keys["key.a"] = "changed";
  EXPECT_EQ(copy.files[0].u[0], "parts/a.1");
  EXPECT_EQ(copy.launcher->sha1, "0123");
  EXPECT_EQ(copy.keys["key.a"], "2");
}

}  // namespace
}  // namespace norvane
