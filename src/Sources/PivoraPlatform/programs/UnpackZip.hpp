// Unpacks a zip archive for the ditto stand-in, keeping symbolic links as links and the
// permission bits apart from set-user-ID and set-group-ID. Names come out byte for byte as the
// archive stores them, whatever the locale: a signed bundle names its files by their bytes,
// decomposed ones included. An archive that would write outside the directory (an entry with
// "..", an absolute entry, an entry through a symbolic link), that has a name with an empty or
// "." component or names a file or link twice, or that holds anything but files, folders and
// links is refused.
#pragma once

#include <string>

// Unpacks the archive at `zip` into `directory`, creating it when missing. Empty on success,
// else what failed and why ("NAME: PROBLEM").
std::string unpackZip(const char* zip, const char* directory);
