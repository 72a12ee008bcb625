// What the engine tells a program through its hooks, and when: progress
// before every instruction and first thing in a MoveReference, each
// instruction with the state it starts from, each move after the shift.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine_harness.hpp"

namespace molven {
namespace {

using test::Bytes;
using test::PatchBuilder;

struct Events {
    std::string log;
    const InputWindow* ref = nullptr;
};

void note(Events& e, const char* what, int64_t value, const char* then = " ") {
    e.log.append(what).append(std::to_string(value)).append(then);
}

void onProgress(void* c, RunProgress at) { note(*static_cast<Events*>(c), "P", at.position); }
void onInstruction(void* c, const EngineState& s, uint8_t code, int codecase) {
    auto& e = *static_cast<Events*>(c);
    note(e, "I", code, "/");
    note(e, "", codecase, "@");
    note(e, "", s.cnt);
}
void onMove(void* c, int64_t amount) {
    auto& e = *static_cast<Events*>(c);
    note(e, "M", amount, "/moved");
    note(e, "", e.ref->moved);
}

TEST(Hooks, CalledInOrderWithTheStateBeforeEachInstruction) {
    const Bytes ref = test::randomBytes(40000, 5);
    const Bytes stream = PatchBuilder().copy(1).move(16).copy(2).counted({}).stream;
    auto h = std::make_unique<test::EngineHarness>();
    Events events;
    events.ref = &h->ref;
    h->hooks = {onProgress, onInstruction, onMove, &events};
    const auto r = h->run(stream, ref);
    ASSERT_FALSE(r.error) << r.error->message;
    EXPECT_EQ(events.log,
              "P0 I193/2@0 "                 // BlockCopy of 16
              "P1 I96/5@16 P1 M16/moved16 "  // MoveReference: progress again, then the move
              "P4 I194/2@0 "                 // BlockCopy of 32
              "P5 I97/6@32 ");               // CountedLiteral
}

TEST(Hooks, NoneAreNeeded) {
    const Bytes ref = test::randomBytes(40000, 5);
    const auto r = test::runStream(PatchBuilder().copy(1).move(16).counted({}).stream, ref);
    EXPECT_FALSE(r.error);
}

}  // namespace
}  // namespace molven
