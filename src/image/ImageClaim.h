// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the builder needs of a claim on its image, so that any number of
// workers build each image once. The claims themselves (files beside the
// images, their holders, heartbeats and takeovers) are kept by the catalog
// (catalog/ImageClaimFile.h), which hands the builder a claimer.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

// How long a claim may go without a heartbeat, unless a worker is told.
constexpr std::int64_t DefaultClaimTimeoutSeconds = 600;

class IImageClaim {
public:
  virtual ~IImageClaim() = default;
  // The worker this claim took over from ("HOST pid N"), when it was gone.
  virtual std::optional<std::string> TakenOverFrom() const = 0;
  // True once another worker has taken this claim over (cheap to ask often).
  virtual bool LossNoticed() const = 0;
  // Looks now: who took the claim over ("HOST pid N"), and whether that
  // worker's image stands; none while the claim is this worker's.
  struct TLoss {
    std::string Taker;
    bool ImageStands = false;
  };
  virtual std::optional<TLoss> Loss() const noexcept = 0;
  // Looks now: throws EIsoBuilderSkipped ("taken over by HOST pid N", or
  // "finished by HOST pid N") when another worker has taken the claim over.
  virtual void EnsureStillHeld() const = 0;
  // Names the unfinished image file (in the claim's folder) in the claim,
  // so that a worker that takes it over removes that file even where it
  // cannot list the folder.
  virtual void NameTemporaryImage(const std::string &AName) = 0;
};

// A live worker holds the image's claim for another movie than the one
// this worker means to put there, or does not say which: the image's name
// may have been given to two movies.
class EImageClaimedForAnotherMovie : public std::runtime_error {
public:
  EImageClaimedForAnotherMovie(const std::string &AWhat, std::optional<std::string> AHolder,
                               std::optional<std::string> AMovie)
      : std::runtime_error(AWhat), FHolder(std::move(AHolder)), FMovie(std::move(AMovie))
  {
  }
  // "HOST pid N"; none while the claim says nothing readable.
  const std::optional<std::string> &Holder() const { return FHolder; }
  // The folder the holder builds, when its claim says.
  const std::optional<std::string> &Movie() const { return FMovie; }

private:
  std::optional<std::string> FHolder;
  std::optional<std::string> FMovie;
};

// Claims the image AImagePath for the movie of AFolder; a claim silent for
// ATimeoutSeconds (and a few of its holder's heartbeats) is taken over.
// Throws EIsoBuilderSkipped ("being built by HOST pid N") when a live worker
// builds the same movie there, EImageClaimedForAnotherMovie when it builds
// another. Null: no claim could be made (the image's own file fails there).
using TImageClaimer = std::function<std::unique_ptr<IImageClaim>(
    const std::string &AImagePath, std::int64_t ATimeoutSeconds, const std::string &AFolder)>;
