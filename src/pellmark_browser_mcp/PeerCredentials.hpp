// Who is on the other end of a connected Unix-domain socket. The bridge asks before it
// sends the token, so that only a process of its own user ever receives it.
#pragma once

#include <optional>
#include <sys/types.h>

namespace pellmark {

// The effective user id of the socket's peer, or nothing with errno set when the system
// cannot tell (SO_PEERCRED on Linux, getpeereid on macOS and the BSDs).
[[nodiscard]] std::optional<uid_t> peerUserID(int socket) noexcept;

}  // namespace pellmark
