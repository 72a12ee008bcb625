#pragma once

struct io_uring;

namespace molven::sys {

// Data syncs of one file that the kernel runs while the program goes on,
// so that the device flushes what has been written during the rebuild
// rather than all of it at the final sync. At most one is in flight.
// Where io_uring is missing or refused, every call does nothing.
struct BackgroundSync {
    io_uring* ring = nullptr;
    int fd = -1;
    bool inFlight = false;
    int error = 0;  // errno of the first background sync that failed
    BackgroundSync() = default;
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;
    ~BackgroundSync();
};

void openBackgroundSync(BackgroundSync& b, int fd);
// Starts a data sync of what the file holds so far, unless one still runs.
void syncInBackground(BackgroundSync& b);
// Waits for the sync in flight and lets the ring go. Returns the errno of a
// background sync that failed, else 0: the kernel reports a write error
// only once, so the final sync might not see it again.
int closeBackgroundSync(BackgroundSync& b);

}  // namespace molven::sys
