// How long a key click of the game's takes from its call until the sound server
// plays its first sample, measured through a private sound server (see
// click_latency.cpp).
#pragma once

#include <string>
#include <vector>

#include "support/sound_server.h"

// The value below which the given fraction of the values lie (nearest rank).
double Percentile(std::vector<double> values, double fraction);

// One run of clicks through one server; times in milliseconds.
struct ClickRun {
    std::string failure;             // why the run could not be measured; empty if it was
    int found = 0;                   // clicks of the ClickCalls heard in the recording
    int whole = 0;                   // of them heard whole: 96 samples, 80 above zero and 16 below
    int extra = 0;                   // sounds in the recording that belong to no call
    std::vector<double> latencies;   // call to first sample played, one for each click found
    std::vector<double> returnLags;  // from the click's last sample played until its Beep returned, each
    std::vector<double> beepMs;      // how long each of those calls of Beep took
    double sinkMs = 0;               // the sink's latency as the server reports it to its monitor, median
    double spacingMs = 0;  // the largest difference between the spacing of two calls and of their clicks
    double mappingMs = 0;  // how far the offset between the recording and the steady clock moved
};

// Starts the server, has a child process with the game's sound call Beep(300, 2)
// (a key click) ClickCalls times at varied gaps while another child records the
// sink's monitor, and stops the server.
ClickRun MeasureClicks(SoundServer (*start)());

constexpr int ClickCalls = 40;
