#pragma once

#include <optional>

#include "core/app.h"

namespace norvane {

// The account Prism's accounts.json marks active, else its first; none on any failure.
std::optional<Account> read_prism_account();

}  // namespace norvane
