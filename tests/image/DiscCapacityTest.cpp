// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/DiscCapacity.h"

#include <gtest/gtest.h>

namespace {

TEST(DiscCapacityTest, SizeLimitsAsPeopleWriteThem)
{
  const std::pair<const char *, std::optional<std::uint64_t>> cases[] = {
      {"25GB", 25'000'000'000},          {"23.3GiB", 25'018'184'499}, {"23.3 gib", 25'018'184'499},
      {"700M", 734'003'200},             {"1.5k", 1536},               {"2kB", 2000},
      {"4096", 4096},                    {"4096B", 4096},              {"1TB", 1'000'000'000'000},
      {"bd25", 25'025'314'816},          {"BD-25", 25'025'314'816},    {"Bd-50", 50'050'629'632},
      {"bd66", 66'571'993'088},          {"bd100", 100'103'356'416},   {"BD128", 128'001'769'472},
      {"0", std::nullopt},               {"0.5", std::nullopt},        {".5G", std::nullopt},
      {"5.", std::nullopt},              {"1e9", std::nullopt},        {"-5", std::nullopt},
      {"1.2.3", std::nullopt},           {"", std::nullopt},           {"bd", std::nullopt},
      {"bd30", std::nullopt},            {"25 gigs", std::nullopt},    {"99999999999TB", std::nullopt},
  };
  for (const auto &[text, bytes] : cases)
    EXPECT_EQ(ParseSizeLimit(text), bytes) << text;
}

TEST(DiscCapacityTest, TheSmallestDiscAnImageFitsWhole)
{
  const std::pair<std::uint64_t, const char *> cases[] = {
      {1, "BD-25"},
      {25'025'314'816, "BD-25"},
      {25'025'314'817, "BD-50"},
      {86ULL << 30, "BD-100"}, // 86 GiB: no BD-50, no BD-66
      {128'001'769'472, "BD-128"},
      {128'001'769'473, nullptr},
  };
  for (const auto &[bytes, name] : cases) {
    const TDisc *disc = SmallestDiscFor(bytes);
    EXPECT_EQ(disc ? std::string(disc->Name) : std::string(), name ? std::string(name) : std::string()) << bytes;
  }
}

} // namespace
