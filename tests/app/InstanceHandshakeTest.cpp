// SPDX-License-Identifier: GPL-3.0-or-later
// The folder list a second start hands to the running window: encoded and
// decoded byte for byte, split to stay within the bound, and refused when it
// does not add up.

#include "app/InstanceHandshake.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <stdexcept>

namespace {

QByteArray Word(quint32 AValue)
{
  char word[4];
  qToBigEndian(AValue, word);
  return QByteArray(word, 4);
}

// The folders of one encoded request, checking its header on the way.
std::vector<QByteArray> FoldersOf(const QByteArray &ARequest)
{
  EXPECT_EQ(DecodeGuardRequest(ARequest.left(GuardRequestSize)), GuardFoldersCode);
  const quint32 size = DecodeGuardFolderListSize(ARequest.left(GuardFoldersHeaderSize));
  EXPECT_LE(size, GuardFolderListMaxBytes);
  EXPECT_EQ(qsizetype{GuardFoldersHeaderSize} + size, ARequest.size());
  const auto folders = DecodeGuardFolderList(ARequest.mid(GuardFoldersHeaderSize));
  EXPECT_TRUE(folders);
  return folders.value_or(std::vector<QByteArray>{});
}

TEST(InstanceHandshakeTest, FolderListRoundTripsEveryByte)
{
  const std::vector<QByteArray> folders{"/media/Film", "/media/\xff\xfe not UTF-8", "/中文/电影", "/a\nb"};
  const std::vector<QByteArray> requests = EncodeGuardFolderRequests(folders);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].left(4), Word(GuardWindowTag));
  EXPECT_EQ(FoldersOf(requests[0]), folders);
  EXPECT_TRUE(EncodeGuardFolderRequests({}).empty());
}

TEST(InstanceHandshakeTest, LongListsAreSplitWithinTheBound)
{
  // 600 paths of 4000 bytes: more than two lists' worth.
  std::vector<QByteArray> folders;
  for (int index = 0; index < 600; ++index)
    folders.push_back("/" + QByteArray::number(index).rightJustified(3999, 'x'));
  const std::vector<QByteArray> requests = EncodeGuardFolderRequests(folders);
  ASSERT_EQ(requests.size(), 3u);
  std::vector<QByteArray> received;
  for (const QByteArray &request : requests) {
    const std::vector<QByteArray> part = FoldersOf(request);
    received.insert(received.end(), part.begin(), part.end());
  }
  EXPECT_EQ(received, folders);

  const QByteArray tooLong(GuardFolderListMaxBytes, 'x');
  EXPECT_THROW(EncodeGuardFolderRequests({tooLong}), std::length_error);
}

TEST(InstanceHandshakeTest, MalformedListsAreRefused)
{
  struct TCase {
    const char *Name;
    QByteArray List;
  };
  const TCase cases[] = {
      {"entry longer than the list", Word(10) + "/short"},
      {"length cut short", Word(6) + "/short" + QByteArray(2, '\0')},
      {"empty entry", Word(0)},
      {"NUL inside a path", Word(4) + QByteArray("/a\0b", 4)},
      {"huge length", Word(0xFFFFFFFF) + "/a"},
  };
  for (const TCase &testCase : cases) {
    SCOPED_TRACE(testCase.Name);
    EXPECT_FALSE(DecodeGuardFolderList(testCase.List));
  }
  EXPECT_EQ(DecodeGuardFolderList(Word(2) + "/a" + Word(2) + "/b"), (std::vector<QByteArray>{"/a", "/b"}));
}

} // namespace
