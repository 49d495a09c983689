// A sound device that blocks for ever: ALSA's file device writing into a named
// pipe that nobody reads. Either the open waits for a reader that never comes, or
// the pipe fills and every write waits. The game, sound on, still plays a game to
// its game-over banner and ends normally through the exit dialog.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "harness/harness.h"

namespace {

bool BannerShown(TerminalSession& session)
{
    const ShownCell cell = session.Cell(6, 12);
    return cell.text == "█" && cell.foreground == 12 && cell.background == 4;
}

// The bytes waiting in a pipe.
int Waiting(int pipe)
{
    int waiting = 0;
    return ioctl(pipe, FIONREAD, &waiting) == 0 ? waiting : -1;
}

struct BlockedCase {
    const char* what;
    bool pipeHasReader;  // a reader that never reads: writes block once the pipe is full
};

TEST(BlockedSoundDevice, TheGameReachesGameOverAndEnds)
{
    for (const BlockedCase& c :
         {BlockedCase{"open waits for a reader", false}, BlockedCase{"writes wait for space", true}}) {
        SCOPED_TRACE(c.what);
        char directory[] = "/tmp/xbrikko-blocked-XXXXXX";
        ASSERT_NE(mkdtemp(directory), nullptr);
        const std::string home = directory;
        const std::string pipe = home + "/speaker.pipe";
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        const int reader = c.pipeHasReader ? open(pipe.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        std::ofstream(home + "/.asoundrc")
            << "pcm.!default { type file; slave.pcm \"null\"; file \"" << pipe << "\"; format \"raw\" }\n";
        {
            TerminalSession session;
            // No sound server answers there: the game plays through ALSA's device.
            session.Start({XBRIKKO_BINARY}, home, {"HOME=" + home, "XDG_RUNTIME_DIR=" + home});
            ASSERT_TRUE(session.WaitForText(37, 20, "to start xbrikko.")) << session.Screen();
            if (reader >= 0) {
                // The title tune fills the pipe, however long the device took to
                // open: with no more space than one atomic write (PIPE_BUF) left,
                // every write waits from then on.
                const int capacity = fcntl(reader, F_GETPIPE_SZ);
                ASSERT_TRUE(session.WaitFor([&] { return Waiting(reader) >= capacity - PIPE_BUF; }))
                    << Waiting(reader) << " of " << capacity << " bytes";
            }
            session.Type(" ");
            ASSERT_TRUE(session.WaitForText(64, 6, "Music ON")) << session.Screen();
            session.Type("\x1b");
            ASSERT_TRUE(session.WaitFor([&] { return BannerShown(session); })) << session.Screen();
            session.Type("k");
            ASSERT_TRUE(session.WaitForText(30, 12, " Press any key. ")) << session.Screen();
            session.Type("k");
            ASSERT_TRUE(session.WaitForText(37, 20, "to start xbrikko.")) << session.Screen();
            session.Type("\x1b");
            ASSERT_TRUE(session.WaitForText(25, 12, "Do you want to exit (Y/N) ?")) << session.Screen();
            session.Type("y\r");
            EXPECT_EQ(session.WaitForExit(), 0);
        }
        if (reader >= 0)
            close(reader);
        std::filesystem::remove_all(home);
    }
}

}  // namespace
