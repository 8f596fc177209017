/*
 * Computes SHA-1 digests as lowercase hex. Sha1 wraps the platform digest and keeps the first
 * failure in state_, so later updates are skipped and hex reports that failure. FileHasher reads
 * through one lazily allocated, page-aligned 1 MiB block and feeds each read to its Sha1. The free
 * functions make a fresh FileHasher for each call.
 */
#include "core/hashing.h"

#include <memory>
#include <new>
#include <span>

#include "platform/file.h"
#include "platform/system.h"

namespace norvane {

namespace {

constexpr std::size_t kBlock = 1'048'576;
constexpr std::size_t kPage = 4096;

// Each byte becomes two characters, high nibble first: 0xA5 gives "a5".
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

// Must pair with the aligned new in FileHasher::hex, using the same alignment.
void free_block(char* p) { ::operator delete[](p, std::align_val_t{kPage}); }

}  // namespace

Sha1::Sha1() { reset(); }

void Sha1::update(std::string_view bytes) {
  // Empty input changes nothing, and after a failure state_ keeps that failure.
  if (state_ && !bytes.empty()) state_ = digest_.update(bytes);
}

void Sha1::reset() { state_ = digest_.begin(); }

Result<std::string> Sha1::hex() {
  Result<platform::Sha1Digest> digest = state_ ? digest_.finish() : std::unexpected(state_.error());
  // Resets even when finish failed, so a failure does not carry over to the next digest.
  reset();
  if (!digest) return fail(std::move(digest.error()));
  return to_hex(digest->data(), static_cast<unsigned int>(digest->size()));
}

void FileHasher::FreeBlock::operator()(char* p) const { free_block(p); }

Result<std::string> FileHasher::hex(platform::InputFile& file) {
  // Page-aligned: the system copies into an unaligned buffer markedly slower.
  if (!block_) block_.reset(new (std::align_val_t{kPage}) char[kBlock]);
  for (;;) {
    auto got = file.read({block_.get(), kBlock});
    if (!got) {
      // Drops the bytes already fed, so the next file hashed with this FileHasher starts clean.
      digest_.reset();
      return fail(platform::os_error_text(got.error()));
    }
    // A read of zero bytes is taken as the end of the file.
    if (*got == 0) break;
    digest_.update({block_.get(), *got});
  }
  return digest_.hex();
}

Result<std::string> sha1_file_hex(platform::InputFile& file) { return FileHasher().hex(file); }

Result<std::string> sha1_file_hex(const std::filesystem::path& path) {
  auto file = platform::InputFile::open(path);
  if (!file) return fail(platform::os_error_text(file.error()));
  return sha1_file_hex(*file);
}

}  // namespace norvane
