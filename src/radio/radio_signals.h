// The radio's signals: SIGINT and SIGTERM ask it to stop, and are let
// through only while it waits or talks to the server, so that one that
// comes at any other moment is seen before the next wait begins.
#ifndef QUINDELIA_RADIO_RADIO_SIGNALS_H_
#define QUINDELIA_RADIO_RADIO_SIGNALS_H_

/// Installs the radio's signal handling: SIGINT and SIGTERM ask it to stop,
/// SIGPIPE is ignored (a server that drops the connection makes a write
/// fail instead of ending the program), and SIGINT and SIGTERM are held
/// back except while the radio waits (see wait_seconds) or talks to the
/// server, so that they always cut a wait short.
void set_up_radio_signals();

/// Whether SIGINT or SIGTERM has asked the radio to stop.
bool stop_requested();

/// Waits `seconds` (fractions allowed) or until SIGINT or SIGTERM.
void wait_seconds(double seconds);

/// Lets SIGINT, SIGTERM and SIGALRM through, for a call to the server
/// that a timer bounds. False when a stop was asked already: the call is
/// then not to be made.
bool let_radio_signals_through();

/// Holds SIGINT, SIGTERM and SIGALRM back again after such a call.
void hold_radio_signals();

#endif  // QUINDELIA_RADIO_RADIO_SIGNALS_H_
