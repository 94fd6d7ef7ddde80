#include "platform/run_claim.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/digest.h"

namespace varo::platform {

// A listening socket in the abstract namespace: the kernel frees its name with the last
// descriptor, whatever way the process ends. The name is not private to the user, so a
// holder of another user does not count.
struct RunClaim::Impl {
  int fd = -1;
};

namespace {

sockaddr_un AddressOf(const std::string& name, socklen_t& length) {
  Sha256 digest;
  digest.Update(name.data(), name.size());
  const std::string text = "varo/" + std::to_string(::getuid()) + "/" + digest.Finish();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path[0] stays 0: the abstract namespace.
  std::memcpy(address.sun_path + 1, text.data(), text.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
  return address;
}

// Whether the socket bound to `address` is one of this user's.
bool HeldByThisUser(const sockaddr_un& address, socklen_t length) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  bool ours = true;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) ours = peer.uid == ::getuid();
  }
  ::close(fd);
  return ours;
}

}  // namespace

RunClaim::RunClaim() : m_impl(std::make_unique<Impl>()) {}
RunClaim::~RunClaim() { Release(); }

bool RunClaim::Take(const std::string& name) {
  Release();
  socklen_t length = 0;
  const sockaddr_un address = AddressOf(name, length);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(fd, 4) == 0) {
    m_impl->fd = fd;
    return true;
  }
  const bool taken = errno == EADDRINUSE;
  ::close(fd);
  return !(taken && HeldByThisUser(address, length));
}

void RunClaim::Release() {
  if (m_impl->fd >= 0) ::close(m_impl->fd);
  m_impl->fd = -1;
}

double SiblingStartSeconds() { return 0; }

}  // namespace varo::platform
