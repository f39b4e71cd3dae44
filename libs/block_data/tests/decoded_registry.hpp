#pragma once
// The block state registry the tests look states up in, decoded once.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "block_data/block_state_registry.hpp"

namespace block_data::testing {

using Properties = std::vector<std::pair<std::string, std::string>>;

inline const BlockStateRegistry& registry() {
    static const BlockStateRegistry decoded = [] {
        auto r = decode_block_state_registry();
        EXPECT_TRUE(r.has_value()) << r.error().message();
        return r.has_value() ? std::move(r).value() : BlockStateRegistry{};
    }();
    return decoded;
}

}  // namespace block_data::testing
