#include "base/process_exit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace kestova {

void flush_and_exit(int code) {
    std::cout.flush();
    std::cerr.flush();
    // By name: flushing every stream waits for the lock of standard input, which a thread
    // blocked reading it holds until its input ends.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace kestova
