// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/JsonLine.h"

#include <QStringList>

#include <cmath>

namespace {

void AppendEscape(std::string &AOut, unsigned AUnit)
{
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", AUnit);
  AOut += text;
}

void AppendUtf8(std::string &AOut, char32_t ACode)
{
  if (ACode < 0x80) {
    AOut += static_cast<char>(ACode);
  } else if (ACode < 0x800) {
    AOut += static_cast<char>(0xC0 | (ACode >> 6));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  } else if (ACode < 0x10000) {
    AOut += static_cast<char>(0xE0 | (ACode >> 12));
    AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  } else {
    AOut += static_cast<char>(0xF0 | (ACode >> 18));
    AOut += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
    AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  }
}

} // namespace

std::string JsonString(const QString &AText)
{
  std::string out = "\"";
  for (qsizetype i = 0; i < AText.size(); ++i) {
    const char16_t unit = AText[i].unicode();
    if (QChar::isHighSurrogate(unit) && i + 1 < AText.size() && QChar::isLowSurrogate(AText[i + 1].unicode())) {
      AppendUtf8(out, QChar::surrogateToUcs4(unit, AText[++i].unicode()));
    } else if (QChar::isSurrogate(unit) || unit < 0x20 || unit == 0x7F) {
      AppendEscape(out, unit); // a lone surrogate: a byte that was not UTF-8
    } else if (unit == u'"' || unit == u'\\') {
      out += '\\';
      out += static_cast<char>(unit);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out + "\"";
}

void TJsonObject::Key(const char *AKey)
{
  if (!FBody.empty())
    FBody += ',';
  FBody += JsonString(QString::fromUtf8(AKey)) + ':';
}

TJsonObject &TJsonObject::Add(const char *AKey, const QString &AValue)
{
  Key(AKey);
  FBody += JsonString(AValue);
  return *this;
}

TJsonObject &TJsonObject::Add(const char *AKey, std::int64_t AValue)
{
  Key(AKey);
  FBody += std::to_string(AValue);
  return *this;
}

TJsonObject &TJsonObject::AddFixed(const char *AKey, double AValue)
{
  Key(AKey);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", std::isfinite(AValue) ? AValue : 0.0);
  FBody += text;
  return *this;
}

TJsonObject &TJsonObject::Add(const char *AKey, const std::vector<TJsonObject> &AValues)
{
  Key(AKey);
  FBody += '[';
  for (std::size_t i = 0; i < AValues.size(); ++i) {
    if (i > 0)
      FBody += ',';
    FBody += AValues[i].Text();
  }
  FBody += ']';
  return *this;
}

TJsonObject &TJsonObject::Add(const char *AKey, const QStringList &AValues)
{
  Key(AKey);
  FBody += '[';
  for (qsizetype i = 0; i < AValues.size(); ++i) {
    if (i > 0)
      FBody += ',';
    FBody += JsonString(AValues[i]);
  }
  FBody += ']';
  return *this;
}

std::string TJsonObject::Text() const
{
  return '{' + FBody + '}';
}

void WriteJsonLine(std::FILE *AOut, const TJsonObject &AObject)
{
  const std::string line = AObject.Text() + '\n';
  std::fwrite(line.data(), 1, line.size(), AOut);
  std::fflush(AOut);
}
