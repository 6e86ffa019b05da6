// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ActionButton.h"

#include <QAbstractButton>
#include <QAction>

namespace {

void FollowAction(QAbstractButton *AButton, const QAction *AAction, bool AKeepOwnCaption)
{
  if (!AKeepOwnCaption)
    AButton->setText(AAction->text());
  AButton->setToolTip(AAction->toolTip() == AAction->text() ? QString() : AAction->toolTip());
  AButton->setEnabled(AAction->isEnabled());
  AButton->setVisible(AAction->isVisible());
}

} // namespace

void LinkButtonToAction(QAbstractButton *AButton, QAction *AAction, bool AKeepOwnCaption)
{
  FollowAction(AButton, AAction, AKeepOwnCaption);
  QObject::connect(AAction, &QAction::changed, AButton,
                   [AButton, AAction, AKeepOwnCaption] { FollowAction(AButton, AAction, AKeepOwnCaption); });
  QObject::connect(AButton, &QAbstractButton::clicked, AAction, [AAction] { AAction->trigger(); });
}
