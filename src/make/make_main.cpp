#include <string_view>
#include <vector>

#include "make/make_run.hpp"
#include "sys/mapping_fault.hpp"
#include "sys/signal_cleanup.hpp"
#include "sys/streams.hpp"

int main(int argc, char** argv) {
    // A patch written to a pipe whose reader has gone is an error (status 2), not a signal.
    molven::sys::ignoreBrokenPipe();
    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Interrupted or faulting on an input cut short: nothing of this run stays.
    molven::sys::installTerminationCleanup();
    molven::sys::installMappingFaultHandler(molven::kMakeError);
    return molven::runMake(args);
}
