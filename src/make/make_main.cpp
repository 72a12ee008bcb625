#include <string_view>
#include <vector>

#include "make/make_run.hpp"
#include "sys/mapping_fault.hpp"
#include "sys/signal_cleanup.hpp"

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Interrupted or faulting on an input cut short: nothing of this run stays.
    molven::sys::installTerminationCleanup();
    molven::sys::installMappingFaultHandler(molven::kMakeError);
    return molven::runMake(args);
}
