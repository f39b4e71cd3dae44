#pragma once
// For fuzz targets: odd inputs make warnings by the thousand, and they are not what is tested.

#include <string_view>

#include "tarn_binutils/log.hpp"

namespace tarn::log {

class SilentLog final : public Sink {
public:
    bool enabled(Level, std::string_view) const override { return false; }
    void write(Level, std::string_view, std::string_view) override {}
};

// Installs a sink that drops every event, for the rest of the process.
inline void silence() {
    static SilentLog silent;
    install(&silent);
}

}  // namespace tarn::log
