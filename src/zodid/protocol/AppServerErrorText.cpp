/*
 * Turns caught errors into text and tells an abort from other failures. Each question can be put
 * to an exception or to an exception_ptr: the pointer forms rethrow to get the object back, then
 * call the reference forms, which decide by dynamic_cast.
 */
#include "zodid/AppServerErrorText.hpp"

#include "zodid/ThreadRunError.hpp"
#include "zodid/ZodidProcessError.hpp"

namespace zodid {

namespace {

std::string decodingErrorDescription(const std::string& kind, const coding::DecodingError& context) {
    std::string path;
    for (const auto& component : context.codingPath()) {
        // Skipping empty components avoids stray dots: {"a", "", "b"} gives "a.b". When nothing is
        // left, the path becomes "$".
        if (component.empty()) continue;
        if (!path.empty()) path += '.';
        path += component;
    }
    if (path.empty()) path = "$";
    std::string text = "App-server decode error at " + path + ": " + kind + ": " + context.debugDescription();
    if (const auto& underlying = context.underlyingDescription()) text += " (" + *underlying + ")";
    return text;
}

}  // namespace

std::string appServerProtocolErrorDescription(const std::exception& error) {
    const auto* decoding = dynamic_cast<const coding::DecodingError*>(&error);
    if (decoding == nullptr) return error.what();
    using Kind = coding::DecodingError::Kind;
    switch (decoding->kind()) {
        case Kind::typeMismatch:
            return decodingErrorDescription("type mismatch for " + decoding->subject(), *decoding);
        case Kind::valueNotFound:
            return decodingErrorDescription("missing value for " + decoding->subject(), *decoding);
        case Kind::keyNotFound:
            return decodingErrorDescription("missing key '" + decoding->subject() + "'", *decoding);
        case Kind::dataCorrupted: return decodingErrorDescription("data corrupted", *decoding);
    }
    // Reached only when kind() matches none of the cases above.
    return error.what();
}

std::string appServerProtocolErrorDescription(const std::exception_ptr& error) {
    try {
        // Needs a non-null pointer, as rethrow_exception requires.
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return appServerProtocolErrorDescription(caught);
    } catch (...) {
        return "Unknown error";
    }
}

bool isAbortError(const std::exception& error) noexcept {
    // A process error counts only when its kind is aborted; one of kind exited or spawnFailed
    // gives false.
    if (dynamic_cast<const OperationCancelled*>(&error) != nullptr) return true;
    const auto* process = dynamic_cast<const ZodidProcessError*>(&error);
    return process != nullptr && process->kind() == ZodidProcessError::Kind::aborted;
}

bool isAbortError(const std::exception_ptr& error) noexcept {
    // The null test must come before the rethrow, which is undefined for a null pointer.
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return isAbortError(caught);
    } catch (...) {
        return false;
    }
}

}  // namespace zodid
