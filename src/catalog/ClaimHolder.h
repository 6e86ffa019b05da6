// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The holder of an image's claim: who it is (host, machine, boot, PID
// namespace, process and the process's start), which movie it builds, the
// claim file's text that says so, and whether the holder is gone.
//
// A holder whose process this worker can see (the same running kernel, told
// by its boot id, and the same PID namespace) is judged by its process:
// gone when the process has ended or is another one under a reused pid;
// alive, and never taken over, while it runs. A holder on this machine
// before its last boot (the same host name and machine id, another boot id)
// is gone. A host name alone proves nothing: boxes and containers share
// names, and a root may have no machine id. Any other holder is judged by
// its heartbeat, which may be silent for the taker's timeout and for a few
// of the holder's own intervals before the claim is taken over; a heartbeat
// that far in the future is a clock gone wrong or a forged claim and counts
// as silent (holders on other hosts need clocks that agree to well within
// the timeout).

#include "image/ImageClaim.h"

#include <cstdint>
#include <optional>
#include <string>

// The movie a claim's image is built from: its folder as the worker names
// it, made absolute, and the folder's device and inode on the worker's
// machine (0 where they could not be read).
struct TClaimMovie {
  std::string Folder;
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
};

// The movie of the folder AFolder, as this worker sees it.
TClaimMovie ClaimMovieOf(const std::string &AFolder);

// Who holds a claim, as its file says.
struct TClaimHolder {
  std::string Host;
  long Pid = 0;
  std::string BootId;
  std::int64_t Started = 0;   // seconds since 1970, holder's clock
  std::int64_t Heartbeat = 0; // seconds since 1970, holder's clock
  // Empty or 0 in claims of earlier versions, which did not write them.
  std::string MachineId;           // /etc/machine-id
  std::string PidNamespace;        // "pid:[N]", the namespace Pid is counted in
  std::uint64_t ProcessStart = 0;  // clock ticks from boot to the process's start
  std::int64_t HeartbeatSeconds = 0; // how often the holder refreshes the claim
  std::optional<TClaimMovie> Movie;  // what the holder builds
  // The name of the unfinished image the holder writes beside the claim,
  // once it has one: what a taker removes where it cannot list the folder.
  std::string TemporaryImage;
};

// True when the claim of AHolder provably builds AMovie, the movie of this
// worker ASelf: the same folder on this machine (device and inode), or the
// same path and inode from another host. A claim that does not say its
// movie builds none provably.
bool ClaimBuildsMovie(const TClaimHolder &AHolder, const TClaimMovie &AMovie, const TClaimHolder &ASelf);

// "HOST pid N"
std::string ClaimHolderText(const TClaimHolder &AHolder);

// The text of a claim file, and back; nullopt for text that is not one (a
// claim whose creator has not written it yet).
std::string ClaimFileText(const TClaimHolder &AHolder);
std::optional<TClaimHolder> ParseClaimFile(const std::string &AText);

struct TClaimSettings {
  std::int64_t TimeoutSeconds = DefaultClaimTimeoutSeconds;
  // The heartbeat comes every 30 s, and often enough that a short timeout
  // never sees a live holder as stale.
  std::int64_t HeartbeatSeconds() const;
  // How long a claim whose holder beats every AHeartbeatSeconds (0:
  // unknown, an earlier version's) may stay silent before it is stale: the
  // timeout, and at least a few of the holder's heartbeats.
  std::int64_t SilenceAllowed(std::int64_t AHeartbeatSeconds) const;
};

// The longest heartbeat interval a holder uses, and so the one assumed for
// a claim that does not say.
constexpr std::int64_t MaxHeartbeatSeconds = 30;

// True when the holder of a claim is gone, or is silent past the time
// allowed: AHolder is what its file says (null when it says nothing
// readable), AModified the file's modification time, ANow this host's clock,
// ASelf this worker as a claim names it (its processes are this system's).
bool IsClaimAbandoned(const std::optional<TClaimHolder> &AHolder, std::int64_t AModified, std::int64_t ANow,
                      const TClaimSettings &ASettings, const TClaimHolder &ASelf);

// This process as a claim names it.
TClaimHolder OwnClaimHolder();
