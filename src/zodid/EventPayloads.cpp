/*
 * Reads and writes the thread-started payload through the shared field coding, leaving the
 * instruction sources out of the output when there are none.
 */
#include "zodid/EventPayloads.hpp"

namespace zodid {

ThreadStartedEvent ThreadStartedEvent::fromJSON(const coding::Decoder& decoder) {
    ThreadStartedEvent event;
    coding::decodeFields(decoder, event);
    return event;
}

JSONValue ThreadStartedEvent::toJSON() const {
    JSONObject object;
    coding::encodeFields(*this, object);
    if (instructionSources.empty()) object.erase("instructionSources");
    return JSONValue(std::move(object));
}

}  // namespace zodid
