/*
 * Keeps recent checks in a fixed ring and draws latencies as text or as bars. add() overwrites
 * slots in place, and entries() unrolls the ring into a copy in order of arrival. Both drawings
 * take their heights from latencyStep().
 */
#include "app/latency_history.h"

#include <array>
#include <cmath>
#include <string_view>

#include "app/quality_style.h"

namespace tobrel {

void LatencyHistory::add(const HistoryEntry& entry) {
    // Once the ring is full, next_ is also the oldest entry's slot, so this write is what drops
    // it.
    ring_[next_] = entry;
    next_ = (next_ + 1) % capacity;
    if (size_ < capacity) {
        ++size_;
    }
}

std::vector<HistoryEntry> LatencyHistory::entries() const {
    std::vector<HistoryEntry> all;
    all.reserve(size_);
    // Adding the capacity first keeps the unsigned subtraction from wrapping. With 5 entries,
    // next_ is 5 and the oldest is at 0; when full with next_ at 3, it is at 3.
    const std::size_t oldest = (next_ + capacity - size_) % capacity;
    for (std::size_t i = 0; i < size_; ++i) {
        all.push_back(ring_[(oldest + i) % capacity]);
    }
    return all;
}

int latencyStep(double milliseconds) {
    constexpr int steps = 8;
    // NaN and anything below the first bound land on the lowest step.
    if (!(milliseconds >= 25.0)) {
        return 0;
    }
    // 12.5 is half the first bound, so 25 ms gives log2(2) = 1 and 100 ms gives 3.
    const double step = std::floor(std::log2(milliseconds / 12.5));
    // The limit is applied while the step is still a double, because converting infinity to int is
    // undefined.
    return step >= steps - 1 ? steps - 1 : static_cast<int>(step);
}

std::string blockLine(const std::vector<std::optional<double>>& latencies) {
    static constexpr std::array<std::string_view, 8> blocks = {
        "\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587", "\u2588"};
    std::string line;
    line.reserve(latencies.size() * 3);
    for (const std::optional<double>& latency : latencies) {
        line += latency ? blocks[static_cast<std::size_t>(latencyStep(*latency))] : "\u00D7";
    }
    return line;
}

std::vector<HistoryBar> historyBars(const std::vector<HistoryEntry>& entries) {
    static constexpr EnumTable<QualityLevel, HistoryBar::Tone> tones({
        {QualityLevel::good, HistoryBar::Tone::good},
        {QualityLevel::fair, HistoryBar::Tone::fair},
        {QualityLevel::poor, HistoryBar::Tone::poor},
    });
    std::vector<HistoryBar> bars;
    bars.reserve(entries.size());
    for (const HistoryEntry& entry : entries) {
        if (!entry.measurement) {
            bars.push_back(HistoryBar{1.0, HistoryBar::Tone::failed});
            continue;
        }
        const LatencyMeasurement& measured = *entry.measurement;
        // Step 0 gives 1/8 and step 7 gives 1.0, as tall as a failed check, so there only the tone
        // tells the two apart.
        const double height = (latencyStep(measured.milliseconds) + 1) / 8.0;
        bars.push_back(HistoryBar{height, tones[qualityLevelOfScore(measured.qualityScore())]});
    }
    return bars;
}

}  // namespace tobrel
