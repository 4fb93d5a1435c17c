// The x87 instructions the correctly rounded functions replaced, for the benchmark and the
// sweep to compare against where there is an x87. Nothing of the codec may include this.
#pragma once

#include "model/Extended.h"

#if OSTR_HAS_X87

namespace ostr {

inline long double X87Log2(long double x) {
    long double r;
    asm("fld1\n\tfxch %%st(1)\n\tfyl2x" : "=t"(r) : "0"(x));
    return r;
}

inline long double X87Exp2Minus1(long double f) {
    long double r;
    asm("f2xm1" : "=t"(r) : "0"(f));
    return r;
}

} // namespace ostr

#endif
