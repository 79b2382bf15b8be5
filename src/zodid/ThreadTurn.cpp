#include "zodid/ThreadTurn.hpp"

namespace zodid {

ThreadTurnItemsListResponse LegacyThreadTurnItemsListResponse::entries(const std::string& turnID) const {
    ThreadTurnItemsListResponse result;
    result.data.reserve(data.size());
    for (const auto& item : data) result.data.push_back(ThreadItemEntry{turnID, item});
    result.nextCursor = nextCursor;
    result.backwardsCursor = backwardsCursor;
    return result;
}

}  // namespace zodid
