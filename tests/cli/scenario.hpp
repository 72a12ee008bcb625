#pragma once
// What the console tests add to the scripted patch: the banner and the
// announcement, a small scenario and its placing in a directory.
#include <string>

#include "scripted_patch.hpp"

namespace molven::test {

using Scenario = ScriptedPatch;

// The console of a successful run that is not quiet.
std::string bannerBytes();
std::string announcement(const std::string& newName, const std::string& refName, const std::string& patchName);

// A short patch over a 3000-byte reference: a copy, a literal, a counted literal.
Scenario smallScenario();
// Writes the scenario's reference and patch into the directory.
void place(const TempDir& dir, Scenario& s, const std::string& patchName = "p.mlv",
           const std::string& refName = "old.bin");

}  // namespace molven::test
