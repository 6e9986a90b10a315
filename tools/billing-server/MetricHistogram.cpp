/*
 * Counts each duration in one bucket and adds the counts up only when rendering, so observing
 * touches a single bucket.
 */
#include "tools/billing-server/MetricHistogram.h"

#include <cstdio>

namespace {

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

} // namespace

// The counts are sized from m_bounds, declared first and so already filled, because the parameter
// has been moved from.
MetricHistogram::MetricHistogram(std::vector<double> bounds)
    : m_bounds(std::move(bounds)), m_counts(m_bounds.size() + 1, 0) {}

// Bounds are inclusive: with 0.1 and 0.5, a value of 0.1 lands in bucket 0, 0.3 in 1 and 2.0 in
// the extra last one.
void MetricHistogram::observe(double seconds) {
    std::size_t bucket = 0;
    while (bucket < m_bounds.size() && seconds > m_bounds[bucket])
        ++bucket;
    ++m_counts[bucket];
    m_sum += seconds;
    ++m_count;
}

std::string MetricHistogram::render(const std::string& name, const std::string& help) const {
    std::string out = "# HELP " + name + " " + help + "\n# TYPE " + name + " histogram\n";
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < m_counts.size(); ++i) {
        cumulative += m_counts[i];
        const std::string bound = i < m_bounds.size() ? number(m_bounds[i]) : "+Inf";
        out += name + "_bucket{le=\"" + bound + "\"} " + std::to_string(cumulative) + "\n";
    }
    out += name + "_sum " + number(m_sum) + "\n";
    out += name + "_count " + std::to_string(m_count) + "\n";
    return out;
}
