#include "support/test_os.h"

#include <winsock2.h>
#include <windows.h>

namespace norvane::testing {
const bool kOnWindows = true;
const OsCodes kOsCodes{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, WSAECONNREFUSED, WSAETIMEDOUT};
}  // namespace norvane::testing
