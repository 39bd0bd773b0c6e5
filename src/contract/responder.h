#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "contract/reply.h"

namespace kestova {

// The answer channel of one invocation. Copies share one channel; the first answer is
// delivered and every later one is dropped, so a command can never answer twice. A Reply of
// kind NoAnswer delivers nothing and leaves the channel open.
class Responder {
public:
    using Deliver = std::function<void(Reply)>;

    Responder() = default;
    explicit Responder(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

    // True when this call delivered the answer.
    bool answer(Reply reply) const {
        if (!state_ || reply.kind() == Reply::Kind::NoAnswer) {
            return false;
        }
        if (state_->answered.exchange(true)) {
            return false;
        }
        state_->deliver(std::move(reply));
        return true;
    }
    bool answered() const { return state_ && state_->answered.load(); }

private:
    struct State {
        explicit State(Deliver d) : deliver(std::move(d)) {}
        Deliver deliver;
        std::atomic<bool> answered{false};
    };
    std::shared_ptr<State> state_;
};

}  // namespace kestova
