// A model and predictor over a small input, stepped stage by stage as the coding loop does.
#pragma once

#include <string>
#include <vector>

#include "model/Model.h"
#include "model/Numeric.h"
#include "predict/Predict.h"

struct ModelRun {
    std::vector<uint8_t> Input;
    ::Model Model;
    ::Predictor Predictor;

    explicit ModelRun(const std::string& text, uint32_t maxOrder = 256,
                      uint32_t dictionarySize = 512, uint32_t alphabet = ClassicAlphabetSize)
        : Input(text.begin(), text.end()) {
        SetExtendedPrecisionMode();
        InitModel(Model, Input.data(), maxOrder, dictionarySize, alphabet);
        InitPredictor(Predictor, alphabet);
        ResetContexts(Model);
    }
    ~ModelRun() { EndModel(Model); }

    // The stages before the coding step.
    void Predict() {
        ExpandDeferred(Model);
        ClampActiveOrders(Model);
        MixCosts(Predictor, Model);
        QuantiseFrequencies(Predictor);
    }
    // The stages after it, for the byte at InputPos.
    void Update() {
        const uint32_t symbol = Input[Model.InputPos];
        Model.InputPos += 1;
        UpdateStatistics(Predictor, Model, symbol);
        ContextUpdate(Model, symbol);
    }
    void Step() {
        Predict();
        Update();
    }
    void Steps(size_t count) {
        for (size_t i = 0; i < count; ++i)
            Step();
    }
    TreeNode& Slot(uint32_t k) { return *Model.ContextTable[k]; }
};
