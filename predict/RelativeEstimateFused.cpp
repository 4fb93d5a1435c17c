// The one unit of the quantiser built for AVX2 and fused multiply-adds: the relative tier's
// estimates, with one rounding in place of two in each step of the series, and the decision on
// one spread for every cell. The frequencies they decide are the same as on the plain paths.
#include "predict/ShareEstimates.h"

namespace ostr {

bool EstimateRelativeFused(Predictor& predictor, double cellSpread) {
    return share_estimates::EstimateRelativeWith<4, true>(predictor, cellSpread);
}

bool DecideSharesFused(Predictor& predictor, const uint8_t* groups, uint32_t groupCount,
                       double scale, double cellSpread, double sumSpread) {
#ifdef __FMA__
    return share_estimates::DecideFrequenciesFused(predictor, groups, groupCount, scale, cellSpread,
                                                   sumSpread);
#else
    return share_estimates::DecideFrequencies<4>(predictor, predictor.Quantiser.Share, groups,
                                                 groupCount, scale, nullptr, cellSpread, sumSpread);
#endif
}

void EstimateExp2Fused(const double* x, double* out, uint32_t count) {
    using V = share_estimates::Lanes<4>::Double;
    for (uint32_t i = 0; i < count; i += 4) {
        const V value = share_estimates::EstimateExp2<4, 9, true>(share_estimates::Load<V>(x + i));
        __builtin_memcpy(out + i, &value, sizeof value);
    }
}

} // namespace ostr
