#include "support/test_os.h"

namespace norvane::testing {
const bool kOnWindows = false;
}
