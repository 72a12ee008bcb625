#pragma once
// The registers that each difference run selects, by the low four bits of
// its opcode (code1 2 to 15), as the format lists them; written apart from
// the library's opcode table, which the tests check against it.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace molven::test {

inline const std::vector<int> kRunRegisters[16] = {
    {}, {}, {1}, {2}, {3}, {4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}, {1, 2, 3, 4}, {2, 3, 4}, {1, 3, 4}, {1, 2, 4},
};

// The codecase of a run by code1: single 7, pair 8, quad 9, triple 10.
inline int runCodecase(int code1) { return code1 <= 5 ? 7 : code1 <= 11 ? 8 : code1 == 12 ? 9 : 10; }

// The code1 of the run of this codecase over these registers, in this order; 0 when none.
inline int runCode1For(int codecase, std::span<const uint8_t> regs) {
    for (int code1 = 2; code1 < 16; ++code1) {
        const std::vector<int>& r = kRunRegisters[code1];
        if (runCodecase(code1) == codecase && r.size() == regs.size() && std::equal(r.begin(), r.end(), regs.begin()))
            return code1;
    }
    return 0;
}

}  // namespace molven::test
