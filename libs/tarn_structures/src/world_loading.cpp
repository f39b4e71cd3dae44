#include "tarn_structures/world_loading.hpp"

#include <fmt/format.h>

namespace tarn::structures {

WorldLoadError WorldLoadError::binary_block_data(const tarn::BinutilsError& e) {
    return WorldLoadError(Kind::BinaryBlockData, fmt::format("{}", e));
}

std::string WorldLoadError::message() const {
    switch (kind_) {
        case Kind::NbtDecode: return fmt::format("Error decoding NBT data: {}", inner_);
        case Kind::BinaryBlockData: return fmt::format("Error reading binary block data: {}", inner_);
        case Kind::AirNotFound: return "Air internal ID not found";
        case Kind::TooLarge:
        case Kind::OutOfMemory: return inner_;
    }
    return inner_;
}

}  // namespace tarn::structures
