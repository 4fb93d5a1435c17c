// A model over a small input, stepped byte by byte through the calls the coding loops make.
#pragma once

#include <string>
#include <vector>

#include "model/Model.h"
#include "model/Numeric.h"
#include "predict/Predict.h"

namespace ostr {

struct ModelRun {
    std::vector<uint8_t> Input;
    ByteModel* State = nullptr;
    ostr::Model& Model;
    ostr::Predictor& Predictor;

    explicit ModelRun(const std::string& text, uint32_t maxOrder = 256,
                      uint32_t dictionarySize = 512, uint32_t alphabet = ClassicAlphabetSize)
        : Input(text.begin(), text.end()), State(Start(Input, maxOrder, dictionarySize, alphabet)),
          Model(State->Model), Predictor(State->Predictor) {}
    ~ModelRun() { EndByteModel(State); }
    ModelRun(const ModelRun&) = delete;
    ModelRun& operator=(const ModelRun&) = delete;

    // What the coding loops ask before the coding step.
    SymbolFrequencies Predict() { return PredictByte(*State); }
    // And after it, for the byte at the current position.
    void Update() { LearnByte(*State, Input[Model.InputPos]); }
    void Step() {
        Predict();
        Update();
    }
    void Steps(size_t count) {
        for (size_t i = 0; i < count; ++i)
            Step();
    }
    // The exact mixer and quantiser on the byte just predicted, for tests that read the costs.
    void MixExactly() {
        MixerTables& costs = Predictor.Mixer;
        const uint32_t alphabet = Predictor.Tables.AlphabetSize;
        MixCosts(Predictor, Model, costs);
        QuantiseFrequenciesExactly(costs, alphabet, LowestCost(costs, alphabet),
                                   Predictor.Quantiser);
    }
    TreeNode& Slot(uint32_t k) { return *Model.ContextTable[k]; }

  private:
    static ByteModel* Start(const std::vector<uint8_t>& input, uint32_t maxOrder,
                            uint32_t dictionarySize, uint32_t alphabet) {
        SetExtendedPrecisionMode();
        return StartByteModel({maxOrder, dictionarySize, alphabet}, input.data(), SystemMemory());
    }
};

} // namespace ostr
