// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Tells the kernel that names of the mount's root folder changed (a movie
// gone, a movie added that the kernel may know as missing), from a thread
// of its own: the kernel takes the folder's lock to drop a name, which a
// request about that folder (a listing, a lookup) already holds, so the
// request that found the change must not wait for it.

#include "mount/BackgroundWork.h"

#include <functional>
#include <string>

class TNameNotifier {
public:
  using TNotify = std::function<void(const std::string &AName)>;

  explicit TNameNotifier(TNotify ANotify) : FNotify(std::move(ANotify)) {}

  // Names handed in before Start wait for it.
  void Start() { FWork.Start(); }
  void Add(const std::string &AName);
  // Drops what was not told yet and waits for the thread.
  void Stop() { FWork.Stop(); }

private:
  TNotify FNotify;
  TBackgroundWork FWork;
};
