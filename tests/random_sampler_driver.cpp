// Runs one sampler of src/random/samplers.h on a SplitMix64 stand-in
// generator, for tests/test_random_samplers.py.
//   random_sampler_driver DIST SEED COUNT [PARAMS...]
// DIST: normal | exponential | gamma SHAPE SCALE | beta A B | binomial N P |
// poisson LAM.  Writes COUNT native doubles to stdout and "draws N" (the
// generator's 64-bit draws) to stderr.
//   random_sampler_driver log-probability poisson LAM K... | binomial N P K...
// writes the rejection samplers' log P(X = K) for each K.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "random/samplers.h"

namespace {

struct SplitMix64 {
    std::uint64_t state;
    std::uint64_t draws = 0;
};

std::uint64_t draw_u64(SplitMix64& g) {
    ++g.draws;
    std::uint64_t z = (g.state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

[[maybe_unused]] std::uint32_t draw_u32(SplitMix64& g) {
    return static_cast<std::uint32_t>(draw_u64(g) >> 32);
}

int usage() {
    std::fputs("usage: random_sampler_driver DIST SEED COUNT [PARAMS...]\n", stderr);
    return 2;
}

}  // namespace

int log_probabilities(int argc, char** argv) {
    if (argc < 4) return usage();
    const bool poisson = !std::strcmp(argv[2], "poisson");
    const rnd::PoissonSampler ps(std::strtod(argv[3], nullptr));
    const rnd::BinomialSampler bs(std::strtoull(argv[3], nullptr, 0),
                                  argc > 4 ? std::strtod(argv[4], nullptr) : 0.0);
    std::vector<double> out;
    for (int i = poisson ? 4 : 5; i < argc; ++i) {
        const std::uint64_t k = std::strtoull(argv[i], nullptr, 0);
        out.push_back(poisson ? ps.log_probability(k) : bs.log_probability(k));
    }
    std::fwrite(out.data(), sizeof(double), out.size(), stdout);
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && !std::strcmp(argv[1], "log-probability")) return log_probabilities(argc, argv);
    if (argc < 4) return usage();
    const char* dist = argv[1];
    SplitMix64 g{std::strtoull(argv[2], nullptr, 0)};
    const std::size_t count = std::strtoull(argv[3], nullptr, 0);
    auto param = [&](int i) { return argc > 4 + i ? std::strtod(argv[4 + i], nullptr) : 0.0; };
    std::vector<double> out(count);

    if (!std::strcmp(dist, "normal")) {
        for (double& v : out) v = rnd::sample_standard_normal(g);
    } else if (!std::strcmp(dist, "exponential")) {
        for (double& v : out) v = rnd::sample_standard_exponential(g);
    } else if (!std::strcmp(dist, "gamma")) {
        const rnd::GammaSampler s(param(0), param(1));
        for (double& v : out) v = rnd::sample_gamma(s, g);
    } else if (!std::strcmp(dist, "beta")) {
        const rnd::BetaSampler s(param(0), param(1));
        for (double& v : out) v = rnd::sample_beta(s, g);
    } else if (!std::strcmp(dist, "binomial")) {
        if (argc < 6) return usage();
        const rnd::BinomialSampler s(std::strtoull(argv[4], nullptr, 0), param(1));
        for (double& v : out) v = static_cast<double>(rnd::sample_binomial(s, g));
    } else if (!std::strcmp(dist, "poisson")) {
        const rnd::PoissonSampler s(param(0));
        for (double& v : out) v = rnd::sample_poisson(s, g);
    } else {
        return usage();
    }
    std::fwrite(out.data(), sizeof(double), out.size(), stdout);
    std::fprintf(stderr, "draws %llu\n", static_cast<unsigned long long>(g.draws));
    return 0;
}
