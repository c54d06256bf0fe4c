#pragma once

// `halvane --learn-mail FILE`: the e-mail monitor of this user's installation learns the past mail of
// a transcript (anomaly/MailHistory.h) and keeps it in its files in the data folder, then the program
// ends. It is meant for a time when the controller is not running: a running controller holds the
// lists in memory and writes its own over them when it exits.

#include <ostream>
#include <string>

namespace hv {

// Reads the transcript, loads the monitor's settings from the settings store and its lists from the
// data folder, feeds it the transcript and saves. Prints what the lists hold afterwards to `out`;
// returns 0, or 1 with the reason on `err`.
int learnMailHistory(const std::string& transcriptPath, std::ostream& out, std::ostream& err);

} // namespace hv
