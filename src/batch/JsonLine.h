// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One JSON object on one line (JSON Lines), for programs that read the
// command line's results. Text is written as UTF-8; a path's bytes that are
// not UTF-8 arrive here as lone surrogates U+DC80..U+DCFF (NativePath.h)
// and leave as the escapes "\udc80".."\udcff", so every byte comes back:
// Python's os.fsencode(json.loads(line)["folder"]) gives the path's bytes.

#include <QString>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class TJsonObject {
public:
  TJsonObject &Add(const char *AKey, const QString &AValue);
  TJsonObject &Add(const char *AKey, const char *AValue) { return Add(AKey, QString::fromUtf8(AValue)); }
  TJsonObject &Add(const char *AKey, std::int64_t AValue);
  TJsonObject &Add(const char *AKey, int AValue) { return Add(AKey, static_cast<std::int64_t>(AValue)); }
  // A number with one decimal (a percentage).
  TJsonObject &AddFixed(const char *AKey, double AValue);
  TJsonObject &Add(const char *AKey, const std::vector<TJsonObject> &AValues);
  TJsonObject &Add(const char *AKey, const QStringList &AValues);
  std::string Text() const;

private:
  void Key(const char *AKey);
  std::string FBody;
};

// AText as a JSON string, quotes included.
std::string JsonString(const QString &AText);

// Writes the object and a newline, and flushes, so that a reader sees each
// event as it happens.
void WriteJsonLine(std::FILE *AOut, const TJsonObject &AObject);
