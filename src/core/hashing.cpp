#include "core/hashing.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/file.h"
#include "platform/system.h"

namespace norvane {

namespace {

constexpr std::size_t kBlock = 1'048'576;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string last_os_error() { return platform::os_error_text(errno != 0 ? errno : EIO); }

}  // namespace

Result<std::string> sha1_file_hex(const std::filesystem::path& path) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(platform::open_file(path, "rb"));
  if (!file) return fail(last_os_error());
  // Our own 1 MiB block is the only buffer: the stream's would add a copy.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);

  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) return fail("SHA-1 digest unavailable");

  std::vector<unsigned char> block(kBlock);
  for (;;) {
    errno = 0;
    std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
    if (got > 0 && EVP_DigestUpdate(ctx.get(), block.data(), got) != 1) return fail("SHA-1 digest failed");
    if (got < block.size()) {
      if (std::ferror(file.get())) return fail(last_os_error());
      break;
    }
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return fail("SHA-1 digest failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0F]);
  }
  return hex;
}

}  // namespace norvane
