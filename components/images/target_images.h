#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The target-side programs that the boot download sends: machine code of the target chips,
// supplied with the tool as one file per image and never interpreted here.

enum class BootStage : uint8_t {
    First,    // sent by the boot-ROM download: a pre-loader, or directly the flash loader
    Second,   // a flash loader sent through the pre-loader
};

struct TargetImage {
    uint32_t Target;
    uint8_t Clocks;        // bit n set: used at TargetFreq n
    BootStage Stage;
    uint16_t Length;
    const char* FileName;
};

constexpr size_t kTargetImageCount = 13;
const std::array<TargetImage, kTargetImageCount>& TargetImageTable();

// The image of a stage for a target at a clock (TargetFreq 0-4); null when there is none.
const TargetImage* FindTargetImage(uint32_t target, int32_t freq, BootStage stage);

// Whether the target has an image at any clock.
bool TargetHasImages(uint32_t target);

// The folder of the image files: $DR9_TARGET_DIR when set, else "targets" beside the program.
std::string TargetImageDir();

// Reads the image's file from TargetImageDir(). False when the file is missing or of another length;
// problem then names the file and what is wrong with it.
bool ReadTargetImage(const TargetImage& image, std::vector<uint8_t>& bytes, std::string& problem);

// Reads the file of every image the target may need at its clock (at every clock while the clock
// is still to be detected). False at the first that cannot be read, with its problem.
bool TargetImagesReadable(uint32_t target, int32_t freq, std::string& problem);
