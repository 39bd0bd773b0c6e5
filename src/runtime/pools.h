#pragma once

// Private to runtime's .cpp files: the io_context that drives the worker pool and the timers.
#include <asio/io_context.hpp>

namespace kestova::runtime::detail {

asio::io_context& worker_context();

}  // namespace kestova::runtime::detail
