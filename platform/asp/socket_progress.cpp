// Kept apart from the files that use Asio: the kernel's <linux/tcp.h>,
// which has the acknowledged byte count, clashes with the C library's
// <netinet/tcp.h>, which Asio includes.
#include "platform/asp/socket_progress.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace platform::asp {

uint64_t BytesTakenByPeer(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
  if (size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) return 0;
  return info.tcpi_bytes_acked;
}

}  // namespace platform::asp
