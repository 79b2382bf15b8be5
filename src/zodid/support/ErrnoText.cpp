#include "zodid/support/ErrnoText.hpp"

#include <cstring>

namespace zodid::support {

namespace {

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
#define ZODID_ERRNO_TEXT_UNTRANSLATED 1
#else
// strerror_r's text, taken in the C locale; it comes in two kinds.
[[maybe_unused]] const char* strerrorResult(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* strerrorResult(const char* result, const char*) { return result; }
#endif

const char* describe(int error, [[maybe_unused]] char (&buffer)[128]) noexcept {
#if defined(ZODID_ERRNO_TEXT_UNTRANSLATED)
    return ::strerrordesc_np(error);  // glibc's text, never translated, no lock
#else
    const UntranslatedMessages untranslated;
    return strerrorResult(::strerror_r(error, buffer, sizeof buffer), buffer);
#endif
}

}  // namespace

std::string errnoText(int error) {
    char buffer[128];
    const char* text = describe(error, buffer);
    if (text != nullptr && *text != '\0') return text;
    return "Unknown error " + std::to_string(error);
}

std::string errorCodeText(const std::error_code& code) {
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
        return errnoText(code.value());
    }
    const UntranslatedMessages untranslated;
    return code.message();
}

// glibc gives back its one static C locale here, which it neither allocates nor frees.
UntranslatedMessages::UntranslatedMessages() noexcept
    : c_(::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {
    if (c_ != static_cast<locale_t>(nullptr)) previous_ = ::uselocale(c_);
}

UntranslatedMessages::~UntranslatedMessages() {
    if (c_ == static_cast<locale_t>(nullptr)) return;
    ::uselocale(previous_);
    ::freelocale(c_);
}

// The error is made in place under the C locale, which its unwinding gives back.
void throwErrno(int error, const char* what) {
    const UntranslatedMessages untranslated;
    throw std::system_error(error, std::generic_category(), what);
}

void throwErrno(int error, const std::string& what) {
    const UntranslatedMessages untranslated;
    throw std::system_error(error, std::generic_category(), what);
}

}  // namespace zodid::support
