/*
 * Classifies the bytes received so far without keeping state, so a caller can ask again with the
 * whole buffer after each read. Size and completeness are settled first, then the form of the
 * request line, the path and last the method.
 */
#include "tools/billing-server/MetricsRequest.h"

MetricsRequest classifyMetricsRequest(std::string_view received) {
    std::size_t end = received.find("\r\n\r\n");
    if (end == std::string_view::npos)
        end = received.find("\n\n");
    // A blank line that starts beyond the limit counts as too large, even though the request is
    // complete.
    if (end == std::string_view::npos || end > kMaxMetricsRequestBytes)
        return received.size() > kMaxMetricsRequestBytes ? MetricsRequest::TooLarge
                                                         : MetricsRequest::Incomplete;
    const std::string_view line = received.substr(0, received.find_first_of("\r\n"));
    const std::size_t firstSpace = line.find(' ');
    if (firstSpace == std::string_view::npos)
        return MetricsRequest::NotHttp;
    // In "GET /metrics HTTP/1.1" the spaces are at 3 and 12, and the target is what lies between.
    const std::size_t secondSpace = line.find(' ', firstSpace + 1);
    if (secondSpace == std::string_view::npos || line.substr(secondSpace + 1, 5) != "HTTP/")
        return MetricsRequest::NotHttp;
    const std::string_view method = line.substr(0, firstSpace);
    std::string_view target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    // Without a '?' find returns npos, and substr then keeps the whole target.
    target = target.substr(0, target.find('?'));
    if (target != "/metrics")
        return MetricsRequest::WrongPath;
    if (method == "GET")
        return MetricsRequest::Get;
    if (method == "HEAD")
        return MetricsRequest::Head;
    return MetricsRequest::WrongMethod;
}
