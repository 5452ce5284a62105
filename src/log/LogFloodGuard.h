#pragma once
// Bounds the log against floods from outside (stations, the engine, tunnel peers, console users):
// once the node runs, each source of level-1 lines writes at most a few lines a second, and the
// rest of its second is counted in one line when the second ends. A source is the place a line
// comes from, whatever values it names, so varying and alternating lines are bounded as well as
// identical ones. The host owns one guard and every logger of the node points to it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "log/Logger.h"
#include "platform/EventLoop.h"
#include "platform/Timer.h"

namespace kestrel {

class LogFloodGuard {
public:
    static constexpr int LinesPerSecond = 5;
    static constexpr std::size_t MaxSources = 32;

    explicit LogFloodGuard(EventLoop& loop);
    LogFloodGuard(const LogFloodGuard&) = delete;
    LogFloodGuard& operator=(const LogFloodGuard&) = delete;

    // Until the node runs every line is written: the start-up log and the configuration block stay
    // whole. After the node stops, its last lines are whole too.
    void SetRunning(bool running) { running_ = running; }
    bool Running() const { return running_; }

    // Whether a level-1 line of the source may be written now. A line left out is counted; the
    // source's count is written once its second ends, or before its next line.
    bool Admit(LineSource source, const std::string& fileName, std::string_view line);

    // Writes every count not written yet (the node stops).
    void Flush();

private:
    struct Source {
        LineSource key = 0;
        std::int64_t secondStartMs = 0;
        std::uint64_t lastUse = 0;
        int written = 0;
        long leftOut = 0;
        // The last line left out and its file, for the count line.
        std::string lastLine;
        std::string fileName;
    };

    Source& find(LineSource key);
    void writeCount(Source& source);
    void writeEndedCounts();
    void scheduleCounts();

    EventLoop& loop_;
    Timer countTimer_;
    bool running_ = false;
    std::uint64_t uses_ = 0;
    std::array<Source, MaxSources> sources_{};
};

}  // namespace kestrel
