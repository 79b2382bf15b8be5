/*
 * Asks the kernel for the user behind a connected socket, through a socket option on Linux and
 * getpeereid() elsewhere. The macro must precede the first include, because the system headers
 * declare struct ucred only when it is set.
 */
#if defined(__linux__) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE 1  // struct ucred
#endif

#include "pellmark_browser_mcp/PeerCredentials.hpp"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace pellmark {

std::optional<uid_t> peerUserID(int socket) noexcept {
#if defined(__linux__)
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    if (length != sizeof credentials) {
        // getsockopt() succeeded here and set no errno, yet callers read the cause from it.
        errno = EINVAL;
        return std::nullopt;
    }
    return credentials.uid;
#else
    uid_t user = 0;
    gid_t group = 0;
    if (::getpeereid(socket, &user, &group) != 0) return std::nullopt;
    return user;
#endif
}

}  // namespace pellmark
