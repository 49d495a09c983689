// Driving the real game on the harness's terminal from programs that are not tests
// (the screenshot tool, the bench): a failed step ends the program with the screen
// it saw, and the way from a lost game back to the title.
#pragma once

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness/harness.h"

// Ends the program, saying what did not happen and showing the screen.
[[noreturn]] inline void Fail(TerminalSession& session, const std::string& what)
{
    std::fprintf(stderr, "%s: %s\n%s\n", program_invocation_short_name, what.c_str(),
                 session.Screen().c_str());
    std::exit(1);
}

inline void Expect(TerminalSession& session, bool held, const std::string& what)
{
    if (!held)
        Fail(session, what);
}

inline bool TitleShown(TerminalSession& session)
{
    return session.Text(37, 20, 17) == "to start xbrikko.";
}

// The game-over banner's first red block.
inline bool GameOverShown(TerminalSession& session)
{
    const ShownCell banner = session.Cell(6, 12);
    return banner.text == "█" && banner.foreground == 12 && banner.background == 4;
}

// From a lost game's banner, through the name entry (the name as it stands) or the
// table, to the title; each step within bound seconds.
inline void ReturnToTitle(TerminalSession& session, double bound)
{
    const auto naming = [&] { return session.Text(27, 4, 16) == "ENTER YOUR NAME."; };
    const auto table = [&] { return session.Text(30, 12, 16) == " Press any key. "; };
    Expect(session, session.WaitFor([&] { return GameOverShown(session); }, bound), "no game over");
    session.Type("x");
    for (;;) {
        Expect(session, session.WaitFor([&] { return TitleShown(session) || naming() || table(); }, bound),
               "neither title, name entry nor table after a game");
        if (TitleShown(session))
            return;
        // The name entry's box stays in sight above a table short enough.
        const bool atTable = table();
        session.Type(atTable ? "x" : "\r");
        Expect(session, session.WaitFor([&] { return atTable ? !table() : table() || !naming(); }, bound),
               "the name entry or the table stays");
    }
}
