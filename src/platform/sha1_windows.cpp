/*
 * Implements Sha1 over Windows BCrypt. One algorithm provider is opened on the first begin() and
 * kept for the process. Each begin() destroys any earlier hash object and creates a new one,
 * update() feeds it, and finish() writes the 20 bytes and destroys it. Because of that, update()
 * or finish() without a fresh begin() gives the plain failed text. Other failures append the
 * NTSTATUS in hex.
 */
#include "platform/sha1.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

namespace norvane::platform {

namespace {

std::string failure(const char* what, NTSTATUS status) {
  char code[16];
  // The status is printed as eight uppercase hex digits: 255 gives "SHA-1 digest failed (NTSTATUS
  // 0x000000FF)".
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  return std::string(what) + " (NTSTATUS " + code + ")";
}

struct Provider {
  BCRYPT_ALG_HANDLE handle = nullptr;
  NTSTATUS status = 0;
};

// One algorithm handle for the whole process: opening it is the costly step, and a handle may be
// used by many threads at once.
const Provider& provider() {
  static const Provider opened = [] {
    Provider p;
    p.status = BCryptOpenAlgorithmProvider(&p.handle, BCRYPT_SHA1_ALGORITHM, nullptr, 0);
    // A failed open leaves the handle null, which begin() reports as unavailable together with the
    // kept status. The failure is cached for the process and never retried.
    if (!BCRYPT_SUCCESS(p.status)) p.handle = nullptr;
    return p;
  }();
  return opened;
}

constexpr const char* kUnavailable = "SHA-1 digest unavailable";
constexpr const char* kFailed = "SHA-1 digest failed";

}  // namespace

struct Sha1::State {
  BCRYPT_HASH_HANDLE hash = nullptr;

  void close() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    hash = nullptr;
  }
  ~State() { close(); }
};

Sha1::Sha1() : state_(std::make_unique<State>()) {}

Sha1::~Sha1() = default;

Status Sha1::begin() {
  state_->close();
  const Provider& p = provider();
  if (p.handle == nullptr) return fail(failure(kUnavailable, p.status));
  // The system keeps the hash object itself.
  const NTSTATUS status = BCryptCreateHash(p.handle, &state_->hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) {
    state_->hash = nullptr;
    return fail(failure(kFailed, status));
  }
  return {};
}

Status Sha1::update(std::string_view bytes) {
  if (state_->hash == nullptr) return fail(kFailed);
  while (!bytes.empty()) {
    // BCryptHashData takes a ULONG length, so larger inputs are fed in chunks of at most ULONG's
    // maximum.
    const auto size = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), std::numeric_limits<ULONG>::max()));
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    const NTSTATUS status = BCryptHashData(state_->hash, data, size, 0);
    if (!BCRYPT_SUCCESS(status)) return fail(failure(kFailed, status));
    bytes.remove_prefix(size);
  }
  return {};
}

Result<Sha1Digest> Sha1::finish() {
  if (state_->hash == nullptr) return fail(kFailed);
  Sha1Digest out;
  const NTSTATUS status = BCryptFinishHash(state_->hash, out.data(), static_cast<ULONG>(out.size()), 0);
  state_->close();
  if (!BCRYPT_SUCCESS(status)) return fail(failure(kFailed, status));
  return out;
}

}  // namespace norvane::platform
