// A blocking multi-producer, single-consumer channel: the library's asynchronous
// stream. Producers `send` and then `finish` (normally or with an error); the consumer
// calls `next()`, which blocks until an element, the end (nullopt) or the stream's
// error (rethrown), or iterates with range-for. A channel may keep every element
// (unbounded) or only the newest N. When the consumer gives up (`cancel()` or the
// last consumer handle is gone), producers learn it from `isCancelled()`, from
// `send` returning false, and from the cancellation callback.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "zodid/OperationCancelled.hpp"

namespace zodid {

struct ChannelPolicy {
    // 0 keeps every element; N > 0 keeps the newest N, dropping the oldest.
    std::size_t keepNewest = 0;
    static ChannelPolicy unbounded() { return {0}; }
    static ChannelPolicy newest(std::size_t count) { return {count}; }
};

template <class T>
class Channel {
public:
    explicit Channel(ChannelPolicy policy = ChannelPolicy::unbounded()) : policy_(policy) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Enqueues an element. Returns false (and drops it) once the channel has finished
    // or its consumer has gone.
    bool send(T value) {
        {
            std::lock_guard lock(mutex_);
            if (finished_ || cancelled_) return false;
            if (policy_.keepNewest != 0 && buffer_.size() >= policy_.keepNewest) buffer_.pop_front();
            buffer_.push_back(std::move(value));
        }
        ready_.notify_one();
        return true;
    }

    // Enqueues the elements of `values` in order, as many sends would, waking the
    // consumer once. Elements of an rvalue container are moved, others copied.
    template <class Values>
    bool sendAll(Values&& values) {
        {
            std::lock_guard lock(mutex_);
            if (finished_ || cancelled_) return false;
            for (auto& value : values) {
                if (policy_.keepNewest != 0 && buffer_.size() >= policy_.keepNewest) buffer_.pop_front();
                if constexpr (std::is_rvalue_reference_v<Values&&>) {
                    buffer_.push_back(std::move(value));
                } else {
                    buffer_.push_back(value);
                }
            }
        }
        ready_.notify_one();
        return true;
    }

    // Ends the stream after the elements already sent; later calls do nothing.
    void finish() { finishWith(nullptr); }
    // Ends the stream with an error that next() throws after the buffered elements.
    void finish(std::exception_ptr error) { finishWith(std::move(error)); }

    // The consumer gives up: buffered elements are dropped, producers are told, and
    // the cancellation callback runs once (outside the lock).
    void cancel() {
        std::function<void()> onCancel;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return;
            cancelled_ = true;
            buffer_.clear();
            onCancel = std::move(onCancel_);
        }
        ready_.notify_all();
        if (onCancel) onCancel();
    }

    // Runs when the consumer cancels (at once if it already has). Not run on finish.
    void onCancel(std::function<void()> callback) {
        {
            std::lock_guard lock(mutex_);
            if (!cancelled_) {
                onCancel_ = std::move(callback);
                return;
            }
        }
        if (callback) callback();
    }

    [[nodiscard]] bool isCancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }
    [[nodiscard]] bool isFinished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }
    // The elements sent and not yet taken.
    [[nodiscard]] std::size_t size() const {
        std::lock_guard lock(mutex_);
        return buffer_.size();
    }

    // The next element; nullopt at the end (or after cancel); throws the stream's error.
    std::optional<T> next() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !buffer_.empty() || finished_ || cancelled_; });
        return takeLocked();
    }

    // Like next(), but a stop request ends the wait with OperationCancelled.
    std::optional<T> next(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait(lock, stop, [&] { return !buffer_.empty() || finished_ || cancelled_; })) {
            throw OperationCancelled();
        }
        return takeLocked();
    }

    // Waits at most until `deadline`; nullopt from the outer optional means time-out.
    template <class Clock, class Duration>
    std::optional<std::optional<T>> nextUntil(const std::chrono::time_point<Clock, Duration>& deadline) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [&] { return !buffer_.empty() || finished_ || cancelled_; })) {
            return std::nullopt;
        }
        return takeLocked();
    }

    // Non-blocking: an element if one is buffered.
    std::optional<T> tryNext() {
        std::lock_guard lock(mutex_);
        if (buffer_.empty()) return std::nullopt;
        T value = std::move(buffer_.front());
        buffer_.pop_front();
        return value;
    }

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = T*;
        using reference = T&;

        iterator() = default;
        explicit iterator(Channel* channel) : channel_(channel) { advance(); }
        reference operator*() { return *current_; }
        pointer operator->() { return &*current_; }
        iterator& operator++() {
            advance();
            return *this;
        }
        void operator++(int) { advance(); }
        friend bool operator==(const iterator& lhs, std::default_sentinel_t) { return !lhs.current_.has_value(); }

    private:
        void advance() { current_ = channel_->next(); }
        Channel* channel_ = nullptr;
        std::optional<T> current_;
    };

    iterator begin() { return iterator(this); }
    std::default_sentinel_t end() { return {}; }

private:
    void finishWith(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            if (finished_ || cancelled_) return;
            finished_ = true;
            error_ = std::move(error);
            onCancel_ = nullptr;
        }
        ready_.notify_all();
    }

    std::optional<T> takeLocked() {
        if (!buffer_.empty()) {
            T value = std::move(buffer_.front());
            buffer_.pop_front();
            return value;
        }
        if (error_ && !cancelled_) {
            auto error = error_;
            error_ = nullptr;  // thrown once; later calls see the end
            std::rethrow_exception(error);
        }
        return std::nullopt;
    }

    const ChannelPolicy policy_;
    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<T> buffer_;
    bool finished_ = false;
    bool cancelled_ = false;
    std::exception_ptr error_;
    std::function<void()> onCancel_;
};

// The consumer's handle: when the last copy goes away, the channel is cancelled so
// producers stop.
template <class T>
class ChannelReceiver {
public:
    ChannelReceiver() = default;
    explicit ChannelReceiver(std::shared_ptr<Channel<T>> channel)
        : state_(std::make_shared<Guard>(std::move(channel))) {}

    [[nodiscard]] Channel<T>& channel() const { return *state_->channel; }
    std::optional<T> next() const { return state_->channel->next(); }
    std::optional<T> next(std::stop_token stop) const { return state_->channel->next(std::move(stop)); }
    void cancel() const { state_->channel->cancel(); }
    auto begin() const { return state_->channel->begin(); }
    auto end() const { return state_->channel->end(); }
    explicit operator bool() const noexcept { return state_ != nullptr; }

private:
    struct Guard {
        explicit Guard(std::shared_ptr<Channel<T>> c) : channel(std::move(c)) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (channel) channel->cancel();
        }
        std::shared_ptr<Channel<T>> channel;
    };
    std::shared_ptr<Guard> state_;
};

}  // namespace zodid
