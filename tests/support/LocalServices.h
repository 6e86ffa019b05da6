// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What tests that start a real server (smbd, an NFS server) need of the
// machine: a free port on the loopback, whether a server answers on it yet,
// and where the system keeps a server's program.

#include <filesystem>
#include <string>

// A TCP port on the loopback interface that nothing listens on now; 0 when
// none could be found.
int FreeLoopbackPort();

// True when something accepts TCP connections on APort of the loopback.
bool LoopbackPortAnswers(int APort);

// A program of the system by its name, looked for in the system's program
// folders (servers live in sbin, which a user's PATH may lack); empty when
// it is not installed.
std::filesystem::path SystemProgram(const std::string &AName);
