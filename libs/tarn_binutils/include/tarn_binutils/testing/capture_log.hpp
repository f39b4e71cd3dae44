/*
 * Records every log event while it lives: the constructor installs it as the log sink and keeps
 * the sink it replaced, and the destructor puts that one back, so captures that overlap must end
 * in reverse order.
 */
#pragma once
// A sink for tests: records every event while it is installed.

#include <string>
#include <vector>

#include "tarn_binutils/log.hpp"

namespace tarn::log {

struct CapturedEvent {
    Level level;
    std::string target;
    std::string message;
};

class CaptureLog final : public Sink {
public:
    CaptureLog() : previous_(install(this)) {}
    ~CaptureLog() override { install(previous_); }
    CaptureLog(const CaptureLog&) = delete;
    CaptureLog& operator=(const CaptureLog&) = delete;

    // Claims every level and target, so no event is filtered out before write.
    bool enabled(Level, std::string_view) const override { return true; }
    void write(Level level, std::string_view target, std::string_view message) override {
        events.push_back({level, std::string(target), std::string(message)});
    }

    std::vector<CapturedEvent> events;

private:
    Sink* previous_;
};

}  // namespace tarn::log
