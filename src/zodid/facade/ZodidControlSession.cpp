#include "zodid/ZodidControlSession.hpp"

#include "zodid/AppServerInitializeCapabilities.hpp"
#include "zodid/AppServerRPCClient.hpp"
#include "zodid/OperationCancelled.hpp"
#include "zodid/support/LibraryMapping.hpp"
#include "zodid/support/ThreadStart.hpp"

#include <atomic>
#include <iterator>
#include <utility>

namespace zodid {

struct ZodidControlSession::RelayThread {
    support::LibraryThread thread;

    // The last reference to a session may go away on its own relay thread, which must
    // then let itself finish instead of joining itself.
    static void stopAndJoin(const std::unique_ptr<RelayThread>& relay) {
        if (!relay || !relay->thread.joinable()) return;
        relay->thread.request_stop();
        if (relay->thread.identity().isCurrent()) {
            relay->thread.detach();
        } else {
            relay->thread.join();
        }
    }
};

namespace {

// A subscriber keeps this many undelivered notifications, the newest.
constexpr std::size_t subscriberBufferSize = 32;
// The most notifications relayed in one pass: more would only be copied to be dropped.
constexpr std::size_t relayBatchLimit = subscriberBufferSize;
// The client keeps this many notifications the relay has not taken yet, the newest, as
// the subscribers do: 32 relay passes' worth, so that a relay thread held up for a
// moment in a burst costs a subscriber that keeps up nothing, and a stalled one costs
// at most this many notifications of memory.
constexpr std::size_t relayBacklogLimit = 32 * relayBatchLimit;

// The management capabilities with the experimental API on: the app-server refuses the
// remote-control calls without it, and the session's one child serves every call.
AppServerInitializeCapabilities sessionCapabilities() {
    AppServerInitializeCapabilities capabilities = AppServerInitializeCapabilities::management();
    capabilities.experimentalAPI = true;
    return capabilities;
}

// Counts one relay thread in its session's count for as long as the thread's work is alive.
class LiveRelayThreadMark {
public:
    explicit LiveRelayThreadMark(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) {
        ++*count_;
    }
    LiveRelayThreadMark(LiveRelayThreadMark&& other) noexcept = default;
    LiveRelayThreadMark(const LiveRelayThreadMark&) = delete;
    LiveRelayThreadMark& operator=(const LiveRelayThreadMark&) = delete;
    LiveRelayThreadMark& operator=(LiveRelayThreadMark&&) = delete;
    ~LiveRelayThreadMark() {
        if (count_) --*count_;
    }

private:
    std::shared_ptr<std::atomic<std::size_t>> count_;  // null once moved from
};

}  // namespace

std::shared_ptr<ZodidControlSession> ZodidControlSession::make(std::string executablePath,
                                                               std::vector<std::string> zodidPathDirectories,
                                                               ZodidOptions options) {
    return std::shared_ptr<ZodidControlSession>(
        new ZodidControlSession(std::move(executablePath), std::move(zodidPathDirectories), std::move(options)));
}

ZodidControlSession::ZodidControlSession(std::string executablePath, std::vector<std::string> zodidPathDirectories,
                                         ZodidOptions options)
    : executablePath_(std::move(executablePath)),
      zodidPathDirectories_(std::move(zodidPathDirectories)),
      options_(std::move(options)) {}

ZodidControlSession::~ZodidControlSession() { tearDown(detachAll()); }

void ZodidControlSession::close() { tearDown(detachAll()); }

ZodidControlSession::Detached ZodidControlSession::detachAll() {
    const std::lock_guard lock(mutex_);
    Detached detached;
    detached.client = std::exchange(client_, nullptr);
    detached.relayThread = std::move(relayThread_);
    detached.subscribers = std::exchange(subscribers_, {});
    return detached;
}

void ZodidControlSession::tearDown(Detached detached) {
    if (detached.relayThread) detached.relayThread->thread.request_stop();
    for (auto& [id, subscriber] : detached.subscribers) subscriber->finish();
    if (detached.client) detached.client->terminate();
    RelayThread::stopAndJoin(detached.relayThread);
}

std::size_t ZodidControlSession::subscriberCount() const {
    const std::lock_guard lock(mutex_);
    return subscribers_.size();
}

std::shared_ptr<AppServerRPCClient> ZodidControlSession::resolvedClient() {
    // Before the session's mutex: the relay thread starts under it.
    support::keepLibraryMapped();
    std::unique_ptr<RelayThread> replacedRelay;
    std::shared_ptr<AppServerRPCClient> client;
    {
        const std::lock_guard lock(mutex_);
        if (client_) return client_;
        client = std::make_shared<AppServerRPCClient>(executablePath_, zodidPathDirectories_, options_,
                                                      sessionCapabilities(), ChannelPolicy::newest(relayBacklogLimit));
        // Without a relay thread (a thread limit) the call fails here and the session keeps
        // no client; the next call tries again.
        auto relay = std::make_unique<RelayThread>();
        relay->thread =
            support::startThread([client, session = weak_from_this(), mark = LiveRelayThreadMark(liveRelayThreads_)](
                                     std::stop_token stop) { relayLoop(std::move(stop), client, session); });
        client_ = client;
        replacedRelay = std::move(relayThread_);
        relayThread_ = std::move(relay);
    }
    RelayThread::stopAndJoin(replacedRelay);
    return client;
}

void ZodidControlSession::dropAfterFailure(const std::shared_ptr<AppServerRPCClient>& client) {
    {
        const std::lock_guard lock(mutex_);
        if (client_ != client) return;
        client_.reset();
    }
    client->terminate();
}

void ZodidControlSession::relayLoop(std::stop_token stop, std::shared_ptr<AppServerRPCClient> client,
                                    std::weak_ptr<ZodidControlSession> session) {
    const auto stream = client->notifications();
    std::vector<ZodidControlNotification> batch;  // kept: its storage serves every pass
    while (!stop.stop_requested()) {
        std::optional<AppServerRPCNotification> notification;
        try {
            notification = stream.next(stop);
        } catch (const OperationCancelled&) {
            return;
        }
        if (!notification || stop.stop_requested()) return;
        // What has arrived meanwhile goes along: a subscriber is woken once per batch,
        // not once per notification.
        batch.clear();
        try {
            do {
                batch.emplace_back(std::move(notification->method), std::move(notification->params));
            } while (batch.size() < relayBatchLimit && (notification = stream.channel().tryNext()));
            if (const auto owner = session.lock()) owner->relay(batch, client.get());
        } catch (...) {
            // Out of memory: this batch is lost, not the relay (nor the host).
        }
    }
}

void ZodidControlSession::relay(std::vector<ZodidControlNotification>& batch, const AppServerRPCClient* sender) {
    const std::lock_guard lock(mutex_);
    if (!client_ || client_.get() != sender) return;
    // Every subscriber but the last gets copies; the last one takes the notifications.
    for (auto entry = subscribers_.begin(); entry != subscribers_.end(); ++entry) {
        if (std::next(entry) == subscribers_.end()) {
            (void)entry->second->sendAll(std::move(batch));
        } else {
            (void)entry->second->sendAll(batch);
        }
    }
}

ChannelReceiver<ZodidControlNotification> ZodidControlSession::notifications() {
    (void)resolvedClient();
    auto channel = std::make_shared<Channel<ZodidControlNotification>>(ChannelPolicy::newest(subscriberBufferSize));
    std::uint64_t id = 0;
    {
        const std::lock_guard lock(mutex_);
        id = nextSubscriberID_++;
        subscribers_.emplace(id, channel);
    }
    channel->onCancel([session = weak_from_this(), id] {
        if (const auto owner = session.lock()) owner->removeSubscriber(id);
    });
    return ChannelReceiver<ZodidControlNotification>(std::move(channel));
}

void ZodidControlSession::removeSubscriber(std::uint64_t id) {
    Subscriber removed;
    const std::lock_guard lock(mutex_);
    const auto found = subscribers_.find(id);
    if (found == subscribers_.end()) return;
    removed = std::move(found->second);
    subscribers_.erase(found);
}

}  // namespace zodid
