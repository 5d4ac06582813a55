#pragma once

#include <string>

// A file name that is removed however the program ends (ending_signals.h) while it is held: a file
// being written must not outlive a run that did not finish. The program has places for a few.
class RemovedAtEnd {
public:
    RemovedAtEnd() = default;
    ~RemovedAtEnd();   // gives the place back; the name is no longer removed
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

    // Takes a place for a name; false when all are taken.
    bool Reserve();
    // From now on the name is removed at the end, in place of the one held before. Needs a place.
    void Hold(const std::string& path);
    // The name is no longer removed at the end; the place stays.
    void Drop();

private:
    int place_ = -1;
};
