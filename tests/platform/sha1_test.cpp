/*
 * Checks the Sha1 wrapper against the standard test vectors, fed whole or in pieces around the
 * 64-byte block size, with one object reused across inputs and with several threads digesting at
 * once. Each digest goes through digest_of, which calls begin, then update once per piece, then
 * finish. It returns the result as lowercase hex, or as a "failed:" text, so a failure shows up
 * inside the compared string.
 */
#include "platform/sha1.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace norvane::platform {
namespace {

// Each byte becomes two lowercase hex digits, high nibble first: 0x3a gives "3a".
std::string hex(const Sha1Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// The digest of `bytes` given in pieces of `piece` bytes (all at once when 0).
std::string digest_of(Sha1& sha1, std::string_view bytes, std::size_t piece) {
  EXPECT_TRUE(sha1.begin());
  // Piece 0 means a single update with the whole input, because size+1 lets the loop run only
  // once. Empty input gets no update at all, whatever the piece.
  if (piece == 0) piece = bytes.size() + 1;
  for (std::size_t at = 0; at < bytes.size(); at += piece) EXPECT_TRUE(sha1.update(bytes.substr(at, piece)));
  auto digest = sha1.finish();
  if (!digest) return "failed: " + digest.error();
  return hex(*digest);
}

TEST(Sha1, GivesTheStandardsAnswersWhateverThePieces) {
  const std::string million(1'000'000, 'a');
  struct Case {
    std::string_view bytes;
    std::string want;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  Sha1 sha1;  // one digest, begun anew for each
  for (const auto& c : cases) {
    for (std::size_t piece : {0, 1, 63, 64, 65, 4096}) {
      // One-byte pieces of the million-byte input would take a million updates, so that
      // combination is skipped for inputs over 1000 bytes.
      if (piece == 1 && c.bytes.size() > 1000) continue;
      EXPECT_EQ(digest_of(sha1, c.bytes, piece), c.want) << c.bytes.size() << " bytes in pieces of " << piece;
    }
  }
}

TEST(Sha1, BeginDropsWhatCameBefore) {
  Sha1 sha1;
  ASSERT_TRUE(sha1.begin());
  ASSERT_TRUE(sha1.update("dropped"));
  EXPECT_EQ(digest_of(sha1, "abc", 0), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha1, DigestsOnManyThreadsAtOnce) {
  // The provider is shared by the whole process; each thread's digest is its own.
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  const std::string million(1'000'000, 'a');
  for (std::size_t t = 0; t < got.size(); ++t) {
    threads.emplace_back([&, t] {
      Sha1 sha1;
      // Piece sizes run from 1000 to 1007, so each thread splits the input differently, yet every
      // thread must reach the same digest.
      got[t] = digest_of(sha1, million, 1000 + t);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

}  // namespace
}  // namespace norvane::platform
