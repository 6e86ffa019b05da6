// ostrail-cli image: one folder -> one image file through TIsoBuilder.

#include "cli/CommandTables.h"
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
  bool Quiet = false;
  bool ShareSsif = true;
  bool Help = false;
  std::string Folder;
  std::string Image;
};

// Throws EUsageError; AOptions.Help set means nothing else was read.
void ParseImageArguments(int AArgc, char **AArgv, TImageOptions &AOptions)
{
  const TParsedCommand parsed = ParseCommand(ImageCommandTable(), AArgc, AArgv);
  AOptions.Help = parsed.Help();
  if (AOptions.Help)
    return;
  if (const auto text = parsed.Value("udf-revision")) {
    const auto revision = ParseRevision(*text);
    if (!revision)
      throw EUsageError("unknown UDF revision '" + *text + "'");
    AOptions.Revision = *revision;
  }
  AOptions.VolumeName = parsed.Value("volume-name").value_or(AOptions.VolumeName);
  AOptions.ExcludePatterns = parsed.Values("exclude");
  AOptions.Verify = parsed.IsSet("verify");
  AOptions.Quiet = parsed.IsSet("quiet");
  AOptions.ShareSsif = !parsed.IsSet("no-share-ssif");
  if (parsed.Positionals().size() != 2)
    throw EUsageError("expected a FOLDER and an IMAGE");
  AOptions.Folder = parsed.Positionals()[0];
  AOptions.Image = parsed.Positionals()[1];
  if (const auto problem = ExcludePatternProblem(AOptions.ExcludePatterns))
    throw EUsageError(*problem);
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
  try {
    ParseImageArguments(AArgc, AArgv, options);
  } catch (const EUsageError &AError) {
    return ReportUsageError("image", AError.what());
  }
  if (options.Help) {
    std::fputs(CommandHelp(ImageCommandTable()).c_str(), stdout);
    return 0;
  }

  const std::string volumeName = ResolveVolumeName(options);
  // A name no identifier can hold is refused before anything is created.
  try {
    CreateUdfFileSystemImage(TImageIdentity{})->SetVolumeName(volumeName);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "ostrail-cli: %s\n", e.what());
    return 1;
  }
  if (!options.Quiet)
    NoteShortenedLabel(volumeName);
  ShowAacsWarnings(options);
  InstallInterruptHandler();
  TProgressLine line;
  const auto started = std::chrono::steady_clock::now();
  int lastPermille = -1;
  int lastCheckPermille = -1;
  auto builder = std::make_shared<TIsoBuilder>();
  builder->SetUDFRevision(options.Revision);
  builder->SetShareInterleaved(options.ShareSsif);
  if (!options.Quiet) {
    builder->SetOnSkippedFiles([](const std::vector<std::string> &APaths) { PrintSkippedFiles(stderr, APaths); });
    builder->SetOnLeftOutFiles([](const std::vector<std::string> &APaths) { PrintLeftOutFiles(stderr, APaths); });
    builder->SetOnSsifSharing([](const TSsifSharing &ASharing) { PrintSsifSharing(stderr, ASharing); });
  }
  builder->SetExcludePatterns(options.ExcludePatterns);
  // A stop can come at any moment, the scan included; the builder asks.
  builder->SetOnStopCheck([] { return InterruptCount() > 0; });
  builder->SetOnProgress([&](IIsoBuilder *, std::int64_t ATotal, std::int64_t APosition, bool &AStop) {
    const int permille = static_cast<int>(ATotal > 0 ? APosition * 1000 / ATotal : 1000);
    if (permille == lastPermille)
      return;
    lastPermille = permille;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (!options.Quiet)
      line.Show(FormatImageProgress(ATotal, APosition, elapsed.count()));
    // Nobody reads the progress any more: end as a program killed by the
    // closed pipe would, but without leaving the unfinished image behind.
    AStop = AStop || OutputLost();
  });
  if (options.Verify) {
    builder->SetImageCheck(VerifyingImageCheck([&](const std::string &, const std::string &ANote) {
      if (options.Quiet)
        return;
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
      if (options.Quiet)
        return;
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
