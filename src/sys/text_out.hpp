#pragma once
#include <string>
#include <string_view>

namespace molven::sys {

// A program's text to one of its streams, or to a string that captures it
// when the program runs in-process (the tests). A stream that fails is
// given up silently: a broken terminal is no reason to stop a run.
void putText(int fd, std::string* capture, std::string_view text);

// Where a program's two streams go, the same record for the three
// programs: descriptors, or strings in-process (the tests).
struct ProgramIo {
    int outFd = 1;
    int errFd = 2;
    std::string* out = nullptr;  // when set, standard output is captured here
    std::string* err = nullptr;  // and standard error here
    int inFd = 0;  // an input named "-"
};

inline void putOut(const ProgramIo& io, std::string_view text) { putText(io.outFd, io.out, text); }
inline void putErr(const ProgramIo& io, std::string_view text) { putText(io.errFd, io.err, text); }

// The lines a program gives for a command line it cannot take.
inline std::string usageErrorText(std::string_view program, std::string_view error) {
    return std::string(program) + ": " + std::string(error) + "\nTry '" + std::string(program) +
           " --help' for more information.\n";
}

// The library's "Cannot read NAME: reason" in the lower case the tools'
// own messages begin in.
inline std::string lowerFirst(std::string text) {
    if (!text.empty() && text[0] == 'C') text[0] = 'c';
    return text;
}

}  // namespace molven::sys
