// Whole-buffer reads and writes on raw descriptors, used for the socket and the standard
// streams alike. A call interrupted by a signal is repeated; nothing here raises SIGPIPE
// for a socket whose peer is gone.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <sys/types.h>

namespace pellmark {

// One read of at most `size` bytes: the count, 0 at the end of the stream, or -1 with errno set.
[[nodiscard]] ssize_t readSome(int descriptor, char* data, std::size_t size) noexcept;

// Reads exactly `size` bytes; false at an early end of the stream (errno 0) or a failure (errno set).
[[nodiscard]] bool readFully(int descriptor, char* data, std::size_t size) noexcept;

// Writes every byte with write(2); false when the descriptor fails or accepts nothing.
[[nodiscard]] bool writeFully(int descriptor, std::string_view bytes) noexcept;

// Writes the pieces' bytes in order with writev(2), as writeFully() does one buffer.
[[nodiscard]] bool writeFully(int descriptor, std::span<const std::string_view> pieces) noexcept;

// Writes every byte to a socket; a peer that went away gives false (EPIPE), never a signal.
[[nodiscard]] bool sendFully(int socket, std::string_view bytes) noexcept;

// What a pipe holds unless told otherwise, and the most an unprivileged process may ask
// for by default.
constexpr std::size_t defaultPipeBytes = std::size_t{64} << 10;
constexpr std::size_t largePipeBytes = std::size_t{1} << 20;

// Lets the pipe at `descriptor` hold at least `bytes`, up to largePipeBytes: a long write
// then goes out in fewer rounds, each of which wakes the reader. A pipe that holds as much
// already, a descriptor that is not a pipe, or a size the system refuses is left as it is.
void growPipeToHold(int descriptor, std::size_t bytes) noexcept;

}  // namespace pellmark
