// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppArguments.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

QByteArray AbsoluteFolderArgument(const QByteArray &AFolder)
{
  if (AFolder.startsWith('/'))
    return AFolder;
  char *cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr)
    throw EAppUsageError("cannot resolve '" + AFolder.toStdString() + "': the current folder is unknown (" +
                         std::strerror(errno) + ")");
  QByteArray absolute(cwd);
  std::free(cwd);
  // A current folder of "/" already ends in a slash, so "a" becomes "/a" rather than "//a"; any
  // other folder gets one added.
  if (!absolute.endsWith('/'))
    absolute.append('/');
  return absolute + AFolder;
}

TAppArguments ParseAppArguments(int argc, const char *const *argv)
{
  TAppArguments arguments;
  bool optionsEnded = false;
  for (int index = 1; index < argc; ++index) {
    const QByteArray argument(argv[index]);
    // After "--", arguments such as "-h" or "--help" are taken as folder names.
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (argument == "--help" || argument == "-h")) {
      arguments.Help = true;
    } else if (!optionsEnded && argument.startsWith('-') && argument.size() > 1) {
      throw EAppUsageError("unknown option '" + argument.toStdString() + "'");
    } else if (argument.isEmpty()) {
      throw EAppUsageError("an empty FOLDER argument names no folder");
    } else {
      // Relative folders are made absolute now, in command-line order, and their bytes are
      // otherwise left as given.
      arguments.Folders.push_back(AbsoluteFolderArgument(argument));
    }
  }
  return arguments;
}
