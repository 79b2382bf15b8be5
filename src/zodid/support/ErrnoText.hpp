// The errors the library makes from an errno value. They carry the standard's generic
// codes, which callers compare with std::make_error_code(std::errc::...), and the C
// library's own untranslated texts: a translated text may have the C library load a
// charset converter, through the dynamic loader and its lock, which a shared object's
// constructor may hold while it waits for a lock of the library's. Made in the C locale,
// whose messages need no converter, these errors load nothing, so they are made, and
// their texts read, with any lock held, and in a forked copy whose loader was left
// midway. (A generic code's text comes from strerror, which takes the C library's locale
// lock for reading, as any strerror does; errnoText takes none.)
#pragma once

#include <locale.h>
#include <string>
#include <system_error>

namespace zodid::support {

// "Broken pipe" for EPIPE; "Unknown error <n>" for a value the C library does not know.
[[nodiscard]] std::string errnoText(int error);

// A code's text as errnoText() gives it, for the generic and system categories; another
// category's message() made as under UntranslatedMessages.
[[nodiscard]] std::string errorCodeText(const std::error_code& code);

// While one lives, the calling thread's locale is the C locale, whose messages the C
// library neither translates nor converts: a standard error made meanwhile (a
// std::system_error, a std::filesystem::filesystem_error) takes its text in English and
// loads nothing. The thread's own locale is back once the scope ends, also when an
// exception made inside leaves it. Takes no lock.
class UntranslatedMessages {
public:
    UntranslatedMessages() noexcept;
    ~UntranslatedMessages();
    UntranslatedMessages(const UntranslatedMessages&) = delete;
    UntranslatedMessages& operator=(const UntranslatedMessages&) = delete;

private:
    locale_t c_ = nullptr;
    locale_t previous_ = nullptr;
};

// std::system_error "<what>: <text>" with std::generic_category()'s code for `error`.
[[noreturn]] void throwErrno(int error, const char* what);
[[noreturn]] void throwErrno(int error, const std::string& what);

}  // namespace zodid::support
