// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalog/ImageNamePlan.h"

#include "catalog/CatalogError.h"
#include "catalog/ImageFileName.h"
#include "catalog/ImageRecord.h"
#include "catalog/NativePath.h"
#include "image/ExistingImage.h"
#include "verify/ImageTree.h"
#include "verify/ImageVerifier.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using TFingerprint = std::uint64_t;

// Names, kinds and sizes of a tree, so that trees that may be equal are
// found by one lookup; CompareImageTree then decides, times included.
class TFingerprinter {
public:
  void Add(const std::string &APath, bool AIsDirectory, std::uint64_t ASize)
  {
    Bytes(APath.data(), APath.size() + 1);
    const std::uint64_t size = AIsDirectory ? ~std::uint64_t{0} : ASize;
    Bytes(&size, sizeof size);
  }
  TFingerprint Value() const { return FHash; }

private:
  void Bytes(const void *AData, std::size_t ACount)
  {
    const auto *bytes = static_cast<const unsigned char *>(AData);
    for (std::size_t i = 0; i < ACount; ++i)
      FHash = (FHash ^ bytes[i]) * 1099511628211ULL;
  }
  TFingerprint FHash = 1469598103934665603ULL;
};

TFingerprint FingerprintOf(const TImageEntries &ATree)
{
  TFingerprinter print;
  for (const auto &[path, entry] : ATree)
    print.Add(path, entry.IsDirectory, entry.Size);
  return print.Value();
}

TFingerprint FingerprintOf(const TSourceEntries &ATree)
{
  TFingerprinter print;
  for (const auto &[path, entry] : ATree)
    print.Add(path, entry.IsDirectory, entry.Size);
  return print.Value();
}

struct TMovie {
  std::string Native; // the folder's path, whose bytes set the order
  QString Name; // derived, without ".iso"
  QString Family; // Name case-folded
  std::optional<TRecordDigest> Key;
  bool Scanned = false;
  std::optional<TSourceEntries> Tree;
  int Image = -1;
};

// One file of the output folder, under every name that leads to it.
struct TExistingImage {
  std::vector<QString> Names; // the file itself first, then links to it, in byte order
  std::string Path;
  std::optional<TImageRecord> Record;
  std::vector<QString> Families; // of its names
  int Movie = -1;
};

class TImageNamePlanner {
public:
  TImageNamePlanner(const QStringList &AMovies, const TImageNameOptions &AOptions) : FOptions(AOptions)
  {
    for (const QString &folder : AMovies) {
      TMovie movie;
      movie.Native = ToNativePath(folder);
      movie.Name = DeriveImageName(folder, AOptions.SpaceToDot);
      movie.Family = ImageNameKey(movie.Name);
      FMovies.push_back(std::move(movie));
    }
    FOrder.resize(FMovies.size());
    std::iota(FOrder.begin(), FOrder.end(), 0);
    std::stable_sort(FOrder.begin(), FOrder.end(),
                     [this](int A, int B) { return FMovies[A].Native < FMovies[B].Native; });
    for (int index : FOrder)
      FFamilies[FMovies[index].Family].push_back(index);
  }

  // Names as a run gives them into an output folder whose only images are
  // other movies' under the names ATaken.
  QStringList FreeNames(const QStringList &ATaken)
  {
    for (const QString &name : ATaken)
      FTaken.insert(ImageNameKey(name));
    QStringList names;
    for (const QString &name : AssignFreeNames())
      names.append(name);
    return names;
  }

  QStringList Run(std::vector<QStringList> *ANotes)
  {
    FNotes = ANotes;
    if (FNotes)
      FNotes->assign(FMovies.size(), QStringList());
    FindExistingImages();
    AssignRecordedImages();
    AdoptImagesWithoutRecord();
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
    const QString folded = ImageNameKey(AFileName);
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

  void Note(int AMovie, const QString &AText) const
  {
    if (FNotes)
      (*FNotes)[static_cast<std::size_t>(AMovie)].append(AText);
  }

  void FindExistingImages()
  {
    const std::string folder = ToNativePath(FOptions.OutputPrefix);
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) {
      if (errno == ENOENT || errno == ENOTDIR)
        return;
      throw ECatalogError("Cannot list the output folder '" + folder + "': " + std::strerror(errno));
    }
    std::vector<std::string> entries;
    while (const dirent *entry = readdir(dir))
      entries.emplace_back(entry->d_name);
    closedir(dir);
    std::error_code error;
    const std::filesystem::path realFolder = std::filesystem::canonical(folder, error);
    // The file itself names it before any link to it, then byte order.
    struct TName {
      bool Link;
      std::string Native;
      QString Name;
    };
    std::map<std::pair<dev_t, ino_t>, std::vector<TName>> byIdentity;
    for (const std::string &native : entries) {
      const QString name = FromNativePath(native);
      if (FamiliesOf(name).empty())
        continue;
      const std::string path = folder + native;
      struct stat link {};
      if (lstat(path.c_str(), &link) != 0)
        continue;
      struct stat info {};
      if (S_ISLNK(link.st_mode)) {
        // A link that leads out of this folder keeps its name from every
        // movie, so that nothing is ever written through it (the build
        // refuses it too); one that leads to a file of this folder is that
        // file's second name, and one to a free name here is free.
        std::error_code linkError;
        std::filesystem::path target = std::filesystem::read_symlink(path, linkError);
        if (!linkError)
          target = std::filesystem::weakly_canonical(realFolder / target, linkError);
        if (linkError || target.parent_path() != realFolder) {
          FTaken.insert(ImageNameKey(name));
          continue;
        }
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
          continue;
      } else if (!S_ISREG(link.st_mode)) {
        continue;
      } else {
        info = link;
      }
      byIdentity[{info.st_dev, info.st_ino}].push_back(TName{S_ISLNK(link.st_mode), native, name});
    }
    for (auto &[identity, names] : byIdentity) {
      std::sort(names.begin(), names.end(),
                [](const TName &A, const TName &B) { return std::tie(A.Link, A.Native) < std::tie(B.Link, B.Native); });
      TExistingImage image;
      image.Path = folder + names.front().Native;
      // Another file under an image's name: the build refuses to replace
      // it, naming it.
      const std::string target = std::filesystem::canonical(image.Path, error).string();
      if (!HoldsDiscImage(target))
        continue;
      for (const TName &name : names) {
        image.Names.push_back(name.Name);
        for (const QString &family : FamiliesOf(name.Name))
          if (std::find(image.Families.begin(), image.Families.end(), family) == image.Families.end())
            image.Families.push_back(family);
      }
      image.Record = ReadImageRecord(target);
      FImages.push_back(std::move(image));
    }
    std::sort(FImages.begin(), FImages.end(), [](const TExistingImage &A, const TExistingImage &B) {
      return ToNativePath(A.Names.front()) < ToNativePath(B.Names.front());
    });
  }

  const TRecordDigest &KeyOf(TMovie &AMovie)
  {
    if (!AMovie.Key)
      AMovie.Key = MovieKeyOf(AMovie.Native, ToNativePath(FOptions.OutputPrefix));
    return *AMovie.Key;
  }

  void Assign(int AImage, int AMovie)
  {
    FImages[AImage].Movie = AMovie;
    FMovies[AMovie].Image = AImage;
  }

  // Rule 1: one key lookup per movie of a family that has recorded images.
  void AssignRecordedImages()
  {
    std::map<TRecordDigest, std::vector<int>> byMovie; // images in name order
    QSet<QString> families;
    for (int image = 0; image < static_cast<int>(FImages.size()); ++image)
      if (FImages[image].Record) {
        byMovie[FImages[image].Record->Movie].push_back(image);
        for (const QString &family : FImages[image].Families)
          families.insert(family);
      }
    for (const QString &family : families)
      for (int movie : FFamilies.value(family)) {
        if (FMovies[movie].Image >= 0)
          continue;
        const auto found = byMovie.find(KeyOf(FMovies[movie]));
        if (found == byMovie.end())
          continue;
        for (int image : found->second)
          if (FImages[image].Movie < 0 &&
              std::find(FImages[image].Families.begin(), FImages[image].Families.end(), family) !=
                  FImages[image].Families.end()) {
            Assign(image, movie);
            break;
          }
      }
  }

  std::vector<std::string> ExcludedPaths() const
  {
    // As the build leaves out the output folder and its images, should
    // they lie inside a movie folder.
    std::vector<std::string> paths{ToNativePath(FOptions.OutputPrefix)};
    for (const TExistingImage &image : FImages)
      paths.push_back(image.Path);
    return paths;
  }

  const std::optional<TSourceEntries> &TreeOf(TMovie &AMovie)
  {
    if (!AMovie.Scanned) {
      AMovie.Scanned = true;
      if (!FExcluded) {
        FExcluded = FileIdentities(ExcludedPaths());
        for (const QString &pattern : FOptions.ExcludePatterns)
          FPatterns.push_back(ToNativePath(pattern));
      }
      try {
        AMovie.Tree = ScanSourceEntries(AMovie.Native, *FExcluded, FPatterns, FOptions.StandardFolders);
      } catch (const std::exception &) {
        // A movie that cannot be scanned is recognised in no image; its
        // build will say why.
      }
    }
    return AMovie.Tree;
  }

  // The movies of AFamily without an image, by the fingerprint of their
  // trees: each movie scanned once, whatever the number of images.
  const std::multimap<TFingerprint, int> &MoviesByTree(const QString &AFamily)
  {
    if (const auto found = FTreesByFamily.find(AFamily); found != FTreesByFamily.end())
      return found->second;
    std::multimap<TFingerprint, int> &trees = FTreesByFamily[AFamily];
    for (int movie : FFamilies.value(AFamily))
      if (FMovies[movie].Image < 0)
        if (const auto &tree = TreeOf(FMovies[movie]))
          trees.emplace(FingerprintOf(*tree), movie);
    return trees;
  }

  // Rule 2.
  void AdoptImagesWithoutRecord()
  {
    for (int image = 0; image < static_cast<int>(FImages.size()); ++image) {
      TExistingImage &existing = FImages[image];
      if (existing.Record || existing.Movie >= 0)
        continue;
      std::optional<TImageEntries> tree;
      try {
        tree = ReadImageTree(existing.Path);
      } catch (const std::exception &) {
        continue; // an image that cannot be read holds no movie anyone can name
      }
      const TFingerprint print = FingerprintOf(*tree);
      std::vector<int> owners;
      for (const QString &family : existing.Families) {
        const auto range = MoviesByTree(family).equal_range(print);
        for (auto candidate = range.first; candidate != range.second; ++candidate) {
          TMovie &movie = FMovies[candidate->second];
          if (movie.Image < 0 && std::find(owners.begin(), owners.end(), candidate->second) == owners.end() &&
              CompareImageTree(*tree, *TreeOf(movie)).Equal())
            owners.push_back(candidate->second);
        }
      }
      std::sort(owners.begin(), owners.end(),
                [this](int A, int B) { return FMovies[A].Native < FMovies[B].Native; });
      if (owners.size() == 1)
        Assign(image, owners.front());
      else if (owners.size() > 1)
        AdoptByContents(image, owners);
    }
  }

  // Several movies have the tree of an image without a record (a copy, or
  // a copy edited under the same sizes and times): the one whose files the
  // image holds byte for byte owns it.
  void AdoptByContents(int AImage, const std::vector<int> &AOwners)
  {
    TVerifyOptions options;
    options.ExcludedPaths = ExcludedPaths();
    options.ExcludePatterns = FPatterns;
    options.StandardFolders = FOptions.StandardFolders;
    for (int movie : AOwners) {
      try {
        if (VerifyImage(FImages[AImage].Path, FMovies[movie].Native, options).Passed()) {
          Assign(AImage, movie);
          return;
        }
      } catch (const std::exception &) {
        // Not this movie's, as far as can be told.
      }
    }
    for (int movie : AOwners)
      Note(movie, QStringLiteral("'%1' carries no record and has the tree of this movie and of %2 more, none of "
                                 "which it holds byte for byte: it is left as it is, to no movie")
                      .arg(FromNativePath(FImages[AImage].Path))
                      .arg(AOwners.size() - 1));
  }

  // Every name an image stands under is taken, whichever movie it holds.
  std::vector<QString> AssignFreeNames()
  {
    QSet<QString> taken = FTaken;
    for (const TExistingImage &image : FImages)
      for (const QString &name : image.Names)
        taken.insert(ImageNameKey(name));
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
        if (!taken.contains(ImageNameKey(name)))
          break;
      }
      taken.insert(ImageNameKey(name));
      names[index] = name;
    }
    return names;
  }

  const TImageNameOptions &FOptions;
  std::vector<TMovie> FMovies;
  std::vector<int> FOrder; // movies in the byte order of their paths
  QHash<QString, std::vector<int>> FFamilies;
  std::vector<TExistingImage> FImages; // in the byte order of their first names
  QSet<QString> FTaken; // names no movie may take, folded
  std::optional<std::set<udf::TFileIdentity>> FExcluded;
  std::vector<std::string> FPatterns;
  std::map<QString, std::multimap<TFingerprint, int>> FTreesByFamily;
  std::vector<QStringList> *FNotes = nullptr;
};

} // namespace

QStringList PlanImagePaths(const QStringList &AMovies, const TImageNameOptions &AOptions,
                           std::vector<QStringList> *ANotes)
{
  return TImageNamePlanner(AMovies, AOptions).Run(ANotes);
}

QStringList PlanFreeImageNames(const QStringList &AMovies, bool ASpaceToDot, const QStringList &ATaken)
{
  TImageNameOptions options;
  options.SpaceToDot = ASpaceToDot;
  return TImageNamePlanner(AMovies, options).FreeNames(ATaken);
}
