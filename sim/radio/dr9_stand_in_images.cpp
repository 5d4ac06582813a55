#include "sim/radio/dr9_stand_in_images.h"

#include "images/target_images.h"
#include "platform/replacement_file.h"

#include <cstdio>
#include <filesystem>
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
        // A DR9 starting meanwhile, or another simulator writing the same folder, finds either
        // the earlier file or this one, never a part.
        const std::string path = folder + "/" + name;
        ReplacementFile file(path.c_str());
        if (!file.stream() || std::fwrite(bytes.data(), 1, bytes.size(), file.stream()) != bytes.size()
            || !file.PutInPlace())
            return false;
    }
    return true;
}

} // namespace sim
