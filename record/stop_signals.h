#pragma once

#include <poll.h>

// Ctrl-C, SIGTERM and SIGHUP end a run between records: they stay blocked
// while the recorder measures or writes, and are let in only where it waits
// (for the next record, or for a reader to take output), where a flag
// handler notes them and the wait ends at once. So a record is never cut
// short by a signal, and a stalled reader cannot keep the recorder, or its
// port, from ending.
namespace zelvo::record::stop {

// Blocks the three, installs the flag handler; ignores SIGPIPE (a reader that
// went away is an EPIPE) and SIGXFSZ (a file size limit is an EFBIG).
void install();

// The signal that asked for the end, 0 while none has; takes one that is pending.
int requested();

// Waits up to `seconds`; true once a stop signal has come.
bool waitFor(double seconds);

// poll(2) with the stop signals let in: -1 with errno EINTR once one has come.
// timeoutMs < 0 waits without end.
int pollFor(pollfd* fds, nfds_t count, int timeoutMs);

} // namespace zelvo::record::stop
