// A library test seam set for as long as an object lives: the value while it lives, the
// library's own (the seam's zero) once it is gone.
#pragma once

namespace zodid::tests {

template <class Value, void (*set)(Value) noexcept>
class ScopedTestSetting {
public:
    explicit ScopedTestSetting(Value value) { set(value); }
    ~ScopedTestSetting() { set(Value{}); }
    ScopedTestSetting(const ScopedTestSetting&) = delete;
    ScopedTestSetting& operator=(const ScopedTestSetting&) = delete;
};

}  // namespace zodid::tests
