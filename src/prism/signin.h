#pragma once

// The sign-in job: Prism started with its windows out of sight, its account buttons pressed through
// the accessibility tree, the device code shown on the page, and the wait for accounts.json.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/app.h"
#include "base/app_handle.h"
#include "core/clock.h"
#include "base/result.h"
#include "platform/desktop.h"
#include "platform/process.h"

namespace norvane {

// Captions compared as exact bytes, in this order.
inline constexpr std::array<std::string_view, 3> ADD_ACCOUNT_BUTTONS{
    "Microsoft 계정 추가", "Add Microsoft Account", "Add Microsoft account"};
inline constexpr std::array<std::string_view, 2> SIGN_IN_BUTTONS{"Microsoft 계정으로 로그인", "Sign in with Microsoft"};

// Exactly eight ASCII capitals and digits.
bool is_device_code(std::string_view text);

// Which of Prism's buttons have been handled; never reset within one sign-in.
struct SignInFlags {
  bool add_account = false;
  bool sign_in = false;
};

// One pass over the top-level windows of Prism's process `prism_pid`: each is hidden, the device
// code shown while the sign-in button has not been handled, and each table's button pressed at
// most once, sign-in never before add-account. Every failure only skips what it concerns.
void sign_in_cycle(AppHandle& app, platform::Accessibility& a11y, std::uint32_t prism_pid, SignInFlags& flags);

// The wait for an account, in cycles of 0.7 s: none after more than 900 s, when Prism's process
// ends, or on cancel.
std::optional<Account> wait_for_account(AppHandle& app, App& st, platform::Accessibility& a11y,
                                        platform::Child& prism, JobClock& clock);

// The sign-in job's own steps; an error is the job's failure (shown by the job-end wrapper).
Status sign_in(AppHandle& app, App& st, JobClock& clock);

}  // namespace norvane
