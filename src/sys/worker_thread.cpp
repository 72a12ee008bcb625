/*
 * Runs a job on a second thread, blocking signals in the caller just while that thread is created.
 */
#include "sys/worker_thread.hpp"

#include <pthread.h>
#include <signal.h>
#include <system_error>

namespace molven::sys {

bool startWorker(Worker& w, void (*job)(void*), void* context) {
    sigset_t all;
    sigset_t saved;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &saved);  // the new thread inherits the mask
    // The exception ends here so that the caller's signal mask is restored on failure too.
    bool started = true;
    try {
        w.thread = std::thread(job, context);
    } catch (const std::system_error&) {
        started = false;
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return started;
}

void joinWorker(Worker& w) {
    // Not joinable after a failed start or an earlier join, so the destructor may follow an
    // explicit joinWorker.
    if (w.thread.joinable()) w.thread.join();
}

Worker::~Worker() { joinWorker(*this); }

}  // namespace molven::sys
