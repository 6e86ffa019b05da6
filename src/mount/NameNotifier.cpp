// SPDX-License-Identifier: GPL-3.0-or-later
#include "mount/NameNotifier.h"

void TNameNotifier::Add(const std::string &AName)
{
  FWork.Add([this, AName](const std::function<void()> &) { FNotify(AName); });
}
