// These tests sound real tones. Before anything opens the sound device, point
// ALSA's default device at its null device through a private HOME: a developer's
// speakers stay quiet, and a machine without a sound card still takes the path
// that writes samples to a device.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string QuietHome;

void RemoveQuietHome()
{
    std::error_code ignored;
    std::filesystem::remove_all(QuietHome, ignored);
}

const bool SpeakerQuiet = [] {
    char directory[] = "/tmp/xbrikko-quiet-XXXXXX";
    if (!mkdtemp(directory))
        return false;
    QuietHome = directory;
    std::ofstream(QuietHome + "/.asoundrc") << "pcm.!default { type null }\n";
    setenv("HOME", directory, 1);
    std::atexit(RemoveQuietHome);
    return true;
}();

}  // namespace
