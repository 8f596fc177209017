#include "core/hashing.h"

#include <openssl/evp.h>

#include <memory>
#include <new>
#include <span>

#include "platform/file.h"
#include "platform/system.h"

namespace norvane {

namespace {

constexpr std::size_t kBlock = 1'048'576;
constexpr std::size_t kPage = 4096;

std::string to_hex(const unsigned char* digest, unsigned int len) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0F]);
  }
  return hex;
}

// One read block per thread, kept for its life: hashing many small files allocates nothing per file.
// Page-aligned: the system copies into an unaligned buffer markedly slower.
std::span<char> read_block() {
  struct Freed {
    void operator()(char* p) const { ::operator delete[](p, std::align_val_t{kPage}); }
  };
  thread_local std::unique_ptr<char[], Freed> block(new (std::align_val_t{kPage}) char[kBlock]);
  return {block.get(), kBlock};
}

const EVP_MD* sha1_method() {
  // Fetched once: the lookup behind EVP_sha1() takes a lock at the start of every digest.
  static const EVP_MD* method = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return fetched != nullptr ? fetched : EVP_sha1();
  }();
  return method;
}

}  // namespace

Sha1::Sha1() : ctx_(EVP_MD_CTX_new()) { reset(); }

Sha1::~Sha1() { EVP_MD_CTX_free(ctx_); }

void Sha1::update(std::string_view bytes) {
  if (ok_ && !bytes.empty()) ok_ = EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) == 1;
}

void Sha1::reset() { ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, sha1_method(), nullptr) == 1; }

Result<std::string> Sha1::hex() {
  if (ctx_ == nullptr) return fail("SHA-1 digest unavailable");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const bool done = ok_ && EVP_DigestFinal_ex(ctx_, digest, &len) == 1;
  reset();
  if (!done) return fail("SHA-1 digest failed");
  return to_hex(digest, len);
}

Result<std::string> sha1_file_hex(platform::InputFile& file) {
  thread_local Sha1 digest;
  std::span<char> block = read_block();
  for (;;) {
    auto got = file.read(block);
    if (!got) {
      digest.reset();
      return fail(platform::os_error_text(got.error()));
    }
    if (*got == 0) break;
    digest.update({block.data(), *got});
  }
  return digest.hex();
}

Result<std::string> sha1_file_hex(const std::filesystem::path& path) {
  auto file = platform::InputFile::open(path);
  if (!file) return fail(platform::os_error_text(file.error()));
  return sha1_file_hex(*file);
}

}  // namespace norvane
