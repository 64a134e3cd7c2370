// Encoders of the packed methods. Each turns a whole buffer into the packed
// stream that the matching decoder expands back to the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

std::vector<uint8_t> PackRle(const uint8_t* data, size_t size);  // method 1
std::vector<uint8_t> PackLzh(const uint8_t* data, size_t size);  // method 2
std::vector<uint8_t> PackLh5(const uint8_t* data, size_t size);  // method 4
