// SPDX-License-Identifier: GPL-3.0-or-later
#include "mount/MountNames.h"

#include "catalog/ImageNamePlan.h"

QString ImageNameKey(const QString &AName)
{
  return AName.toCaseFolded();
}

QStringList NameMoviesBeside(const QStringList &AMovies, const QStringList &ATaken, bool ASpaceToDot)
{
  return PlanFreeImageNames(AMovies, ASpaceToDot, ATaken);
}
