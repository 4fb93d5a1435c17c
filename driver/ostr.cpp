// Entry point of the encoder.
#include "driver/Platform.h"
#include "driver/Programs.h"

using namespace ostr;

int main(int argc, char** argv) {
    return RunWithUtf8Arguments(argc, argv, RunEncoder);
}
