// Throughput of the strong hashes a patch's check trailer could carry,
// through the calls molven would make: data fed in 128 KiB pieces, as the
// output sink hands it on. Prints MB/s (10^6 bytes) per algorithm, the
// best of several passes over a buffer larger than the caches.
//
//   molven_hash_speed [MEGABYTES]   (default 256; 1 for data in the caches)
#include <blake2.h>
#include <openssl/evp.h>
#include <xxh_x86dispatch.h>
#include <xxhash.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr size_t kPiece = 1 << 17;

template <typename Init, typename Update, typename Final>
double bestMbPerSecond(const std::vector<unsigned char>& data, size_t rounds, Init init, Update update, Final final) {
    double best = 0;
    for (int pass = 0; pass < 5; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        init();
        for (size_t round = 0; round < rounds; ++round)
            for (size_t at = 0; at < data.size(); at += kPiece)
                update(data.data() + at, std::min(kPiece, data.size() - at));
        final();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::max(best, static_cast<double>(data.size() * rounds) / took.count() / 1e6);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    // Small buffers stay in the caches, as the sink's buffer does; each
    // pass covers at least 256 MiB either way.
    const size_t rounds = std::max<size_t>(1, 256 / std::max<size_t>(megabytes, 1));
    std::vector<unsigned char> data(megabytes << 20);
    std::mt19937_64 random(1);
    for (auto& b : data) b = static_cast<unsigned char>(random());

    XXH3_state_t* xxh = XXH3_createState();
    XXH128_hash_t xxhOut{};
    const double xxh3 = bestMbPerSecond(
        data, rounds, [&] { XXH3_128bits_reset(xxh); },
        [&](const unsigned char* p, size_t n) { XXH3_128bits_update(xxh, p, n); },
        [&] { xxhOut = XXH3_128bits_digest(xxh); });
    XXH128_hash_t xxhDispatchOut{};
    const double xxh3Dispatch = bestMbPerSecond(
        data, rounds, [&] { XXH3_128bits_reset(xxh); },
        [&](const unsigned char* p, size_t n) { XXH3_128bits_update_dispatch(xxh, p, n); },
        [&] { xxhDispatchOut = XXH3_128bits_digest(xxh); });
    XXH3_freeState(xxh);

    EVP_MD_CTX* sha = EVP_MD_CTX_new();
    unsigned char shaOut[EVP_MAX_MD_SIZE];
    unsigned shaLen = 0;
    const double sha256 = bestMbPerSecond(
        data, rounds, [&] { EVP_DigestInit_ex(sha, EVP_sha256(), nullptr); },
        [&](const unsigned char* p, size_t n) { EVP_DigestUpdate(sha, p, n); },
        [&] { EVP_DigestFinal_ex(sha, shaOut, &shaLen); });
    EVP_MD_CTX_free(sha);

    blake2b_state b2{};
    unsigned char b2Out[BLAKE2B_OUTBYTES];
    const double blake2b = bestMbPerSecond(
        data, rounds, [&] { blake2b_init(&b2, BLAKE2B_OUTBYTES); },
        [&](const unsigned char* p, size_t n) { blake2b_update(&b2, p, n); },
        [&] { blake2b_final(&b2, b2Out, sizeof b2Out); });

    std::printf("buffer %zu MiB read %zu times a pass, pieces of %zu KiB, best of 5 passes\n", megabytes, rounds,
                kPiece >> 10);
    std::printf("%-28s %10s\n", "hash", "MB/s");
    std::printf("%-28s %10.0f\n", "XXH3-128 (libxxhash)", xxh3);
    std::printf("%-28s %10.0f\n", "XXH3-128, dispatched", xxh3Dispatch);
    std::printf("%-28s %10.0f\n", "SHA-256 (libcrypto)", sha256);
    std::printf("%-28s %10.0f\n", "BLAKE2b-512 (libb2)", blake2b);
    // Keep the digests alive so no pass is optimised away.
    return (xxhOut.low64 ^ xxhDispatchOut.low64 ^ shaOut[0] ^ b2Out[0]) == 0x1234567 ? 3 : 0;
}
