/*
 * Drops the program name and returns runInspect's result as the exit status.
 */
#include <string_view>
#include <vector>

#include "inspect/inspect.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    return molven::runInspect(args);
}
