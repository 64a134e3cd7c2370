// The stub's terminate handler, linked into the setup32 program and the stock engine only.
//
// The C++ runtime's default handler names the escaping exception's type,
// and to do so links the runtime's whole symbol demangler (some 40 KB) into
// every setup. setup32 lets no exception escape (its entry catches them all
// and reports them), so std::terminate means a broken invariant: say so
// briefly and abort, as the default does.
//
// Defining the handler here keeps the runtime's own definition out of the
// link: the linker takes the symbol from this object, which comes before the
// runtime library on the command line.
#include <cstdio>
#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
    std::fputs("setup32: internal error: terminate called\n", stderr);
    std::abort();
}

}  // namespace __gnu_cxx
