// The floor of a file's measurement: libsndfile decoding the file to floats in the blocks
// levmark-measure reads, and nothing else (bench/measure.sh). Prints the sum of the
// samples, so that no decoding can be left out.

#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: levmark-decodeonly FILE [FRAMES]\n");
        return 2;
    }
    const sf_count_t block = argc == 3 ? std::atol(argv[2]) : 4096;
    SF_INFO info = {};
    SNDFILE *file = sf_open(argv[1], SFM_READ, &info);
    if (!file || block <= 0) {
        std::fprintf(stderr, "%s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    std::vector<float> frames(size_t(block) * size_t(info.channels));
    double sum = 0.0;
    sf_count_t read;
    while ((read = sf_readf_float(file, frames.data(), block)) > 0)
        sum += double(frames[size_t(read - 1) * size_t(info.channels)]);
    std::printf("%g\n", sum);
    sf_close(file);
    return 0;
}
