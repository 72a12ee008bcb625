#include <string_view>
#include <vector>

#include "cli/run.hpp"
#include "sys/signal_cleanup.hpp"
#include "sys/streams.hpp"

int main(int argc, char** argv) {
    // A new file sent to a pipe whose reader has gone is an error (exit 255), not a signal.
    molven::sys::ignoreBrokenPipe();
    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Interrupted: the work file goes, the new file stays as it was.
    molven::sys::installTerminationCleanup();
    return molven::runMolven(args);
}
