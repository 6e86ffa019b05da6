// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/ImageNamePlan.h"

#include "batch/BDMVStructure.h"
#include "batch/BatchError.h"
#include "batch/ImageName.h"
#include "batch/NativePath.h"
#include "image/ExistingImage.h"
#include "verify/ImageTree.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <utility>
#include <vector>

namespace {

std::string NativeOf(const QString &APath)
{
  return ToNativePath(APath);
}

struct TMovie {
  std::string Native; // the folder's path, whose bytes set the order
  QString Name; // derived, without ".iso"
  bool Scanned = false;
  std::optional<TSourceEntries> Tree;
  int Image = -1;
};

// One file of the output folder, under every name that leads to it.
struct TExistingImage {
  std::vector<QString> Names; // the file itself first, then links to it, in byte order
  std::string Path;
  std::optional<TImageEntries> Tree;
  std::vector<int> Movies; // that can take one of its names, in byte order
  int Movie = -1;
};

class TImageNamePlanner {
public:
  TImageNamePlanner(const QStringList &AMovies, const TImageNameOptions &AOptions) : FOptions(AOptions)
  {
    for (const QString &folder : AMovies) {
      TMovie movie;
      movie.Native = NativeOf(folder);
      movie.Name = DeriveImageName(folder, AOptions.SpaceToDot);
      FMovies.push_back(std::move(movie));
    }
    FOrder.resize(FMovies.size());
    std::iota(FOrder.begin(), FOrder.end(), 0);
    std::stable_sort(FOrder.begin(), FOrder.end(),
                     [this](int A, int B) { return FMovies[A].Native < FMovies[B].Native; });
    for (int index : FOrder)
      FFamilies[FMovies[index].Name.toCaseFolded()].push_back(index);
  }

  // Names as a run into an empty output folder gives them.
  QStringList FreeNames()
  {
    QStringList names;
    for (const QString &name : AssignFreeNames())
      names.append(name);
    return names;
  }

  QStringList Run()
  {
    FindExistingImages();
    AssignEqualImages();
    AssignEarlierImages();
    const std::vector<QString> names = AssignFreeNames();
    QStringList paths;
    for (const QString &name : names)
      paths.append(FOptions.OutputPrefix + name);
    return paths;
  }

private:
  // The families (folded derived names) a file name of the output folder
  // belongs to: "NAME.iso" to NAME's, "NAME (N).iso" to NAME's as well.
  std::vector<QString> FamiliesOf(const QString &AFileName) const
  {
    static const QString Suffix = QStringLiteral(".iso");
    static const QRegularExpression Numbered(QStringLiteral("^(.*) \\(([1-9][0-9]*)\\)$"),
                                             QRegularExpression::DotMatchesEverythingOption);
    std::vector<QString> families;
    const QString folded = AFileName.toCaseFolded();
    if (!folded.endsWith(Suffix))
      return families;
    const QString stem = folded.chopped(Suffix.size());
    if (FFamilies.contains(stem))
      families.push_back(stem);
    const QRegularExpressionMatch match = Numbered.match(stem);
    if (match.hasMatch() && FFamilies.contains(match.captured(1)))
      families.push_back(match.captured(1));
    return families;
  }

  void FindExistingImages()
  {
    const std::string folder = NativeOf(FOptions.OutputPrefix);
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) {
      if (errno == ENOENT || errno == ENOTDIR)
        return;
      throw EBatchError("Cannot list the output folder '" + folder + "': " + std::strerror(errno));
    }
    std::vector<std::string> entries;
    while (const dirent *entry = readdir(dir))
      entries.emplace_back(entry->d_name);
    closedir(dir);
    // The file itself names it before any link to it, then byte order.
    struct TName {
      bool Link;
      std::string Native;
      QString Name;
      std::vector<QString> Families;
    };
    std::map<std::pair<dev_t, ino_t>, std::vector<TName>> byIdentity;
    for (const std::string &native : entries) {
      const QString name = FromNativePath(native);
      std::vector<QString> families = FamiliesOf(name);
      if (families.empty())
        continue;
      const std::string path = folder + native;
      struct stat info {};
      struct stat link {};
      if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || lstat(path.c_str(), &link) != 0)
        continue;
      byIdentity[{info.st_dev, info.st_ino}].push_back(TName{!S_ISREG(link.st_mode), native, name, families});
    }
    for (auto &[identity, names] : byIdentity) {
      std::sort(names.begin(), names.end(),
                [](const TName &A, const TName &B) { return std::tie(A.Link, A.Native) < std::tie(B.Link, B.Native); });
      TExistingImage image;
      image.Path = folder + names.front().Native;
      if (!HoldsDiscImage(image.Path))
        continue;
      for (const TName &name : names) {
        image.Names.push_back(name.Name);
        for (const QString &family : name.Families)
          for (int movie : FFamilies.value(family))
            if (std::find(image.Movies.begin(), image.Movies.end(), movie) == image.Movies.end())
              image.Movies.push_back(movie);
      }
      std::sort(image.Movies.begin(), image.Movies.end(),
                [this](int A, int B) { return FMovies[A].Native < FMovies[B].Native; });
      try {
        image.Tree = ReadImageTree(image.Path);
      } catch (const std::exception &) {
        // An image that cannot be read holds no movie anyone can name.
      }
      FImages.push_back(std::move(image));
    }
  }

  const std::optional<TSourceEntries> &TreeOf(TMovie &AMovie)
  {
    if (!AMovie.Scanned) {
      AMovie.Scanned = true;
      if (!FExcluded) {
        // As the build leaves out the run's images inside a movie folder.
        std::vector<std::string> images;
        for (const TExistingImage &image : FImages)
          images.push_back(image.Path);
        FExcluded = FileIdentities(images);
        for (const QString &pattern : FOptions.ExcludePatterns)
          FPatterns.push_back(NativeOf(pattern));
      }
      try {
        AMovie.Tree =
            ScanSourceEntries(AMovie.Native, *FExcluded, FPatterns, StandardImageFolders(FOptions.CompleteBDMV));
      } catch (const std::exception &) {
        // A movie that cannot be scanned is recognised in no image; its
        // build will say why.
      }
    }
    return AMovie.Tree;
  }

  const TTreeComparison *Comparison(int AImage, int AMovie)
  {
    const auto key = std::make_pair(AImage, AMovie);
    if (const auto found = FComparisons.find(key); found != FComparisons.end())
      return found->second ? &*found->second : nullptr;
    std::optional<TTreeComparison> &result = FComparisons[key];
    const auto &tree = TreeOf(FMovies[AMovie]);
    if (FImages[AImage].Tree && tree)
      result = CompareImageTree(*FImages[AImage].Tree, *tree);
    return result ? &*result : nullptr;
  }

  std::vector<int> ImagesInNameOrder() const
  {
    std::vector<int> order(FImages.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [this](int A, int B) {
      return NativeOf(FImages[A].Names.front()) < NativeOf(FImages[B].Names.front());
    });
    return order;
  }

  // Every name an image stands under is taken, whichever movie it holds.
  std::vector<QString> AssignFreeNames()
  {
    QSet<QString> taken;
    for (const TExistingImage &image : FImages)
      for (const QString &name : image.Names)
        taken.insert(name.toCaseFolded());
    std::vector<QString> names(FMovies.size());
    for (int index : FOrder) {
      const TMovie &movie = FMovies[index];
      if (movie.Image >= 0) {
        names[index] = FImages[movie.Image].Names.front();
        continue;
      }
      QString name;
      for (int number = 1;; ++number) {
        name = NumberedImageName(movie.Name, number);
        if (!taken.contains(name.toCaseFolded()))
          break;
      }
      taken.insert(name.toCaseFolded());
      names[index] = name;
    }
    return names;
  }

  void Assign(int AImage, int AMovie)
  {
    FImages[AImage].Movie = AMovie;
    FMovies[AMovie].Image = AImage;
  }

  void AssignEqualImages()
  {
    for (int image : ImagesInNameOrder())
      for (int movie : FImages[image].Movies) {
        if (FMovies[movie].Image >= 0)
          continue;
        const TTreeComparison *comparison = Comparison(image, movie);
        if (comparison && comparison->Equal()) {
          Assign(image, movie);
          break;
        }
      }
  }

  // An image that no movie equals now may be an earlier image of one whose
  // folder has changed since: it goes to the movie it resembles most.
  void AssignEarlierImages()
  {
    for (int image : ImagesInNameOrder()) {
      if (FImages[image].Movie >= 0)
        continue;
      int best = -1;
      std::uint64_t bestWeight = 0;
      for (int movie : FImages[image].Movies) {
        if (FMovies[movie].Image >= 0)
          continue;
        const TTreeComparison *comparison = Comparison(image, movie);
        if (comparison && comparison->Resembles() && (best < 0 || comparison->SharedWeight > bestWeight)) {
          best = movie;
          bestWeight = comparison->SharedWeight;
        }
      }
      if (best >= 0)
        Assign(image, best);
    }
  }

  const TImageNameOptions &FOptions;
  std::vector<TMovie> FMovies;
  std::vector<int> FOrder; // movies in the byte order of their paths
  QHash<QString, std::vector<int>> FFamilies;
  std::vector<TExistingImage> FImages;
  std::optional<std::set<udf::TFileIdentity>> FExcluded;
  std::vector<std::string> FPatterns;
  std::map<std::pair<int, int>, std::optional<TTreeComparison>> FComparisons;
};

} // namespace

QStringList PlanImagePaths(const QStringList &AMovies, const TImageNameOptions &AOptions)
{
  return TImageNamePlanner(AMovies, AOptions).Run();
}

QStringList PlanFreeImageNames(const QStringList &AMovies, bool ASpaceToDot)
{
  TImageNameOptions options;
  options.SpaceToDot = ASpaceToDot;
  return TImageNamePlanner(AMovies, options).FreeNames();
}
