// SPDX-License-Identifier: GPL-3.0-or-later
#include "mount/MountTable.h"

#include <fstream>
#include <sstream>

namespace {

// The kernel writes a space, tab, newline or backslash in a path of the
// table as a backslash and three octal digits.
std::string UnescapedMountPath(const std::string &AField)
{
  const auto octal = [&](std::size_t AAt) { return AField[AAt] >= '0' && AField[AAt] <= '7'; };
  std::string path;
  path.reserve(AField.size());
  for (std::size_t i = 0; i < AField.size(); ++i) {
    if (AField[i] == '\\' && i + 3 < AField.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      path.push_back(static_cast<char>((AField[i + 1] - '0') * 64 + (AField[i + 2] - '0') * 8 + (AField[i + 3] - '0')));
      i += 3;
    } else {
      path.push_back(AField[i]);
    }
  }
  return path;
}

} // namespace

std::optional<std::string> MountedDevice(const std::string &AMountPoint)
{
  const auto entry = MountedFileSystem(AMountPoint);
  return entry ? std::optional<std::string>(entry->Device) : std::nullopt;
}

std::optional<TMountEntry> MountedFileSystem(const std::string &AMountPoint)
{
  std::optional<TMountEntry> found;
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    // ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE
    // SOURCE SUPER-OPTIONS; later lines lie on top.
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (!(fields >> id >> parent >> device >> root >> point) || UnescapedMountPath(point) != AMountPoint)
      continue;
    TMountEntry entry{device, {}, {}};
    std::string field;
    while (fields >> field && field != "-") {
    }
    std::string source;
    fields >> entry.Type >> source >> entry.SuperOptions;
    found = entry;
  }
  return found;
}
