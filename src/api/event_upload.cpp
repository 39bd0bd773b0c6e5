/*
 * Posts waiting diagnostics events to the server from an endless background loop. Each round takes
 * one batch from the outbox and sends it straight through the HTTP client, without the token
 * refresh and retry of api_request.
 */
#include "api/event_upload.h"

#include "base/diag.h"
#include "build_config.h"
#include "runtime/runtime.h"
#include "util/discard.h"

namespace kestova {

void flush_events(ApiClient& client) {
    std::vector<ClientEvent> batch = client.diagnostics().log.take_outbox(kUploadBatchSize);
    if (batch.empty()) {
        return;
    }
    Json events = Json::array();
    for (const ClientEvent& event : batch) {
        events.push_back(event_json(event));
    }
    HttpRequest request;
    request.method = "POST";
    request.url = client.base_url() + "/api/launcher/client-event";
    request.headers = {{"x-launcher-version", build::kVersion},
                       {"x-device-label", client.device_label()},
                       {"x-device-platform", client.platform()},
                       {"Content-Type", "application/json"}};
    // Events are posted when signed out too, just without a token.
    if (auto session = client.session()) {
        request.bearer_token = session->access_token;
    }
    request.body = dump_compact(Json{{"events", std::move(events)}});
    // The batch has already left the outbox and is not put back, so a failed post loses it.
    discard(client.http().send(request), "best effort");
}

void spawn_event_uploader(std::shared_ptr<ApiClient> client) {
    // The loop has no exit and holds its own share of the client. It sleeps first, so the first
    // batch goes out one period after the start.
    runtime::post_blocking([client = std::move(client)] {
        for (;;) {
            runtime::sleep_for(kUploadPeriod);
            flush_events(*client);
        }
    });
}

}  // namespace kestova
