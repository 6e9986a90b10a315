// Whatever a local account sends the metrics endpoint: one verdict, consistent with the
// bytes, and never a read past them.
#include "tools/billing-server/MetricsRequest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    const MetricsRequest kind = classifyMetricsRequest(received);
    const bool ended = received.find("\n\n") != std::string_view::npos ||
                       received.find("\r\n\r\n") != std::string_view::npos;
    switch (kind) {
    case MetricsRequest::Incomplete:
        // Waiting for more is right only while the request may still end within the cap.
        if (ended || size > kMaxMetricsRequestBytes)
            std::abort();
        break;
    case MetricsRequest::TooLarge:
        if (size <= kMaxMetricsRequestBytes)
            std::abort();
        break;
    case MetricsRequest::Get:
    case MetricsRequest::Head:
        if (!ended ||
            !(received.starts_with("GET /metrics") || received.starts_with("HEAD /metrics")))
            std::abort();
        break;
    default:
        if (!ended)
            std::abort();
        break;
    }
    return 0;
}
