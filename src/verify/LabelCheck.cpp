// SPDX-License-Identifier: GPL-3.0-or-later
#include "verify/LabelCheck.h"

#include "udf/VolumeLabel.h"
#include "verify/UdfFields.h"

using namespace udfcheck;

namespace {

// A dstring of AFieldSize bytes (its last byte the length used) as UTF-8;
// nothing when it is no CS0 text.
std::optional<std::string> DString(const std::uint8_t *AAt, std::size_t AFieldSize)
{
  const std::size_t used = AAt[AFieldSize - 1];
  if (used >= AFieldSize)
    return std::nullopt;
  return Cs0ToUtf8(AAt, used);
}

struct TIdentifier {
  const char *Name;
  const std::uint8_t *At;
  std::size_t Size;
};

} // namespace

void CheckVolumeLabel(const std::uint8_t *ALogicalVolume, const std::uint8_t *APrimaryVolume,
                      const std::uint8_t *AFileSet, const std::optional<std::string> &AExpected,
                      TVerifyReport &AReport)
{
  const TIdentifier identifiers[] = {
      {"logical volume identifier", ALogicalVolume + 84, udf::LogicalVolumeIdentifierSize},
      {"primary volume identifier", APrimaryVolume + 24, udf::VolumeIdentifierSize},
      {"File Set Descriptor's logical volume identifier", AFileSet + 112, udf::LogicalVolumeIdentifierSize},
      {"file set identifier", AFileSet + 304, udf::VolumeIdentifierSize},
  };
  if (!AExpected) {
    const auto label = DString(identifiers[0].At, identifiers[0].Size);
    AReport.AddNote("the volume label is '" + label.value_or("") + "'");
    return;
  }
  const std::string shortLabel = udf::ShortVolumeLabel(*AExpected);
  for (const TIdentifier &identifier : identifiers) {
    const std::string expected =
        identifier.Size == udf::VolumeIdentifierSize && !shortLabel.empty() ? shortLabel : *AExpected;
    const auto found = DString(identifier.At, identifier.Size);
    if (!found)
      AReport.AddProblem("the " + std::string(identifier.Name) + " is no OSTA CS0 text (the label is to be '" +
                         expected + "')");
    else if (*found != expected)
      AReport.AddProblem("the " + std::string(identifier.Name) + " holds '" + *found + "', the label is to be '" +
                         expected + "'");
  }
}
