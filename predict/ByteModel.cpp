// The per-byte step, written once for both directions: the stages before the coding step and
// those after it, in the order in which each reads what the one before left.
#include <new>

#include "model/Blocks.h"

#include "predict/Predict.h"

namespace ostr {

ByteModel* StartByteModel(const ByteModelSettings& settings, const uint8_t* history,
                          const MemoryProvider& memory) {
    void* const at = AllocateBlock(memory, sizeof(ByteModel));
    if (at == nullptr) return nullptr;
    ByteModel* const model = new (at) ByteModel;
    // Set before anything can fail, because EndByteModel releases the block through it.
    model->Memory = &memory;
    // The predictor is set up only once the trie has succeeded; a failure of either hands the
    // partly built model to EndByteModel.
    if (InitModel(model->Model, history, settings.MaxOrder, settings.DictionarySize,
                  settings.AlphabetSize, memory) &&
        InitPredictor(model->Predictor, settings.AlphabetSize, memory)) {
        ResetContexts(model->Model);
        model->Model.InputLength = settings.Length;
        return model;
    }
    EndByteModel(model);
    return nullptr;
}

void EndByteModel(ByteModel* model) {
    if (model == nullptr) return;
    EndModel(model->Model);
    // Fetched before the destructor runs, since the model's own pointer to the provider must not
    // be read afterwards.
    const MemoryProvider& memory = *model->Memory;
    model->~ByteModel();
    FreeBlock(memory, model, sizeof(ByteModel));
}

SymbolFrequencies PredictByte(ByteModel& model) {
    ExpandDeferred(model.Model);
    ClampActiveOrders(model.Model);
    PredictFrequencies(model.Predictor, model.Model);
    const Predictor& predictor = model.Predictor;
    return SymbolFrequencies{predictor.Quantiser.FreqTable, predictor.Quantiser.Total,
                             predictor.Tables.AlphabetSize, predictor.Tables.UseAvx2};
}

void LearnByte(ByteModel& model, uint32_t symbol) {
    // The position moves on first, so UpdateStatistics sees it already past the byte being
    // learned.
    model.Model.InputPos += 1;
    UpdateStatistics(model.Predictor, model.Model, symbol);
    // The mask finds multiples only for a power-of-two interval: one of 8 would plan at positions
    // 8, 16 and 24.
    if ((model.Model.InputPos & (ResidencyPlanInterval - 1)) == 0) PlanResidency(model.Model);
}

bool MemoryRefused(const ByteModel& model) {
    return ModelMemoryRefused(model.Model);
}

// Memory is reported at the counted 36 bytes a node, not the record's 40, so 1000 nodes show as
// 36000 bytes.
ModelProgress ProgressOf(const ByteModel& model) {
    const Model& trie = model.Model;
    return ModelProgress{trie.InputPos, trie.Pool.NodeCount * TreeNodeSize, trie.ActiveOrders};
}

PredictionCounts CountsOf(const ByteModel& model) {
    return model.Predictor.Counts;
}

} // namespace ostr
