/*
 * Runs one data sync at a time through a small io_uring ring. Opening makes the ring, each later
 * request first collects a finished sync and then submits a new one, and closing waits for the
 * last and hands back the first error noted. Without a ring no sync is started and error stays 0.
 */
#include "sys/background_sync.hpp"

#include <cerrno>

#if MOLVEN_HAVE_URING
#include <liburing.h>
#endif

namespace molven::sys {

BackgroundSync::~BackgroundSync() { closeBackgroundSync(*this); }

#if MOLVEN_HAVE_URING

namespace {

// What the final sync also lets pass: a file that cannot be synced at all.
void noteResult(BackgroundSync& b, int res) {
    if (res < 0 && res != -EINVAL && res != -EROFS && b.error == 0) b.error = -res;
}

// Collects the finished sync, waiting for it when asked to.
void reap(BackgroundSync& b, bool wait) {
    io_uring_cqe* cqe = nullptr;
    int r = 0;
    do {
        // Peeking returns nonzero when nothing has finished, which leaves inFlight set.
        r = wait ? io_uring_wait_cqe(b.ring, &cqe) : io_uring_peek_cqe(b.ring, &cqe);
    } while (wait && r == -EINTR);
    if (r != 0 || !cqe) return;
    noteResult(b, cqe->res);
    io_uring_cqe_seen(b.ring, cqe);
    b.inFlight = false;
}

}  // namespace

void openBackgroundSync(BackgroundSync& b, int fd) {
    closeBackgroundSync(b);
    // Cleared after the close, since that may still note an error of the earlier file.
    b.error = 0;
    b.fd = fd;
    auto* ring = new io_uring{};
    if (io_uring_queue_init(2, ring, 0) != 0) {
        delete ring;
        return;
    }
    b.ring = ring;
}

void syncInBackground(BackgroundSync& b) {
    if (!b.ring) return;
    if (b.inFlight) reap(b, false);
    // Still running: this request is dropped rather than queued.
    if (b.inFlight) return;
    io_uring_sqe* sqe = io_uring_get_sqe(b.ring);
    if (!sqe) return;
    io_uring_prep_fsync(sqe, b.fd, IORING_FSYNC_DATASYNC);
    if (io_uring_submit(b.ring) == 1) b.inFlight = true;
}

int closeBackgroundSync(BackgroundSync& b) {
    if (b.ring) {
        while (b.inFlight) {
            const bool before = b.inFlight;
            reap(b, true);
            if (b.inFlight == before) break;  // the wait itself failed
        }
        io_uring_queue_exit(b.ring);
        delete b.ring;
        b.ring = nullptr;
    }
    b.inFlight = false;
    // The descriptor is only forgotten, not closed; error stays, so closing again returns it once
    // more.
    b.fd = -1;
    return b.error;
}

#else

void openBackgroundSync(BackgroundSync& b, int fd) {
    b.fd = fd;
    b.error = 0;
}
void syncInBackground(BackgroundSync&) {}
int closeBackgroundSync(BackgroundSync& b) {
    b.fd = -1;
    return b.error;
}

#endif

}  // namespace molven::sys
