#pragma once
// molven-make run in-process with its two output streams captured.
#include <string>
#include <string_view>
#include <vector>

#include "make/make_run.hpp"

namespace molven::test {

struct MakeResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline MakeResult make(const std::vector<std::string>& args) {
    std::vector<std::string_view> views(args.begin(), args.end());
    MakeResult r;
    r.status = runMake(views, sys::ProgramIo{1, 2, &r.out, &r.err});
    return r;
}

}  // namespace molven::test
