// Entry point of the decoder.
#include "driver/Programs.h"

using namespace ostr;

int main(int argc, char** argv) {
    return RunDecoder(argc, argv);
}
