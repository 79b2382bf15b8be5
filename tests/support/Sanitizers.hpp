// Which sanitizer the build runs under, for tests, fixtures and helpers whose check a
// sanitizer's runtime changes or cannot take part in. g++ says it with __SANITIZE_*__,
// clang with __has_feature.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZODID_TESTS_UNDER_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer)
#define ZODID_TESTS_UNDER_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ZODID_TESTS_UNDER_ADDRESS_SANITIZER)
#define ZODID_TESTS_UNDER_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(ZODID_TESTS_UNDER_THREAD_SANITIZER)
#define ZODID_TESTS_UNDER_THREAD_SANITIZER 1
#endif

namespace zodid::tests {

#ifdef ZODID_TESTS_UNDER_ADDRESS_SANITIZER
inline constexpr bool underAddressSanitizer = true;
#else
inline constexpr bool underAddressSanitizer = false;
#endif
#ifdef ZODID_TESTS_UNDER_THREAD_SANITIZER
inline constexpr bool underThreadSanitizer = true;
#else
inline constexpr bool underThreadSanitizer = false;
#endif

}  // namespace zodid::tests
