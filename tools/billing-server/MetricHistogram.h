#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A Prometheus histogram of durations in seconds: cumulative buckets, a sum and a count.
// Not locked; its owner guards it.
class MetricHistogram {
public:
    // `bounds` ascending; the +Inf bucket is added.
    explicit MetricHistogram(std::vector<double> bounds);

    void observe(double seconds);
    // The HELP, TYPE, _bucket, _sum and _count lines in the text format 0.0.4.
    std::string render(const std::string& name, const std::string& help) const;

private:
    std::vector<double> m_bounds;
    std::vector<std::uint64_t> m_counts; // per bucket, not cumulative
    double m_sum = 0;
    std::uint64_t m_count = 0;
};
