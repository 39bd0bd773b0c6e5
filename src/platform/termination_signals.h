#pragma once

#include "util/io_error.h"
#include "util/result.h"

namespace kestova::platform {

// Catches SIGTERM, SIGHUP and SIGINT for the rest of the process's life. The handler does
// nothing but write the signal's number to a pipe; next_termination_signal() reads them back on
// an ordinary thread, so all real work happens outside the handler. Started programs get the
// default actions back when they exec.
Status<IoError> catch_termination_signals();

// Waits for the next caught signal and answers its number (SIGTERM, SIGHUP or SIGINT); an
// IoError when the pipe cannot be read (or signals were never caught).
Result<int, IoError> next_termination_signal();

}  // namespace kestova::platform
