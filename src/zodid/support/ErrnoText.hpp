// The errors the library makes from an errno value. Their texts are the C library's own
// descriptions, untranslated: a translated text may have the C library load a charset
// converter, through the dynamic loader and its lock, which a shared object's constructor
// may hold while it waits for a lock of the library's. So these errors are made, and their
// texts read, with any lock held, and in a forked copy whose loader was left midway.
#pragma once

#include <string>
#include <system_error>

namespace zodid::support {

// "Broken pipe" for EPIPE; "Unknown error <n>" for a value the C library does not know.
[[nodiscard]] std::string errnoText(int error);

// Codes of errno values whose message() is errnoText(). They compare equal to the
// std::errc conditions, as the standard's generic codes do.
[[nodiscard]] const std::error_category& errnoCategory() noexcept;
[[nodiscard]] std::error_code errnoCode(int error) noexcept;

// std::system_error "<what>: <text>" with errnoCode(error).
[[noreturn]] void throwErrno(int error, const char* what);
[[noreturn]] void throwErrno(int error, const std::string& what);

}  // namespace zodid::support
