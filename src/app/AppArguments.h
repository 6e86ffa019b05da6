// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The window program's command line: `ostrail [FOLDER]...` (Qt's own options,
// such as -platform, are taken out by QApplication before this sees them).
// Folders are kept as the bytes the command line gave, made absolute against
// the current folder, so a second start can hand them to a window that runs
// elsewhere, and a name that is not valid UTF-8 still names the same folder.

#include <QByteArray>

#include <stdexcept>
#include <vector>

inline constexpr const char *AppUsage =
    "Usage: ostrail [FOLDER]...\n"
    "Opens the window that turns Blu-ray movie folders into UDF disc images, one\n"
    "per movie, in a batch. Each FOLDER is searched at any depth for movie folders\n"
    "(folders holding BDMV), which are listed as if the folder had been dropped on\n"
    "the window. When Ostrail already runs for this user, the folders go to that\n"
    "window, which comes to the front.\n"
    "\n"
    "The window speaks the desktop's language where it can: Chinese, its original\n"
    "texts, on a Chinese desktop and under the C locale, and English on any other.\n"
    "The first of the languages in LANGUAGE, LC_ALL, LC_MESSAGES or LANG that the\n"
    "window speaks decides, and Qt's own dialogs follow the same choice.\n"
    "\n"
    "Options:\n"
    "  -h, --help  show this help and end\n"
    "  --version   show the version and end\n"
    "  --          every argument after this one is a FOLDER\n"
    "\n"
    "ostrail-cli does the same work without a window (ostrail-cli --help).\n";

// A command line the window program does not accept; the message names the
// argument.
class EAppUsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TAppArguments {
  bool Help = false;
  std::vector<QByteArray> Folders;
};

// Reads argv[1..argc-1]. Throws EAppUsageError for an unknown option, and
// when the current folder is needed for a relative FOLDER but is unknown.
TAppArguments ParseAppArguments(int argc, const char *const *argv);
// AFolder made absolute against the current folder (bytes unchanged otherwise).
QByteArray AbsoluteFolderArgument(const QByteArray &AFolder);
