// SPDX-License-Identifier: GPL-3.0-or-later
#include "mount/NameMemory.h"

#include "batch/NativePath.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string Header = "ostrail mount names 1";

std::runtime_error Failure(const std::string &AWhat, const std::string &APath, int AError)
{
  return std::runtime_error(AWhat + " '" + APath + "': " + std::strerror(AError));
}

// The XDG base directory rule: an absolute $XDG_STATE_HOME, else ~/.local/state.
std::string StateHome()
{
  const char *state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/')
    return state;
  const char *home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/')
    throw std::runtime_error("neither XDG_STATE_HOME nor HOME names a folder for the mount's names");
  return std::string(home) + "/.local/state";
}

// Bytes of any value (a folder's path may hold tabs, newlines, any byte)
// as one word of the file.
std::string Encoded(const QString &AText)
{
  return QByteArray::fromStdString(ToNativePath(AText)).toPercentEncoding().toStdString();
}

QString Decoded(const std::string &AWord)
{
  return FromNativePath(QByteArray::fromPercentEncoding(QByteArray::fromStdString(AWord)).toStdString());
}

void MakeFolders(const std::string &APath)
{
  for (std::size_t slash = APath.find('/', 1); slash != std::string::npos; slash = APath.find('/', slash + 1)) {
    const std::string folder = APath.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      throw Failure("cannot create the folder", folder, errno);
  }
}

void WriteAll(int AFd, const std::string &AText, const std::string &APath)
{
  for (std::size_t done = 0; done < AText.size();) {
    const ssize_t written = write(AFd, AText.data() + done, AText.size() - done);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      throw Failure("cannot write", APath, errno);
    }
    done += static_cast<std::size_t>(written);
  }
}

} // namespace

std::string TNameMemory::PathFor(const QStringList &AFolders, bool ASpaceToDot)
{
  QCryptographicHash key(QCryptographicHash::Sha256);
  for (const QString &folder : AFolders) {
    key.addData(QByteArray::fromStdString(ToNativePath(folder)));
    key.addData(QByteArrayView("\0", 1));
  }
  key.addData(ASpaceToDot ? QByteArrayView("space-to-dot") : QByteArrayView("spaces"));
  return StateHome() + "/ostrail/mount-names/" + key.result().toHex().left(32).toStdString();
}

TRememberedNames TNameMemory::Load() const
{
  if (access(FPath.c_str(), F_OK) != 0 && errno == ENOENT)
    return {};
  std::ifstream file(FPath, std::ios::binary);
  if (!file)
    throw Failure("cannot read", FPath, errno);
  TRememberedNames names;
  std::string line;
  if (!std::getline(file, line) || line != Header)
    throw std::runtime_error("'" + FPath + "' is not a file of the mount's names");
  while (std::getline(file, line)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos)
      throw std::runtime_error("'" + FPath + "' is damaged: a line without its name");
    names[Decoded(line.substr(0, tab))] = Decoded(line.substr(tab + 1));
  }
  return names;
}

void TNameMemory::Save(const TRememberedNames &ANames) const
{
  std::ostringstream text;
  text << Header << '\n';
  for (const auto &[folder, name] : ANames)
    text << Encoded(folder) << '\t' << Encoded(name) << '\n';
  MakeFolders(FPath);
  std::string temporary = FPath + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0)
    throw Failure("cannot create", temporary, errno);
  try {
    WriteAll(fd, text.str(), temporary);
    if (fsync(fd) != 0)
      throw Failure("cannot flush", temporary, errno);
  } catch (...) {
    close(fd);
    unlink(temporary.c_str());
    throw;
  }
  close(fd);
  if (rename(temporary.c_str(), FPath.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    throw Failure("cannot replace", FPath, error);
  }
  const std::string folder = FPath.substr(0, FPath.rfind('/'));
  if (const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    fsync(dir);
    close(dir);
  }
}
