// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The smallest Blu-ray folder libbluray accepts: index.bdmv with one HDMV
// title, MovieObject.bdmv, and per playlist one .mpls with one play item,
// its .clpi and a short .m2ts. Playlist n lasts ASeconds[n].

#include <filesystem>
#include <vector>

void WriteSyntheticBluray(const std::filesystem::path &AFolder, const std::vector<unsigned> &ASeconds);
