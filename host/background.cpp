#include "host/background.hpp"

namespace quorvane::host {

Ticker::Ticker(std::chrono::milliseconds period, Emit emit) : period_(period), emit_(std::move(emit)) {
    // std::thread throws when it cannot start; the caller lets that end the process.
    thread_ = std::thread([this] { run(); });
}

Ticker::~Ticker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Ticker::run() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_for(lock, period_, [this] { return stopping_; })) return;
        }
        bool emitted = false;
        try {
            emitted = emit_();
        } catch (...) {
        }
        if (!emitted) return;
    }
}

}  // namespace quorvane::host
