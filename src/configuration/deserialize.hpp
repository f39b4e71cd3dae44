#pragma once
// Reading a parsed TOML document into the configuration record (internal).

#include "configuration/config.hpp"
#include "configuration/toml_reader.hpp"

namespace vellorin::configuration::detail {

// Reads the root table by the reading rules: keys in file order, the first failure ends it,
// absent keys take the default record's values.
ReadResult<Config> deserialize_config(const toml::table& root);

}  // namespace vellorin::configuration::detail
