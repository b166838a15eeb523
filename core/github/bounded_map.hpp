#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace quorvane::github {

// Runs `function` over `items` with at most `limit` in progress at once,
// starting them in input order. Results come back in input order. The first
// failure wins: nothing further is started, the others' results are
// discarded, and that failure is rethrown once the running ones finish.
template <typename Item, typename Function>
auto bounded_map(const std::vector<Item>& items, std::size_t limit, Function function)
    -> std::vector<std::invoke_result_t<Function&, const Item&>> {
    using Result = std::invoke_result_t<Function&, const Item&>;
    std::vector<std::optional<Result>> slots(items.size());
    std::mutex mutex;
    std::size_t next = 0;
    std::exception_ptr failure;

    auto work = [&] {
        while (true) {
            std::size_t index;
            {
                std::lock_guard lock(mutex);
                if (failure || next >= items.size()) return;
                index = next++;
            }
            try {
                Result result = function(items[index]);
                std::lock_guard lock(mutex);
                slots[index].emplace(std::move(result));
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure) failure = std::current_exception();
            }
        }
    };

    std::size_t workers = std::min(std::max<std::size_t>(limit, 1), items.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
    work();
    for (auto& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);

    std::vector<Result> results;
    results.reserve(items.size());
    for (auto& slot : slots) results.push_back(std::move(*slot));
    return results;
}

}  // namespace quorvane::github
