#pragma once

#include <cstddef>
#include <string_view>

// What the metrics endpoint makes of the bytes a connection has sent so far: a request line
// and headers ending in a blank line, at most kMaxMetricsRequestBytes. Only the request line
// matters; headers are read past.
inline constexpr std::size_t kMaxMetricsRequestBytes = 8192;

enum class MetricsRequest {
    Incomplete,  // no blank line yet: more is to come
    TooLarge,    // more than kMaxMetricsRequestBytes without a blank line
    NotHttp,     // the first line is no "METHOD TARGET HTTP/..."
    WrongPath,   // anything but /metrics (a query is ignored)
    WrongMethod, // /metrics asked with neither GET nor HEAD
    Get,
    Head,
};

MetricsRequest classifyMetricsRequest(std::string_view received);
