#include "zodid/support/ErrnoText.hpp"

#include <cstring>

namespace zodid::support {

namespace {

#if !(defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32)))
// Elsewhere strerror_r's text, which is not translated there; it comes in two kinds.
[[maybe_unused]] const char* strerrorResult(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* strerrorResult(const char* result, const char*) { return result; }
#endif

const char* describe(int error, [[maybe_unused]] char (&buffer)[128]) noexcept {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    return ::strerrordesc_np(error);  // glibc's text, never translated, no lock
#else
    return strerrorResult(::strerror_r(error, buffer, sizeof buffer), buffer);
#endif
}

class ErrnoCategory final : public std::error_category {
public:
    constexpr ErrnoCategory() noexcept = default;
    const char* name() const noexcept override { return "errno"; }
    std::string message(int error) const override { return errnoText(error); }
    std::error_condition default_error_condition(int error) const noexcept override {
        return {error, std::generic_category()};
    }
};

// Never destroyed: the library's threads may make errors while the process exits.
union LastingCategory {
    constexpr LastingCategory() noexcept : category() {}
    ~LastingCategory() {}
    ErrnoCategory category;
};
constinit LastingCategory lasting;

}  // namespace

std::string errnoText(int error) {
    char buffer[128];
    const char* text = describe(error, buffer);
    if (text != nullptr && *text != '\0') return text;
    return "Unknown error " + std::to_string(error);
}

const std::error_category& errnoCategory() noexcept { return lasting.category; }

std::error_code errnoCode(int error) noexcept { return {error, errnoCategory()}; }

void throwErrno(int error, const char* what) { throw std::system_error(errnoCode(error), what); }

void throwErrno(int error, const std::string& what) { throw std::system_error(errnoCode(error), what); }

}  // namespace zodid::support
