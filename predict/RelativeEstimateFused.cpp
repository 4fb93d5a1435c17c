// The one unit of the quantiser built for AVX2 and fused multiply-adds: the relative tier's
// estimates, with one rounding in place of two in each step of the series. The frequencies they
// decide are the same as on the plain paths.
#include "predict/ShareEstimates.h"

bool EstimateRelativeFused(Predictor& predictor, double cellSpread) {
    return share_estimates::EstimateRelativeWith<4, true>(predictor, cellSpread);
}
