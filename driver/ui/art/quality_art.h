// The Finishing and Quality pages' pictures, written into a folder.
#pragma once

#include <string>

bool WriteQualityArt(const std::string& dir);
