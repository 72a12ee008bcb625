#include <string_view>
#include <vector>

#include "make/make_run.hpp"

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return molven::runMake(args);
}
