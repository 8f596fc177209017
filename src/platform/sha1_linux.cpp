/*
 * Implements Sha1 over OpenSSL's EVP digest interface. One context is allocated with each object
 * and reused: begin() reinitializes it, update() feeds bytes, and finish() copies out the 20-byte
 * result. If allocation failed, ctx stays null and begin(), update() and finish() each report the
 * unavailable text.
 */
#include "platform/sha1.h"

#include <openssl/evp.h>

#include <algorithm>

namespace norvane::platform {

namespace {

const EVP_MD* sha1_method() {
  // Fetched once: the lookup behind EVP_sha1() takes a lock at the start of every digest.
  static const EVP_MD* method = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    // When the fetch gives null, the built-in EVP_sha1() method is used instead.
    return fetched != nullptr ? fetched : EVP_sha1();
  }();
  return method;
}

constexpr const char* kUnavailable = "SHA-1 digest unavailable";
constexpr const char* kFailed = "SHA-1 digest failed";

}  // namespace

struct Sha1::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha1::Sha1() : state_(std::make_unique<State>()) {}

Sha1::~Sha1() = default;

Status Sha1::begin() {
  if (state_->ctx == nullptr) return fail(kUnavailable);
  if (EVP_DigestInit_ex(state_->ctx, sha1_method(), nullptr) != 1) return fail(kFailed);
  return {};
}

Status Sha1::update(std::string_view bytes) {
  if (state_->ctx == nullptr) return fail(kUnavailable);
  if (EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) != 1) return fail(kFailed);
  return {};
}

Result<Sha1Digest> Sha1::finish() {
  if (state_->ctx == nullptr) return fail(kUnavailable);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The size check guarantees exactly 20 bytes before they are copied into the fixed-size digest.
  if (EVP_DigestFinal_ex(state_->ctx, digest, &size) != 1 || size != Sha1Digest{}.size()) return fail(kFailed);
  Sha1Digest out;
  std::copy(digest, digest + out.size(), out.begin());
  return out;
}

}  // namespace norvane::platform
