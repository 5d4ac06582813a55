#pragma once

#include <cstdio>
#include <string>

// A file that takes the place of its name only once it is complete: it is written under a
// temporary name in the same folder and renamed over the name by PutInPlace. Until then an
// earlier file of that name stays as it was; one never put in place is removed again.
// A name that is a device or a pipe holds no earlier file: it is written directly.
class ReplacementFile {
public:
    explicit ReplacementFile(const char* name);
    ~ReplacementFile();   // removes the temporary file unless it was put in place
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Null when the file cannot be written (a folder, no right to write, no such folder).
    FILE* stream() const { return stream_; }
    // Closes the file and puts it in place; false when either fails (the temporary file is gone).
    bool PutInPlace();

private:
    std::string target_;      // the file it replaces
    std::string temporary_;   // empty when written directly
    FILE* stream_ = nullptr;
};
