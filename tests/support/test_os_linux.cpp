#include "support/test_os.h"

#include <cerrno>

namespace norvane::testing {
const bool kOnWindows = false;
const OsCodes kOsCodes{ENOENT, ENOENT, EISDIR, ECONNREFUSED, ETIMEDOUT};
}  // namespace norvane::testing
