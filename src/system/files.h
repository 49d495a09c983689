// Files that must never be left half-written: the score table.
#pragma once

#include <cstddef>

// Replaces the file called name with the size bytes at data, all or nothing. The
// bytes go to a new file created beside it under a unique name (never through an
// existing name), are flushed to the disk, and the new file is then renamed over
// name. A symbolic link called name is replaced, not followed; an existing regular
// file keeps its permission bits. Returns 0 on success; on any failure (full disk,
// no permission, name is a directory) the new file is removed, the old one stays as
// it was, and -1 is returned.
int WriteFileSafely(const char* name, const void* data, std::size_t size);
