#pragma once

#include <cstdint>
#include <vector>

struct FlashLoaderSession;
struct TargetImage;

// A target image the session cannot have is reported with a text that names its file, and gives
// DR9_MEMORY_ALLOC_FAILED.

// Reads the image's file: 0, or DR9_MEMORY_ALLOC_FAILED.
int LoadTargetImage(FlashLoaderSession* session, const TargetImage& image, std::vector<uint8_t>& bytes);

// Checks the file of every image the session's target may need at its clock (at every clock while
// the clock is still to be detected): 0, or DR9_MEMORY_ALLOC_FAILED for the first that fails.
int CheckTargetImages(FlashLoaderSession* session);
