// SPDX-License-Identifier: GPL-3.0-or-later
#include "mount/MountNames.h"

#include "batch/ImageName.h"
#include "batch/ImageNamePlan.h"
#include "batch/NativePath.h"

#include <QSet>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

QString ImageNameKey(const QString &AName)
{
  return AName.toCaseFolded();
}

QStringList NameMoviesBeside(const QStringList &AMovies, const QStringList &ATaken, bool ASpaceToDot)
{
  if (ATaken.isEmpty())
    return PlanFreeImageNames(AMovies, ASpaceToDot);
  QSet<QString> taken;
  for (const QString &name : ATaken)
    taken.insert(ImageNameKey(name));
  // The batch hands out free names in the byte order of the folders' paths.
  std::vector<std::string> natives;
  for (const QString &movie : AMovies)
    natives.push_back(ToNativePath(movie));
  std::vector<qsizetype> order(static_cast<std::size_t>(AMovies.size()));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](qsizetype A, qsizetype B) {
    return natives[static_cast<std::size_t>(A)] < natives[static_cast<std::size_t>(B)];
  });
  QStringList names(AMovies.size());
  for (const qsizetype index : order) {
    const QString derived = DeriveImageName(AMovies[index], ASpaceToDot);
    QString name;
    for (int number = 1;; ++number) {
      name = NumberedImageName(derived, number);
      if (!taken.contains(ImageNameKey(name)))
        break;
    }
    taken.insert(ImageNameKey(name));
    names[index] = name;
  }
  return names;
}
