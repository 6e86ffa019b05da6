// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppInstance.h"

#include <gtest/gtest.h>

namespace {

struct TNameCase {
  const char *Why;
  QString Path;
  const char *Name;
};

// Expected names are MD5 digests computed independently (md5sum) of the bytes
// named in each case.
TEST(InstanceNameTest, LowersAsciiOnlyAndDigestsTheLocaleBytes)
{
  const TNameCase cases[] = {
      {"upper case ASCII is lowered", QStringLiteral("ABC"), "900150983CD24FB0D6963F7D28E17F72"},
      {"lower case ASCII", QStringLiteral("abc"), "900150983CD24FB0D6963F7D28E17F72"},
      {"mixed case ASCII", QStringLiteral("aBc"), "900150983CD24FB0D6963F7D28E17F72"},
      {"empty text", QString(), "D41D8CD98F00B204E9800998ECF8427E"},
      {"a path in two ASCII spellings", QStringLiteral("/usr/BIN/Ostrail"), "9F0ACE3BA8C7DFBE57F818C287286BC9"},
      {"CJK in a path, UTF-8 bytes", QStringLiteral("/home/用户/OSTRAIL"), "FB32A2EAC9B74C26A4BA21A7C0898F26"},
      {"upper case A-umlaut stays (C3 84)", QStringLiteral("Ä"), "B66491B03046F0846FE4206BC6A0F3C0"},
      {"lower case a-umlaut (C3 A4)", QStringLiteral("ä"), "8419B71C87A225A2C70B50486FBEE545"},
      {"dotted capital I stays (C4 B0)", QStringLiteral("İ"), "1A313F370A5BA8FD5DAD6F793D84FF21"},
      {"full-width A stays (EF BC A1)", QStringLiteral("Ａ"), "6759CFD5FF11C9AF6D7508309DC3D135"},
      // A lone surrogate has no UTF-8 form: it becomes U+FFFD (EF BF BD).
      {"unencodable character", QString(QChar(0xD800)) + u'x', "E240E5E976DEB550EA69EC12F01D19EA"},
  };
  for (const TNameCase &testCase : cases)
    EXPECT_EQ(TAppInstance::MakeInstanceName(testCase.Path).toStdString(), testCase.Name) << testCase.Why;
}

} // namespace
