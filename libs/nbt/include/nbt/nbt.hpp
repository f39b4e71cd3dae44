#pragma once
// Everything of the NBT library in one include.

#include "nbt/convert.hpp"
#include "nbt/error.hpp"
#include "nbt/reader.hpp"
#include "nbt/tag.hpp"
#include "nbt/writer.hpp"
