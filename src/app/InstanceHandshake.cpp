#include "app/InstanceHandshake.h"

#include <QtEndian>

namespace {

void AppendWord(QByteArray &ABytes, quint32 AWord)
{
  char word[4];
  qToBigEndian(AWord, word);
  ABytes.append(word, sizeof word);
}

quint32 WordAt(const QByteArray &ABytes, qsizetype AOffset)
{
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

QByteArray EncodeGuardReply(quint32 AValue)
{
  QByteArray bytes;
  AppendWord(bytes, AValue);
  return bytes;
}

std::optional<quint32> DecodeGuardRequest(const QByteArray &ABytes)
{
  if (ABytes.size() != GuardRequestSize || WordAt(ABytes, 0) != GuardWindowTag)
    return std::nullopt;
  return WordAt(ABytes, 4);
}

quint32 DecodeGuardReply(const QByteArray &ABytes)
{
  return ABytes.size() == GuardReplySize ? WordAt(ABytes, 0) : 0;
}
