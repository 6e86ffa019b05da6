// ostrail-cli image: one folder -> one image file through TIsoBuilder.

#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/ProgressLine.h"
#include "cli/SkippedFiles.h"
#include "image/IsoBuilder.h"
#include "verify/ImageCheck.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

const char *const ImageUsage =
    "Usage: ostrail-cli image [--udf-revision default|max|1.02|1.50|2.00|2.01|2.50]\n"
    "                         [--volume-name NAME] [--verify] FOLDER IMAGE\n"
    "Writes a UDF image of FOLDER's contents to IMAGE: revision 2.50 and volume\n"
    "name BDAREA unless given. Revision 'default' is the image service's default,\n"
    "UDF 1.02; 'max' is the highest revision it supports, 2.50. With --verify the\n"
    "image is checked against FOLDER (as in 'ostrail-cli verify') before it takes\n"
    "its name; a failed check fails the command and keeps an earlier image.\n";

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
  return std::nullopt;
}

} // namespace

int RunImageCommand(int AArgc, char **AArgv)
{
  TImageOptions options;
  if (const auto status = ParseArguments(AArgc, AArgv, options))
    return *status;

  InstallInterruptHandler();
  TProgressLine line;
  const auto started = std::chrono::steady_clock::now();
  int lastPermille = -1;
  int lastCheckPermille = -1;
  auto builder = std::make_shared<TIsoBuilder>();
  builder->SetUDFRevision(options.Revision);
  builder->SetOnSkippedFiles([](const std::vector<std::string> &APaths) { PrintSkippedFiles(stderr, APaths); });
  builder->SetOnProgress([&](IIsoBuilder *ASender, std::int64_t ATotal, std::int64_t APosition, bool &AStop) {
    if (InterruptCount() > 0)
      ASender->Abort();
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
    builder->Build(options.Folder, options.Image, options.VolumeName);
  } catch (const std::exception &e) {
    line.Finish();
    std::fprintf(stderr, "ostrail-cli: %s\n", e.what());
    if (OutputLost())
      std::fputs("ostrail-cli: stopped because the output was closed (broken pipe)\n", stderr);
    return InterruptCount() > 0 ? InterruptExitStatus() : 1;
  }
  line.Finish();
  return 0;
}
