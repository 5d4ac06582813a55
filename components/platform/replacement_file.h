#pragma once

#include "removed_at_end.h"

#include <cstdio>
#include <string>

struct stat;

// A file that takes the place of its name only once it is complete: it is written in the same
// folder as a file of no name where the system makes those, else under a temporary name, and
// PutInPlace gives it the name. Until then an earlier file of that name stays as it was; one never
// put in place is removed again, also when the program ends without it (a kill leaves the
// temporary name, where the system makes no files of no name).
// Only the writer's own regular file with no other name, or no file yet, is replaced so. Any other
// name is written in place, as a direct write treats it, where a new file would change what the
// name is: a device or a pipe, a link to no file yet, a file with other names or of another owner;
// and so is a file that no new file can be made beside. Written in place, a file that is never
// completed holds what was written of it.
class ReplacementFile {
public:
    explicit ReplacementFile(const char* name);
    ~ReplacementFile();   // removes the new file unless it was put in place
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Null when the file cannot be written (a folder, no right to write, no such folder).
    FILE* stream() const { return stream_; }
    // Closes the file and puts it in place; false when either fails (the new file is gone).
    bool PutInPlace();

private:
    bool OpenBeside(const std::string& target, const struct stat* earlier);
    bool NameBeside();
    void Discard();

    std::string target_;      // the file it replaces; empty when written directly
    std::string temporary_;   // the new file's name until it is put in place
    bool unnamed_ = false;    // the new file has no name until it is put in place
    RemovedAtEnd removal_;    // of the temporary name
    FILE* stream_ = nullptr;
};
