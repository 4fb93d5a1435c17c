// Setting up a run's prediction tables for its alphabet.
#include "predict/Predict.h"

void InitPredictor(Predictor& predictor, uint32_t alphabetSize) {
    predictor = Predictor{};
    predictor.AlphabetSize = alphabetSize;
    predictor.TotalBias = alphabetSize == FullAlphabetSize ? FullTotalBias : ClassicTotalBias;
}
