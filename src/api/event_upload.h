#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "api/api_client.h"

// Sends the diagnostics outbox to the server in batches; fire-and-forget and silent.
namespace kestova {

inline constexpr std::size_t kUploadBatchSize = 40;
inline constexpr std::chrono::seconds kUploadPeriod{30};

// Takes at most 40 events of the client's outbox and posts them; sends nothing when it is empty.
void flush_events(ApiClient& client);

// Starts the background uploader (a batch every 30 seconds); the lifecycle calls it once a run.
void spawn_event_uploader(std::shared_ptr<ApiClient> client);

}  // namespace kestova
