#pragma once
#include <thread>

namespace molven::sys {

// A second thread running one job. It starts with every signal held back,
// so that signals keep going to the main thread, whose masks guard the
// commit and whose handlers clean up.
struct Worker {
    std::thread thread;
    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker();
};

// False when no thread could be made; the caller then does the job itself.
bool startWorker(Worker& w, void (*job)(void*), void* context);
// Waits for the job to end; nothing when none runs.
void joinWorker(Worker& w);

}  // namespace molven::sys
