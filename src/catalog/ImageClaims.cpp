// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalog/ImageClaims.h"

#include "catalog/ImageClaimFile.h"

namespace {

class TFileClaim : public IImageClaim {
public:
  explicit TFileClaim(std::unique_ptr<TImageClaimFile> AFile) : FFile(std::move(AFile)) {}
  std::optional<std::string> TakenOverFrom() const override
  {
    if (const auto &holder = FFile->TakenOver())
      return ClaimHolderText(*holder);
    return std::nullopt;
  }
  bool LossNoticed() const override { return FFile->LossNoticed(); }
  std::optional<TLoss> Loss() const noexcept override
  {
    if (const auto loss = FFile->Loss())
      return TLoss{loss->Taker, loss->ImageStands};
    return std::nullopt;
  }
  void EnsureStillHeld() const override { FFile->EnsureStillHeld(); }
  void NameTemporaryImage(const std::string &AName) override { FFile->NameTemporaryImage(AName); }

private:
  std::unique_ptr<TImageClaimFile> FFile;
};

} // namespace

std::unique_ptr<IImageClaim> ClaimImageByFile(const std::string &AImagePath, std::int64_t ATimeoutSeconds,
                                              const std::string &AFolder)
{
  TClaimSettings settings;
  settings.TimeoutSeconds = ATimeoutSeconds;
  try {
    return std::make_unique<TFileClaim>(std::make_unique<TImageClaimFile>(AImagePath, settings, ClaimMovieOf(AFolder)));
  } catch (const EClaimHeldForAnotherMovie &AHeld) {
    const std::optional<TClaimHolder> &holder = AHeld.Holder();
    std::optional<std::string> movie;
    if (holder && holder->Movie)
      movie = holder->Movie->Folder;
    throw EImageClaimedForAnotherMovie(AHeld.what(), holder ? std::optional(ClaimHolderText(*holder)) : std::nullopt,
                                       movie);
  }
}
