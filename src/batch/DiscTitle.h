// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The title a Blu-ray disc gives itself: BDMV/META/DL/bdmt_<language>.xml,
// element <di:title><di:name>.

#include <QString>

// The first title found, surrounding blanks trimmed: the file for English
// (bdmt_eng.xml) first, then the others in name order; letter case of the
// folder and file names aside. A file that cannot be read, is no XML or
// holds no title is passed over. Empty when no file gives one.
QString DiscTitle(const QString &AMovieFolder);
