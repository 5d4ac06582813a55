#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

// Stand-ins for DR9's target images, which are supplied data and not ours: for every image file
// DR9 reads, random bytes of exactly the length it checks, the same on every call, each image
// different. A simulated target knows its images by these bytes.
using Dr9ImageSet = std::map<std::string, std::vector<uint8_t>>;
Dr9ImageSet dr9_stand_in_images();

// Writes each image as a file of its name into the folder, made if need be, and puts it in place
// only when whole; false when one cannot be written.
bool write_dr9_images(const Dr9ImageSet& images, const std::string& folder);

} // namespace sim
