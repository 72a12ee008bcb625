#pragma once
// Helpers of the inspector's tests: the inspector in-process and a strict
// JSON reader to prove that --json output parses.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inspect/inspect.hpp"
#include "patch_builder.hpp"

namespace molven::test {

struct Inspection {
    int status = -1;
    std::string out;
    std::string error;
};

Inspection inspectBytes(const Bytes& patch, bool extended = true, bool summaryOnly = false, bool json = false);
std::vector<std::string> linesOf(const std::string& text);

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    bool has(const std::string& key) const { return kind == Object && members.count(key) > 0; }
    // Fails the calling test (and returns a null) when the key is missing.
    const Json& operator[](const std::string& key) const;
    const Json& operator[](size_t i) const;
    long long integer() const { return static_cast<long long>(number); }
};

// Strict: the whole text must be one JSON value; throws std::runtime_error.
Json parseJson(const std::string& text);

}  // namespace molven::test
