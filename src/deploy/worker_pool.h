#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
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

// Runs `step(index)` for every index below `n` on short-lived threads that take indices from one
// shared counter (on this thread alone when none can start).
template <class Step>
void for_each_index_parallel(std::size_t n, Step&& step) {
    if (n == 0)
        return;
    if (n == 1) {
        step(std::size_t{0});
        return;
    }
    const std::size_t workers = pass_worker_count(n, std::thread::hardware_concurrency());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1))
            step(i);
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
}

// Runs `step(index, item)` over every item in parallel and answers the results in item order. A
// failing step is only a result.
template <class Item, class Step>
auto run_parallel(const std::vector<Item>& items, Step&& step)
    -> std::vector<decltype(step(std::size_t{}, items.front()))> {
    using Value = decltype(step(std::size_t{}, items.front()));
    // Each result goes straight to its item's place: one slot per item, each written by the one
    // thread that took its index.
    std::vector<std::optional<Value>> ordered(items.size());
    for_each_index_parallel(items.size(),
                            [&](std::size_t i) { ordered[i].emplace(step(i, items[i])); });
    std::vector<Value> results;
    results.reserve(items.size());
    for (auto& value : ordered)
        results.push_back(std::move(*value));
    return results;
}

// Runs `step(index, item)`, a Status, over every item in parallel and answers the error of the
// lowest index that failed, if any: a pass over many files that keeps what it finds in place
// holds no list of results.
template <class Item, class Step>
auto first_failure_parallel(const std::vector<Item>& items, Step&& step)
    -> std::optional<typename decltype(step(std::size_t{}, items.front()))::Error> {
    using Error = typename decltype(step(std::size_t{}, items.front()))::Error;
    std::mutex mutex;
    std::optional<std::pair<std::size_t, Error>> first;
    for_each_index_parallel(items.size(), [&](std::size_t i) {
        auto done = step(i, items[i]);
        if (done)
            return;
        std::lock_guard lock(mutex);
        if (!first || i < first->first)
            first.emplace(i, std::move(done).error());
    });
    if (!first)
        return std::nullopt;
    return std::move(first->second);
}

}  // namespace kestova
