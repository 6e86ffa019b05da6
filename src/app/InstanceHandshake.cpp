// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/InstanceHandshake.h"

#include <QtEndian>

#include <stdexcept>
#include <string>

namespace {

void AppendWord(QByteArray &ABytes, quint32 AWord)
{
  char word[4];
  // Most significant byte first: 1 is appended as 00 00 00 01.
  qToBigEndian(AWord, word);
  ABytes.append(word, sizeof word);
}

quint32 WordAt(const QByteArray &ABytes, qsizetype AOffset)
{
  // Reads four bytes unchecked; every caller checks the size first.
  return qFromBigEndian<quint32>(ABytes.constData() + AOffset);
}

} // namespace

QByteArray EncodeGuardRequest(quint32 ACode)
{
  QByteArray bytes;
  AppendWord(bytes, GuardWindowTag);
  AppendWord(bytes, ACode);
  return bytes;
}

std::vector<QByteArray> EncodeGuardFolderRequests(const std::vector<QByteArray> &AFolders)
{
  std::vector<QByteArray> lists;
  QByteArray list;
  for (const QByteArray &folder : AFolders) {
    const qsizetype entrySize = 4 + folder.size();
    // An entry longer than the bound fits no list, so it cannot be split across requests.
    if (entrySize > qsizetype{GuardFolderListMaxBytes})
      throw std::length_error("folder path too long to hand to the running window (" +
                              std::to_string(folder.size()) + " bytes)");
    // A new list starts when this entry would pass the bound: two 600 000-byte folders give
    // entries of 600 004 bytes, and 1 200 008 is over 1 048 576, so each goes in its own request.
    if (list.size() + entrySize > qsizetype{GuardFolderListMaxBytes}) {
      lists.push_back(list);
      list.clear();
    }
    AppendWord(list, static_cast<quint32>(folder.size()));
    list.append(folder);
  }
  // No folders gives no requests at all.
  if (!list.isEmpty())
    lists.push_back(list);

  std::vector<QByteArray> requests;
  for (const QByteArray &folderList : lists) {
    QByteArray request = EncodeGuardRequest(GuardFoldersCode);
    AppendWord(request, static_cast<quint32>(folderList.size()));
    // Each request is the 8-byte tag and code, the list's length, then the list.
    requests.push_back(request + folderList);
  }
  return requests;
}

quint32 DecodeGuardFolderListSize(const QByteArray &AHeader)
{
  // A header shorter than 12 bytes reads as an empty list.
  return AHeader.size() >= GuardFoldersHeaderSize ? WordAt(AHeader, GuardRequestSize) : 0;
}

std::optional<std::vector<QByteArray>> DecodeGuardFolderList(const QByteArray &AList)
{
  std::vector<QByteArray> folders;
  qsizetype offset = 0;
  while (offset < AList.size()) {
    if (AList.size() - offset < 4)
      return std::nullopt;
    const quint32 length = WordAt(AList, offset);
    offset += 4;
    // Checked against what remains, so a forged length cannot read past the end.
    if (length == 0 || length > static_cast<quint64>(AList.size() - offset))
      return std::nullopt;
    const QByteArray folder = AList.mid(offset, length);
    if (folder.contains('\0'))
      return std::nullopt;
    folders.push_back(folder);
    offset += length;
  }
  return folders;
}

QByteArray EncodeGuardReply(quint32 AValue)
{
  QByteArray bytes;
  AppendWord(bytes, AValue);
  return bytes;
}

std::optional<quint32> DecodeGuardRequest(const QByteArray &ABytes)
{
  // Exactly eight bytes; a longer buffer is refused, not truncated.
  if (ABytes.size() != GuardRequestSize || WordAt(ABytes, 0) != GuardWindowTag)
    return std::nullopt;
  return WordAt(ABytes, 4);
}

quint32 DecodeGuardReply(const QByteArray &ABytes)
{
  // A reply of the wrong size reads as 0.
  return ABytes.size() == GuardReplySize ? WordAt(ABytes, 0) : 0;
}
