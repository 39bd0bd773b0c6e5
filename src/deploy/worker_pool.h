#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "util/console.h"

namespace kestova {

// Workers for one pass: 2 when the processor count is unknown (0), else min(8, items, max(2, n)).
inline std::size_t pass_worker_count(std::size_t items, unsigned processors) {
    if (processors == 0)
        return std::min<std::size_t>(2, items);
    return std::min<std::size_t>({8, items, std::max<std::size_t>(2, processors)});
}

// Runs `step(index, item)` over every item on short-lived threads that take indices from one
// shared counter, and answers the results in item order. A failing step is only a result.
template <class Item, class Step>
auto run_parallel(const std::vector<Item>& items, Step&& step)
    -> std::vector<decltype(step(std::size_t{}, items.front()))> {
    using Value = decltype(step(std::size_t{}, items.front()));
    std::vector<Value> results;
    const std::size_t n = items.size();
    if (n == 0)
        return results;
    if (n == 1) {
        results.push_back(step(0, items[0]));
        return results;
    }
    const std::size_t workers = pass_worker_count(n, std::thread::hardware_concurrency());
    std::atomic<std::size_t> next{0};
    // Each result goes straight to its item's place: one slot per item, each written by the one
    // thread that took its index, so that a pass over many files holds one list of results.
    std::vector<std::optional<Value>> ordered(n);
    auto work = [&] {
        while (true) {
            std::size_t i = next.fetch_add(1);
            if (i >= n)
                return;
            ordered[i].emplace(step(i, items[i]));
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
        try {
            threads.emplace_back(work);
        } catch (...) {
            // The threads already started (or this one) take the rest of the items.
            console_err_caught("[deploy] could not start a worker thread");
            break;
        }
    }
    if (threads.empty())
        work();
    for (auto& thread : threads)
        thread.join();
    results.reserve(n);
    for (auto& value : ordered)
        results.push_back(std::move(*value));
    return results;
}

}  // namespace kestova
