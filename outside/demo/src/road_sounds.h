// The sounds the status window chooses along the demo's status road: the
// window's status messages are watched, and every one that asked the
// machine for a wave is noted with its display's sound event.
#pragma once

#include <string>

#include "windows.h"

namespace korv::demo {

class RoadSounds {
public:
    explicit RoadSounds(HWND window);
    ~RoadSounds();
    RoadSounds(const RoadSounds&) = delete;
    RoadSounds& operator=(const RoadSounds&) = delete;

    // One line for the report: the events heard in order, and which of
    // them found the device busy and were played by a retry.
    std::string Line() const;
};

}  // namespace korv::demo
