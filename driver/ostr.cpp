// Entry point of the encoder.
#include "driver/Programs.h"

int main(int argc, char** argv) {
    return RunEncoder(argc, argv);
}
