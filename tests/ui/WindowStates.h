// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/OstrailForm.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QString>

// The enabled state of every command as the user sees it (buttons; Select
// All, which has no button, by its menu item's action), e.g. "Start:1 Stop:0 ...".
inline QString CommandStates(const TOstrailForm &AForm)
{
  const std::pair<const char *, const QWidget *> controls[] = {
      {"Start", AForm.btnStart},          {"Stop", AForm.btnStop},
      {"Exit", AForm.btnExit},            {"...", AForm.btnSelISOPath},
      {"Add", AForm.btnAddBDMVFolders},   {"Remove", AForm.btnRemoveBDMVFolders},
      {"Clear", AForm.btnClearBDMVFolders}, {"About", AForm.Button1},
      {"Force", AForm.ckForceBDMVFolder}, {"SpaceToDot", AForm.ckSpaceToDot},
      {"Verify", AForm.ckVerifyAfterWrite}, {"Label", AForm.ckVolumeNameFromMovie},
      {"KeepGoing", AForm.ckKeepGoing},   {"Skip", AForm.ckSkipExisting},
      {"MaxSize", AForm.cbMaxImageSize},
  };
  QStringList states;
  for (const auto &[name, control] : controls)
    states.append(QStringLiteral("%1:%2").arg(QLatin1String(name)).arg(control->isEnabled() ? 1 : 0));
  states.append(QStringLiteral("SelectAll:%1").arg(AForm.acSelectAll->isEnabled() ? 1 : 0));
  return states.join(u' ');
}

inline const QString IdleStatesWithoutStart =
    QStringLiteral("Start:0 Stop:0 Exit:1 ...:1 Add:1 Remove:1 Clear:1 About:1 Force:1 SpaceToDot:1 Verify:1 "
                   "Label:1 KeepGoing:1 Skip:1 MaxSize:1 SelectAll:1");
inline const QString IdleStatesWithStart =
    QStringLiteral("Start:1 Stop:0 Exit:1 ...:1 Add:1 Remove:1 Clear:1 About:1 Force:1 SpaceToDot:1 Verify:1 "
                   "Label:1 KeepGoing:1 Skip:1 MaxSize:1 SelectAll:1");
// Every option is read when the run starts or as it goes: none may change
// under it (the label option among them, or one batch gets labels of both kinds).
inline const QString RunningStates =
    QStringLiteral("Start:0 Stop:1 Exit:0 ...:0 Add:0 Remove:0 Clear:0 About:1 Force:0 SpaceToDot:0 Verify:0 "
                   "Label:0 KeepGoing:0 Skip:0 MaxSize:0 SelectAll:0");
