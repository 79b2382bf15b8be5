// Where reading a model fails, whatever the kind of failure: for rows whose kind is
// not the point (or is still settling), only the coding path is checked.
#pragma once

#include "support/ModelCoding.hpp"

#include <string>
#include <string_view>

namespace zodid::tests {

// "fails at <path>" ("$" for the top level) for the failure of reading T from `json`;
// "ok" when it reads.
template <class T>
std::string failurePlace(std::string_view json) {
    try {
        (void)readJSON<T>(json);
    } catch (const coding::DecodingError& error) {
        std::string path;
        for (const auto& component : error.codingPath()) path += (path.empty() ? "" : ".") + component;
        return "fails at " + (path.empty() ? std::string("$") : path);
    }
    return "ok";
}

}  // namespace zodid::tests
