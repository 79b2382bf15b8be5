// Compact JSON kept in pieces: the bytes written while reading, with long runs of the
// text that was read borrowed in between instead of copied. For relaying a large member
// without a second copy of it; borrowed bytes live as long as the text's buffer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pellmark {

struct JSONTextPieces {
    // The borrowed bytes come right before `written[at]` (at most written.size()).
    struct Borrowed {
        std::size_t at;
        std::string_view bytes;
    };
    // A run of text shorter than this is copied: a piece of its own would cost more.
    static constexpr std::size_t borrowedBytes = 16 * 1024;

    std::string written;
    std::vector<Borrowed> borrowed;  // in ascending `at`

    void clear() noexcept {
        written.clear();
        borrowed.clear();
    }

    // Calls piece(std::string_view) for every non-empty piece, in order.
    template <class PieceCall>
    void forEachPiece(PieceCall&& piece) const {
        std::size_t from = 0;
        for (const Borrowed& part : borrowed) {
            if (part.at > from) piece(std::string_view(written).substr(from, part.at - from));
            if (!part.bytes.empty()) piece(part.bytes);
            from = part.at;
        }
        if (written.size() > from) piece(std::string_view(written).substr(from));
    }

    [[nodiscard]] std::string joined() const {
        std::string text;
        forEachPiece([&text](std::string_view piece) { text.append(piece); });
        return text;
    }
};

}  // namespace pellmark
