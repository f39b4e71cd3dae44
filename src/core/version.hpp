#pragma once

namespace vellorin {

// The version text of this build, shown by --version and in the banner.
inline constexpr const char* kVersionText = "1.16.0-alpha.2+mc26.4-rc-2";

}  // namespace vellorin
