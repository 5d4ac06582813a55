#include "sim/radio/dr9_stand_in_images.h"

#include "images/target_images.h"

#include <filesystem>
#include <fstream>
#include <random>

namespace sim {

Dr9ImageSet dr9_stand_in_images()
{
    Dr9ImageSet images;
    std::mt19937 random(3916);
    for (const TargetImage& image : TargetImageTable()) {
        std::vector<uint8_t>& bytes = images[image.FileName];
        bytes.resize(image.Length);
        for (uint8_t& b : bytes)
            b = uint8_t(random());
    }
    return images;
}

bool write_dr9_images(const Dr9ImageSet& images, const std::string& folder)
{
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    for (const auto& [name, bytes] : images) {
        std::ofstream file(folder + "/" + name, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!file.flush())
            return false;
    }
    return true;
}

} // namespace sim
