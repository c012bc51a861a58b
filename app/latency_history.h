#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/status_item.h"
#include "probe/latency_measurement.h"

namespace tobrel {

// One connection check as the history keeps it.
struct HistoryEntry {
    std::int64_t unixMilliseconds = 0;              // when its result came in
    std::optional<LatencyMeasurement> measurement;  // none: no connection

    bool operator==(const HistoryEntry&) const = default;
};

// The last `capacity` checks, in memory only: at one cycle every 15 seconds, the last hour.
// Oldest first; a new one beyond the capacity pushes out the oldest.
class LatencyHistory {
  public:
    static constexpr std::size_t capacity = 240;

    void add(const HistoryEntry& entry);
    std::size_t size() const { return size_; }
    std::vector<HistoryEntry> entries() const;

  private:
    std::array<HistoryEntry, capacity> ring_{};
    std::size_t next_ = 0;  // where the next entry goes
    std::size_t size_ = 0;
};

// The one scale every picture of the history uses, so that the tooltip's graph and a text bar's
// blocks agree: eight steps, one per doubling of the latency, from below 25 ms (0) to 1600 ms and
// more (7). By milliseconds alone, whatever measured them: a text bar gets no more than that.
int latencyStep(double milliseconds);

// The latencies (none for no connection) as block characters ▁▂▃▄▅▆▇█ by latencyStep, "×" for
// no connection; oldest first.
std::string blockLine(const std::vector<std::optional<double>>& latencies);

// The history as a graph's bars: the height by latencyStep (the lowest step still shows), the
// tone by the quality level the indicators use; a failed check stands full height.
std::vector<HistoryBar> historyBars(const std::vector<HistoryEntry>& entries);

}  // namespace tobrel
