// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Special files (FIFOs, sockets, devices) hold no bytes to image and are
// left out; the command line says so once for each, so that nobody looks
// for them in the image later.

#include <cstdio>
#include <string>
#include <vector>

void PrintSkippedFiles(std::FILE *AOut, const std::vector<std::string> &APaths);

// What --exclude patterns left out, once each.
void PrintLeftOutFiles(std::FILE *AOut, const std::vector<std::string> &APaths);
