#include "core/manifest.h"

namespace norvane {

Manifest clone_manifest(const Manifest& m) { return m; }

}  // namespace norvane
