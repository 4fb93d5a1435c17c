// Entry point of the encoder.
#include "driver/Programs.h"

using namespace ostr;

int main(int argc, char** argv) {
    return RunEncoder(argc, argv);
}
