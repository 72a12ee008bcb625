/*
 * Spells out the console text that runs are compared with, and puts a scenario's patch and
 * reference on disk as a run's input.
 */
#include "scenario.hpp"

namespace molven::test {

std::string bannerBytes() {
    return "MOLVEN binary patch applier - written by the molven developers\n" + std::string(77, '-') + "\n\n";
}

std::string announcement(const std::string& newName, const std::string& refName, const std::string& patchName) {
    return "Creating " + newName + " from " + refName + " and " + patchName + " ... ";
}

Scenario smallScenario() {
    Scenario s(randomBytes(3000, 11));
    // 64 chunks of 16 bytes, 32 and 4: the new file has 1024 + 32 + 4 = 1060 bytes.
    s.copy(64).literal(randomBytes(32, 12)).counted(bytesOf("tail"));
    return s;
}

void place(const TempDir& dir, Scenario& s, const std::string& patchName, const std::string& refName) {
    writeFile(dir.file(patchName), s.bytes());
    writeFile(dir.file(refName), s.reference());
}

}  // namespace molven::test
