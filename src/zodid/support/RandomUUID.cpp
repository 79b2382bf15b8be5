/*
 * Builds an identifier from sixteen bytes of getrandom, or of /dev/urandom where the kernel lacks
 * that call. Both readers loop until the buffer is full, so a short read cannot leave zero bytes
 * in the result. An interrupted call is repeated; other read errors are thrown.
 */
#include "zodid/support/RandomUUID.hpp"

#include "zodid/support/ErrnoText.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace zodid::support {

namespace {

void fillFromURandom(std::uint8_t* bytes, std::size_t count) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwErrno(errno, "cannot open /dev/urandom");
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd, bytes + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // End of file sets no errno, so EIO stands in for it. A real error is saved before
            // close can overwrite it.
            const int error = got < 0 ? errno : EIO;
            ::close(fd);
            throwErrno(error, "cannot read /dev/urandom");
        }
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
}

void fillSecureRandom(std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::getrandom(bytes + done, count - done, 0);
        if (got < 0 && errno == EINTR) continue;
        // Bytes already drawn are kept; the device fills only the rest.
        if (got < 0 && errno == ENOSYS) return fillFromURandom(bytes + done, count - done);
        if (got < 0) throwErrno(errno, "getrandom failed");
        done += static_cast<std::size_t>(got);
    }
}

}  // namespace

std::string randomUUIDString() {
    std::array<std::uint8_t, 16> bytes{};
    fillSecureRandom(bytes.data(), bytes.size());
    // The low four bits stay random: 0xB7 becomes 0x47, so the 13th digit is 4.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    // The low six bits stay random: 0xE5 becomes 0xA5.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace zodid::support
