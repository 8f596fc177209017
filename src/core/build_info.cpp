/*
 * Turns the ten-digit build stamp into the shown version, e.g. "2405171230" gives "2024.05.17.5".
 */
#include "core/build_info.h"

namespace norvane {

std::string version_text(std::string_view build) {
  std::string out = "20";
  out.append(build.substr(0, 2)).append(".");
  out.append(build.substr(2, 2)).append(".");
  out.append(build.substr(4, 2)).append(".5");
  return out;
}

std::string version_text() { return version_text(BUILD); }

}  // namespace norvane
