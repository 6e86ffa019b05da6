// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the benchmarks that make libraries of small files share.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

// Says what failed, with the system's reason, and ends the benchmark.
[[noreturn]] inline void Fail(const std::string &AWhat)
{
  std::perror(AWhat.c_str());
  std::exit(1);
}

// A file of ASize bytes of one letter, its folders made.
inline void WriteSmall(const std::filesystem::path &APath, std::size_t ASize)
{
  std::filesystem::create_directories(APath.parent_path());
  const std::string bytes(ASize, static_cast<char>('a' + ASize % 26));
  const int fd = open(APath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    Fail(APath.string());
  close(fd);
}

// Seconds since AFrom.
inline double Seconds(std::chrono::steady_clock::time_point AFrom)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - AFrom).count();
}

inline double Median(std::vector<double> AValues)
{
  std::sort(AValues.begin(), AValues.end());
  return AValues[AValues.size() / 2];
}
