// ostrail-cli image: one folder -> one image file through TIsoBuilder.

#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/ProgressLine.h"
#include "cli/SkippedFiles.h"
#include "cli/SsifSharingLines.h"
#include "batch/AacsCheck.h"
#include "batch/MovieLabel.h"
#include "batch/NativePath.h"
#include "image/IsoBuilder.h"
#include "cli/ExcludeOption.h"
#include "udf/PathPatterns.h"
#include "udf/VolumeLabel.h"
#include "verify/ImageCheck.h"

#include <QDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

const char *const ImageUsage =
    "Usage: ostrail-cli image [--udf-revision default|max|1.02|1.50|2.00|2.01|2.50]\n"
    "                         [--volume-name NAME|auto] [--exclude PATTERN]...\n"
    "                         [--verify] FOLDER IMAGE\n"
    "Writes a UDF image of FOLDER's contents to IMAGE: revision 2.50 and volume\n"
    "name BDAREA unless given. Revision 'default' is the image service's default,\n"
    "UDF 1.02; 'max' is the highest revision it supports, 2.50. With --verify the\n"
    "image is checked against FOLDER (as in 'ostrail-cli verify') before it takes\n"
    "its name; a failed check fails the command and keeps an earlier image.\n"
    "The volume name goes whole into the logical volume identifier (126 Latin-1\n"
    "or 63 other characters) and as much as fits (30 or 15) into the primary\n"
    "volume identifier. 'auto' takes the disc's title from FOLDER's\n"
    "BDMV/META/DL/bdmt_*.xml, else FOLDER's name.\n"
    "--exclude leaves out what PATTERN matches, relative to FOLDER and letter case\n"
    "aside: a name at any depth (AACS, *.txt) or, with '/', a path (BDMV/JAR/*).\n";

namespace {

std::optional<TUDFRevision> ParseRevision(const std::string &AText)
{
  static const std::map<std::string, TUDFRevision> names{
      {"default", TUDFRevision::udfDefault}, {"max", TUDFRevision::udfMaximum},
      {"1.02", TUDFRevision::udfRev102},     {"1.50", TUDFRevision::udfRev150},
      {"2.00", TUDFRevision::udfRev200},     {"2.01", TUDFRevision::udfRev201},
      {"2.50", TUDFRevision::udfRev250}};
  const auto found = names.find(AText);
  if (found == names.end())
    return std::nullopt;
  return found->second;
}

struct TImageOptions {
  TUDFRevision Revision = TUDFRevision::udfRev250;
  std::string VolumeName = "BDAREA";
  std::vector<std::string> ExcludePatterns;
  bool Verify = false;
  std::string Folder;
  std::string Image;
};

int UsageError(const std::string &AMessage)
{
  std::fprintf(stderr, "ostrail-cli image: %s\n%s", AMessage.c_str(), ImageUsage);
  return 2;
}

// Returns an exit status when the arguments are unusable.
std::optional<int> ParseArguments(int AArgc, char **AArgv, TImageOptions &AOptions)
{
  std::vector<std::string> positional;
  for (int i = 0; i < AArgc; ++i) {
    const std::string argument = AArgv[i];
    const bool hasValue = i + 1 < AArgc;
    if (argument == "--udf-revision") {
      if (!hasValue)
        return UsageError("--udf-revision needs a value");
      const auto revision = ParseRevision(AArgv[++i]);
      if (!revision)
        return UsageError(std::string("unknown UDF revision '") + AArgv[i] + "'");
      AOptions.Revision = *revision;
    } else if (argument == "--volume-name") {
      if (!hasValue)
        return UsageError("--volume-name needs a value");
      AOptions.VolumeName = AArgv[++i];
    } else if (argument == "--exclude") {
      if (!hasValue)
        return UsageError("--exclude needs a value");
      AOptions.ExcludePatterns.push_back(AArgv[++i]);
    } else if (argument == "--verify") {
      AOptions.Verify = true;
    } else if (argument == "--") {
      positional.insert(positional.end(), AArgv + i + 1, AArgv + AArgc);
      break;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return UsageError("unknown option '" + argument + "'");
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.size() != 2)
    return UsageError("expected a FOLDER and an IMAGE");
  AOptions.Folder = positional[0];
  AOptions.Image = positional[1];
  if (const auto problem = ExcludePatternProblem(AOptions.ExcludePatterns))
    return UsageError(*problem);
  return std::nullopt;
}

// "auto": the movie's own label, as a batch gives it.
std::string ResolveVolumeName(const TImageOptions &AOptions)
{
  if (AOptions.VolumeName != "auto")
    return AOptions.VolumeName;
  return MovieVolumeLabel(QDir::cleanPath(QDir::current().absoluteFilePath(FromNativePath(AOptions.Folder))), false)
      .toStdString();
}

// Readers that show the primary volume identifier see only its start.
void NoteShortenedLabel(const std::string &AVolumeName)
{
  const std::string shortLabel = udf::ShortVolumeLabel(AVolumeName);
  if (shortLabel.empty() || shortLabel == AVolumeName)
    return;
  std::fprintf(stderr,
               "ostrail-cli image: volume name '%s' is longer than the primary volume identifier holds (30 Latin-1 "
               "or 15 other characters): it holds '%s'; the logical volume identifier holds the whole name\n",
               AVolumeName.c_str(), shortLabel.c_str());
}

void ShowAacsWarnings(const TImageOptions &AOptions)
{
  const QString folder = FromNativePath(AOptions.Folder);
  for (const QString &warning : AacsWarnings(folder, udf::TPathPatterns(AOptions.ExcludePatterns)))
    std::fprintf(stderr, "ostrail-cli image: warning: %s\n", warning.toUtf8().constData());
  std::fflush(stderr);
}

} // namespace

int RunImageCommand(int AArgc, char **AArgv)
{
  TImageOptions options;
  if (const auto status = ParseArguments(AArgc, AArgv, options))
    return *status;

  const std::string volumeName = ResolveVolumeName(options);
  // A name no identifier can hold is refused before anything is created.
  try {
    CreateUdfFileSystemImage(TImageIdentity{})->SetVolumeName(volumeName);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "ostrail-cli: %s\n", e.what());
    return 1;
  }
  NoteShortenedLabel(volumeName);
  ShowAacsWarnings(options);
  InstallInterruptHandler();
  TProgressLine line;
  const auto started = std::chrono::steady_clock::now();
  int lastPermille = -1;
  int lastCheckPermille = -1;
  auto builder = std::make_shared<TIsoBuilder>();
  builder->SetUDFRevision(options.Revision);
  builder->SetOnSkippedFiles([](const std::vector<std::string> &APaths) { PrintSkippedFiles(stderr, APaths); });
  builder->SetOnLeftOutFiles([](const std::vector<std::string> &APaths) { PrintLeftOutFiles(stderr, APaths); });
  builder->SetOnSsifSharing([](const TSsifSharing &ASharing) { PrintSsifSharing(stderr, ASharing); });
  builder->SetExcludePatterns(options.ExcludePatterns);
  // A stop can come at any moment, the scan included; the builder asks.
  builder->SetOnStopCheck([] { return InterruptCount() > 0; });
  builder->SetOnProgress([&](IIsoBuilder *, std::int64_t ATotal, std::int64_t APosition, bool &AStop) {
    const int permille = static_cast<int>(ATotal > 0 ? APosition * 1000 / ATotal : 1000);
    if (permille == lastPermille)
      return;
    lastPermille = permille;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    line.Show(FormatImageProgress(ATotal, APosition, elapsed.count()));
    // Nobody reads the progress any more: end as a program killed by the
    // closed pipe would, but without leaving the unfinished image behind.
    AStop = AStop || OutputLost();
  });
  if (options.Verify) {
    builder->SetImageCheck(VerifyingImageCheck([&](const std::string &, const std::string &ANote) {
      line.Finish();
      std::fprintf(stderr, "ostrail-cli: %s\n", ANote.c_str());
    }));
    builder->SetOnCheckProgress([&](IIsoBuilder *ASender, std::int64_t ATotal, std::int64_t APosition, bool &) {
      if (InterruptCount() > 0)
        ASender->Abort();
      const int permille = static_cast<int>(ATotal > 0 ? APosition * 1000 / ATotal : 1000);
      if (permille == lastCheckPermille)
        return;
      lastCheckPermille = permille;
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      line.Show("verify " + FormatImageProgress(ATotal, APosition, elapsed.count()));
    });
  }
  try {
    builder->Build(options.Folder, options.Image, volumeName);
  } catch (const EIsoBuilderStopped &) {
    line.Finish();
    // The builder's own wording of a stop is not for this screen.
    std::fprintf(stderr, "ostrail-cli: the run was stopped%s; no image was written to '%s'\n",
                 OutputLost() ? " because the output was closed (broken pipe)" : "", options.Image.c_str());
    return InterruptExitStatus();
  } catch (const std::exception &e) {
    line.Finish();
    std::fprintf(stderr, "ostrail-cli: %s\n", e.what());
    return InterruptCount() > 0 ? InterruptExitStatus() : 1;
  }
  line.Finish();
  return 0;
}
