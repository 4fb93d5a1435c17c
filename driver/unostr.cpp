// Entry point of the decoder.
#include "driver/Programs.h"

int main(int argc, char** argv) {
    return RunDecoder(argc, argv);
}
