/*
 * Writes the two start-up lines at info level under one log target: a request to star the project,
 * followed by the project's home page.
 */
#pragma once
// The two start-up lines.

#include "tarn_binutils/log.hpp"

namespace vellorin {

inline constexpr const char* kHomePage = "https://github.com/vellorin/vellorin";

inline void print_banner() {
    TARN_INFO("vellorin_lib::banner", "Enjoying Vellorin? Consider leaving a star!");
    TARN_INFO("vellorin_lib::banner", "{}", kHomePage);
}

}  // namespace vellorin
