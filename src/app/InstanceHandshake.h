#pragma once

// What a starting Ostrail and the running one say to each other over the
// running one's local socket. A request is two 32-bit words in network byte
// order, the tag and then a code; every request gets one word back. A peer is
// trusted only after it has answered the ping with the ping answer, so a stale
// socket or some other program listening under that name is never asked to
// do anything.

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// Marks a request as coming from this program; anything else is hung up on.
inline constexpr quint32 GuardWindowTag = 0x4F535452; // "OSTR"
// Asks whether the other side is this program's guard.
inline constexpr quint32 GuardPingCode = 0x50494E47; // "PING"
// The guard's reply to the ping. It differs from every word of a request, so
// a server that echoes what it gets cannot pass for the guard.
inline constexpr quint32 GuardPingAnswer = 0x504F4E47; // "PONG"
// Asks the guard to bring its application to the front; answered with 0
// once that is done.
inline constexpr quint32 GuardActivationCode = 0x53484F57; // "SHOW"

inline constexpr int GuardRequestSize = 8;
inline constexpr int GuardReplySize = 4;

// How long a starting process waits for the ping answer (connecting included):
// a peer that does not answer in that time is passed over.
inline constexpr int GuardPingTimeoutMs = 1000;
// How long it waits for the peer to finish bringing its window forward.
inline constexpr int GuardActivationTimeoutMs = 5000;

QByteArray EncodeGuardRequest(quint32 ACode);
QByteArray EncodeGuardReply(quint32 AValue);
// The code of a request, or nothing when the bytes do not carry the tag.
std::optional<quint32> DecodeGuardRequest(const QByteArray &ABytes);
quint32 DecodeGuardReply(const QByteArray &ABytes);
