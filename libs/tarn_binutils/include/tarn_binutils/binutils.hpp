#pragma once
// Everything of the field encodings in one include.

#include "tarn_binutils/byte_reader.hpp"
#include "tarn_binutils/error.hpp"
#include "tarn_binutils/identifier.hpp"
#include "tarn_binutils/result.hpp"
#include "tarn_binutils/uuid.hpp"
#include "tarn_binutils/writers.hpp"
