#pragma once

#include <cstddef>
#include <string>

// The agent name of every request; the launcher's title by default. Set once, before the
// first request and before any thread that makes requests starts: requests read it without
// a lock.
void setHttpAgentName(const std::string& agentName);
const std::string& httpAgentName();

// Blocking GET of "http://" + host + path through common/Download.h; the body is appended to
// `result` as text (downloadToText: a zero byte cuts off the rest of its 1023-byte piece).
// Fails, with a log line, when no response arrives, on a network error, for a status of 400
// or more, or when the body grows past `maxBytes` (above 0: the pipeline reads 0 as no cap).
// Non-empty form data is sent as a POST body of type application/x-www-form-urlencoded.
bool HttpFetch(const std::string& formData, const std::string& host, const std::string& path,
               std::string& result, std::size_t maxBytes);
