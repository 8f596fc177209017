#include "prism/account.h"

#include <string>

#include "base/json.h"
#include "core/file_io.h"
#include "core/paths.h"

namespace norvane {

std::optional<Account> read_prism_account() {
  // Read through the seam: Prism must still be able to replace the file while it is open here,
  // and a data folder deep in the disk must not hide it.
  const std::optional<std::string> text = read_utf8_file(prism_dir() / "accounts.json");
  if (!text) return std::nullopt;

  // Prism may be writing the file right now: a cut-off document simply reads as no account.
  auto doc = json::parse(*text);
  if (!doc) return std::nullopt;
  const json::Value* accounts_value = doc->find("accounts");
  if (accounts_value == nullptr) return std::nullopt;
  const json::Array* accounts = accounts_value->as_array();
  if (accounts == nullptr || accounts->empty()) return std::nullopt;

  const json::Value* chosen = &accounts->front();
  for (const auto& a : *accounts) {
    const json::Value* active = a.find("active");
    if (active != nullptr && active->as_bool() != nullptr && *active->as_bool()) {
      chosen = &a;
      break;
    }
  }

  // No fall-back to another account: the one Prism would use decides.
  const json::Value* profile = chosen->find("profile");
  if (profile == nullptr || !profile->is_object()) return std::nullopt;
  const json::Value* name = profile->find("name");
  if (name == nullptr || name->as_string() == nullptr || name->as_string()->empty()) return std::nullopt;
  const json::Value* id = profile->find("id");
  std::string id_text = (id != nullptr && id->as_string() != nullptr) ? *id->as_string() : std::string();
  return Account{*name->as_string(), std::move(id_text)};
}

}  // namespace norvane
