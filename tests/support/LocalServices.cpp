// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/LocalServices.h"

#include "udf/UniqueFd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in LoopbackAddress(int APort)
{
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(APort));
  return address;
}

} // namespace

int FreeLoopbackPort()
{
  const TUniqueFd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof address;
  if (probe.Get() < 0 || bind(probe.Get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      getsockname(probe.Get(), reinterpret_cast<sockaddr *>(&address), &length) != 0)
    return 0;
  return ntohs(address.sin_port);
}

bool LoopbackPortAnswers(int APort)
{
  const TUniqueFd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = LoopbackAddress(APort);
  return client.Get() >= 0 &&
         connect(client.Get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

std::filesystem::path SystemProgram(const std::string &AName)
{
  for (const char *folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin", "/usr/local/bin"})
    if (access((std::filesystem::path(folder) / AName).c_str(), X_OK) == 0)
      return std::filesystem::path(folder) / AName;
  return {};
}
