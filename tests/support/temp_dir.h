#pragma once

#include <string>

// A fresh temporary folder for one test's files, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes `text` to the file `name` in the folder (replacing it) and returns the file's path.
    std::string write(const std::string& name, const std::string& text) const;

private:
    std::string path_;
};
