/*
 * Delivers a child's two output pipes: standard output goes chunk by chunk into a channel,
 * standard error into a locked buffer that returns a bounded tail. Reader handlers do the delivery
 * and share ownership of the channel or buffer with its consumer.
 */
#include "zodid/process/AppServerOutput.hpp"

#include "zodid/process/PipeReadLoop.hpp"
#include "zodid/support/Text.hpp"

namespace zodid {

ChannelReceiver<std::string> appServerOutputChunks(support::SharedFileDescriptor fd, std::function<void()> onReadStart,
                                                   std::function<void()> onChunkEnqueued,
                                                   std::function<void()> onEOF) {
    auto channel = std::make_shared<Channel<std::string>>();
    // Shared by the read loop and the cancel callback, which captures this signal and not the
    // channel, so the channel does not end up owning itself.
    auto wake = std::make_shared<support::WakeSignal>();
    // The consumer gone: the reader stops and lets go of the pipe.
    channel->onCancel([wake] { wake->notify(); });
    PipeReader::Handlers handlers{
        .onReadStart = std::move(onReadStart),
        .onChunk =
            [channel, onChunkEnqueued = std::move(onChunkEnqueued)](std::string chunk) {
                // Runs before send(), so the consumer cannot handle a chunk that this callback has
                // not yet announced.
                if (onChunkEnqueued) onChunkEnqueued();
                channel->send(std::move(chunk));
            },
        .onEOF =
            [channel, onEOF = std::move(onEOF)] {
                if (onEOF) onEOF();
                channel->finish();
            },
    };
    startPipeReadLoop(std::move(fd), std::move(wake), std::move(handlers), [](bool) {});
    return ChannelReceiver<std::string>(std::move(channel));
}

void AppServerLockedData::append(std::string_view bytes) {
    std::lock_guard lock(lock_);
    data_.append(bytes);
    // Cut back only now and then, so appending stays cheap.
    if (data_.size() > 2 * retainedBytes) {
        // The cut comes once more than 2 MiB are held and leaves the last 1 MiB, so over 1 MiB
        // more must arrive before bytes are moved again.
        data_.erase(0, data_.size() - retainedBytes);
        truncated_ = true;
    }
}

std::string AppServerLockedData::string() const {
    std::lock_guard lock(lock_);
    std::string_view retained = data_;
    if (retained.size() > retainedBytes) {
        retained.remove_prefix(retained.size() - retainedBytes);
    }
    // Right after a cut the size equals retainedBytes, so only truncated_ tells that the front may
    // lie inside a character. A UTF-8 character has at most three continuation bytes: if E2 82 AC
    // lost its E2, 82 and AC are skipped.
    if (truncated_ || retained.size() < data_.size()) {
        // Start at a character boundary rather than mid-sequence.
        for (int i = 0; i < 3 && !retained.empty() && (static_cast<unsigned char>(retained.front()) & 0xC0) == 0x80; ++i) {
            retained.remove_prefix(1);
        }
    }
    return support::repairUTF8(retained);
}

std::unique_ptr<PipeReader> collectStandardError(support::SharedFileDescriptor fd,
                                                 std::shared_ptr<AppServerLockedData> data) {
    return std::make_unique<PipeReader>(
        std::move(fd), PipeReader::Handlers{.onChunk = [data = std::move(data)](std::string chunk) { data->append(chunk); }});
}

}  // namespace zodid
