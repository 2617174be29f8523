// The radio on air: the chain that starts at the second it starts, each
// piece rendered once, ahead, and sent to Icecast page by page as its audio
// falls due, so that listeners get it at the pace of real time. A lost or
// busy server is tried again with growing waits, and the stream goes on
// with the piece of the moment once it is back. Given an Ogg Opus mount and
// an MP3 mount, it feeds both from the one rendering, as one source: both
// connect, and a break of either starts both again.
#ifndef QUINDELIA_RADIO_LIVE_RADIO_H_
#define QUINDELIA_RADIO_LIVE_RADIO_H_

#include <ctime>
#include <string>
#include <vector>

#include "radio/stream_url.h"

/// Streams to the mounts `urls` (one, or an Ogg Opus mount and an MP3 one)
/// until SIGINT or SIGTERM (status 0, the stream on air ended), until the
/// server refuses the password (status 1), until a piece cannot be made
/// (status 3), or until the chain reaches a second without a name (status
/// 4, after its last piece); each of the last three after one line on
/// standard error. Prints a line for each piece as it begins and for each
/// connection made.
int run_live_radio(time_t start, const std::vector<StreamUrl>& urls, const std::string& password,
                   const std::string& font);

#endif  // QUINDELIA_RADIO_LIVE_RADIO_H_
