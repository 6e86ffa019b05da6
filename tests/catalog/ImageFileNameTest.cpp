// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalog/ImageFileName.h"
#include "catalog/NativePath.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct TLongNameCase {
  const char *What;
  std::string Folder; // the folder's own name, as the file system stores it
  std::string Image;  // the derived name, as the file system will store it
};

// A folder name too long to number is cut, between characters, to the
// bytes the file system stores; bytes that are no UTF-8 stay the bytes
// they were and count one each.
TEST(ImageFileNameTest, ALongFolderNameIsCutToItsBytesAndKeepsThem)
{
  const std::string e = "\xC3\xA9";      // é, two bytes
  const std::string latin1 = "\xE9";     // é in Latin-1: one byte, no UTF-8
  const std::string combined = "e\xCC\x81"; // e and a combining acute: one character of three bytes
  const TLongNameCase cases[] = {
      {"plain", std::string(250, 'x'), std::string(243, 'x')},
      {"a two-byte character across the cut", std::string(242, 'x') + e + "yyy", std::string(242, 'x')},
      {"bytes that are no UTF-8", std::string(200, 'x') + std::string(50, latin1[0]),
       std::string(200, 'x') + std::string(43, latin1[0])},
      {"a combining sequence across the cut", std::string(241, 'x') + combined + "yyy", std::string(241, 'x')},
  };
  for (const TLongNameCase &item : cases) {
    const QString image = DeriveImageName(FromNativePath("/m/" + item.Folder), false);
    EXPECT_EQ(ToNativePath(image), item.Image) << item.What;
  }
}

} // namespace
