/*
 * Turns a failed read or check of a target image into one reported text and one error code, so
 * both entry points fail alike.
 */
#include "target_image_check.h"

#include "errors.h"
#include "images/target_images.h"
#include "log.h"
#include "session.h"

#include <string>

namespace {

int Unavailable(FlashLoaderSession* session, const std::string& problem)
{
    // Passed as an argument, so a percent sign in a file name is not read as a format.
    ReportText(session, "%s", problem.c_str());
    return DR9_MEMORY_ALLOC_FAILED;
}

} // namespace

int LoadTargetImage(FlashLoaderSession* session, const TargetImage& image, std::vector<uint8_t>& bytes)
{
    std::string problem;
    return ReadTargetImage(image, bytes, problem) ? DR9_SUCCESS : Unavailable(session, problem);
}

int CheckTargetImages(FlashLoaderSession* session)
{
    std::string problem;
    const ProgramOptions& o = session->Options;
    // The problem text is used only on failure.
    return TargetImagesReadable(o.Target, o.TargetFreq, problem) ? DR9_SUCCESS : Unavailable(session, problem);
}
