// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/RevisionOption.h"

#include "cli/CommandLine.h"

#include <map>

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

TUDFRevision RevisionOption(const TParsedCommand &AParsed, TUDFRevision ADefault)
{
  const auto text = AParsed.Value("udf-revision");
  if (!text)
    return ADefault;
  const auto revision = ParseRevision(*text);
  if (!revision)
    throw EUsageError("unknown UDF revision '" + *text + "'");
  return *revision;
}
