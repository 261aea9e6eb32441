#include "kweighting.h"

#include "flushtozero.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

KWeighting kWeightingFor(unsigned long sampleRate)
{
    // The two stages of BS.1770's Table 1, reparametrised for any rate (libebur128's
    // ebur128_init_filter, constant for constant): a shelf of +4 dB above about 1.7 kHz ...
    double f0 = 1681.974450955533;
    const double G = 3.999843853973347;
    double Q = 0.7071752369554196;
    double K = std::tan(M_PI * f0 / double(sampleRate));
    const double Vh = std::pow(10.0, G / 20.0);
    const double Vb = std::pow(Vh, 0.4996667741545416);
    double pb[3] = {0.0, 0.0, 0.0};
    double pa[3] = {1.0, 0.0, 0.0};
    const double rb[3] = {1.0, -2.0, 1.0};
    double ra[3] = {1.0, 0.0, 0.0};
    const double a0 = 1.0 + K / Q + K * K;
    pb[0] = (Vh + Vb * K / Q + K * K) / a0;
    pb[1] = 2.0 * (K * K - Vh) / a0;
    pb[2] = (Vh - Vb * K / Q + K * K) / a0;
    pa[1] = 2.0 * (K * K - 1.0) / a0;
    pa[2] = (1.0 - K / Q + K * K) / a0;
    // ... and a high pass at about 38 Hz.
    f0 = 38.13547087602444;
    Q = 0.5003270373238773;
    K = std::tan(M_PI * f0 / double(sampleRate));
    ra[1] = 2.0 * (K * K - 1.0) / (1.0 + K / Q + K * K);
    ra[2] = (1.0 - K / Q + K * K) / (1.0 + K / Q + K * K);

    KWeighting k;
    k.b[0] = pb[0] * rb[0];
    k.b[1] = pb[0] * rb[1] + pb[1] * rb[0];
    k.b[2] = pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0];
    k.b[3] = pb[1] * rb[2] + pb[2] * rb[1];
    k.b[4] = pb[2] * rb[2];
    k.a[0] = pa[0] * ra[0];
    k.a[1] = pa[0] * ra[1] + pa[1] * ra[0];
    k.a[2] = pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0];
    k.a[3] = pa[1] * ra[2] + pa[2] * ra[1];
    k.a[4] = pa[2] * ra[2];
    return k;
}

KWeightingFilter::KWeightingFilter(unsigned channels, unsigned long sampleRate)
    : m_channels(channels), m_k(kWeightingFor(sampleRate)), m_pairs((channels + 1) / 2)
{
    reset();
}

void KWeightingFilter::reset()
{
    for (PairState &pair : m_pairs)
        pair = PairState{};
}

#if defined(__SSE2__)

namespace {

struct Coefficients
{
    __m128d b0, b1, b2, b3, b4, a1, a2, a3, a4;
};

// Two channels at once, or one with a silent partner.
template <bool Both>
__m128d filtered(const Coefficients &k, __m128d *v, const float *from, std::size_t frameCount, unsigned stride)
{
    __m128d v1 = v[0], v2 = v[1], v3 = v[2], v4 = v[3];
    __m128d sum = _mm_setzero_pd();
    for (std::size_t i = 0; i < frameCount; ++i, from += stride) {
        const __m128 in = Both ? _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(from)))
                               : _mm_load_ss(from);
        const __m128d x = _mm_cvtps_pd(in);
        // The older states first: only a1 * v1 waits for the sample before.
        const __m128d older = _mm_add_pd(_mm_add_pd(_mm_mul_pd(k.a2, v2), _mm_mul_pd(k.a3, v3)), _mm_mul_pd(k.a4, v4));
        const __m128d v0 = _mm_sub_pd(_mm_sub_pd(x, older), _mm_mul_pd(k.a1, v1));
        const __m128d y = _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(k.b0, v0), _mm_mul_pd(k.b1, v1)),
                                                _mm_add_pd(_mm_mul_pd(k.b2, v2), _mm_mul_pd(k.b3, v3))),
                                     _mm_mul_pd(k.b4, v4));
        sum = _mm_add_pd(sum, _mm_mul_pd(y, y));
        v4 = v3;
        v3 = v2;
        v2 = v1;
        v1 = v0;
    }
    v[0] = v1;
    v[1] = v2;
    v[2] = v3;
    v[3] = v4;
    return sum;
}

} // namespace

void KWeightingFilter::process(const float *frames, std::size_t frameCount, double *sums)
{
    const FlushToZero flush;
    const Coefficients k{_mm_set1_pd(m_k.b[0]), _mm_set1_pd(m_k.b[1]), _mm_set1_pd(m_k.b[2]),
                         _mm_set1_pd(m_k.b[3]), _mm_set1_pd(m_k.b[4]), _mm_set1_pd(m_k.a[1]),
                         _mm_set1_pd(m_k.a[2]), _mm_set1_pd(m_k.a[3]), _mm_set1_pd(m_k.a[4])};
    for (unsigned pair = 0; pair < m_pairs.size(); ++pair) {
        const unsigned first = 2 * pair;
        const bool both = first + 1 < m_channels;
        PairState &state = m_pairs[pair];
        __m128d v[4];
        for (int s = 0; s < 4; ++s)
            v[s] = _mm_load_pd(state.v[s]);
        const __m128d sum = both ? filtered<true>(k, v, frames + first, frameCount, m_channels)
                                 : filtered<false>(k, v, frames + first, frameCount, m_channels);
        for (int s = 0; s < 4; ++s)
            _mm_store_pd(state.v[s], v[s]);
        double lanes[2];
        _mm_storeu_pd(lanes, sum);
        sums[first] += lanes[0];
        if (both)
            sums[first + 1] += lanes[1];
    }
}

#else

void KWeightingFilter::process(const float *frames, std::size_t frameCount, double *sums)
{
    const KWeighting &k = m_k;
    for (unsigned c = 0; c < m_channels; ++c) {
        double(&v)[4][2] = m_pairs[c / 2].v;
        const unsigned lane = c % 2;
        double sum = 0.0;
        for (std::size_t i = 0; i < frameCount; ++i) {
            const double x = frames[i * m_channels + c];
            const double older = k.a[2] * v[1][lane] + k.a[3] * v[2][lane] + k.a[4] * v[3][lane];
            const double v0 = x - older - k.a[1] * v[0][lane];
            const double y = k.b[0] * v0 + k.b[1] * v[0][lane] + k.b[2] * v[1][lane] + k.b[3] * v[2][lane]
                + k.b[4] * v[3][lane];
            sum += y * y;
            v[3][lane] = v[2][lane];
            v[2][lane] = v[1][lane];
            v[1][lane] = v[0][lane];
            v[0][lane] = std::fpclassify(v0) == FP_SUBNORMAL ? 0.0 : v0;
        }
        sums[c] += sum;
    }
}

#endif
