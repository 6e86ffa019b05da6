// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a starting Ostrail and the running one say to each other over the
// running one's local socket. A request is two 32-bit words in network byte
// order, the tag and then a code; every request gets one word back. A peer is
// trusted only after it has answered the ping with the ping answer, so a stale
// socket or some other program listening under that name is never asked to
// do anything.
//
// One request carries more than its two words: the folder list. After the
// tag and GuardFoldersCode come the list's length in bytes (one word, at most
// GuardFolderListMaxBytes) and the list itself: per folder its length (one
// word) and its bytes exactly as the file system spells the path, which need
// not be UTF-8. A list that is too long or does not add up is hung up on and
// nothing of it is used.

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <vector>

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

// Hands folders to the guard, to be added as a drop adds them; answered with
// the number of folders taken.
inline constexpr quint32 GuardFoldersCode = 0x44495253; // "DIRS"
// The most a folder list may hold: far more than any command line passes in
// one go, and small enough that a bad peer cannot make the guard hoard memory.
inline constexpr quint32 GuardFolderListMaxBytes = 1024 * 1024;

inline constexpr int GuardRequestSize = 8;
// A folder request's header: the request and the list's length.
inline constexpr int GuardFoldersHeaderSize = GuardRequestSize + 4;
inline constexpr int GuardReplySize = 4;

// How long a starting process waits for the ping answer (connecting included):
// a peer that does not answer in that time is passed over.
inline constexpr int GuardPingTimeoutMs = 1000;
// How long it waits for the peer to finish bringing its window forward.
inline constexpr int GuardActivationTimeoutMs = 5000;

QByteArray EncodeGuardRequest(quint32 ACode);
// Folder requests for AFolders: as many as it takes to keep each list within
// the bound. Throws std::length_error for a path that cannot fit on its own.
std::vector<QByteArray> EncodeGuardFolderRequests(const std::vector<QByteArray> &AFolders);
// The list's length from a folder request's header (GuardFoldersHeaderSize bytes).
quint32 DecodeGuardFolderListSize(const QByteArray &AHeader);
// The folders of a list; nothing when an entry runs past the end, is empty or
// holds a NUL byte (no path does).
std::optional<std::vector<QByteArray>> DecodeGuardFolderList(const QByteArray &AList);
QByteArray EncodeGuardReply(quint32 AValue);
// The code of a request, or nothing when the bytes do not carry the tag.
std::optional<quint32> DecodeGuardRequest(const QByteArray &ABytes);
quint32 DecodeGuardReply(const QByteArray &ABytes);
