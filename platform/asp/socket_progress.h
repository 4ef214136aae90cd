// What the kernel knows of a TCP connection's progress, for deadlines that
// bound progress rather than a whole transfer.
#pragma once

#include <cstdint>

namespace platform::asp {

// Bytes of what this side sent that the peer has acknowledged so far on
// the connection `fd` (a count that only grows); 0 when the kernel does
// not tell.
uint64_t BytesTakenByPeer(int fd);

}  // namespace platform::asp
