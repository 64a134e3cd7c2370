// The C personality routine, linked into the setup32 program only.
//
// Optimised at the link, a few of the stub's functions whose only unwinding
// work is a cleanup (freeing an exception or an object whose constructor
// threw) come out tagged with the C personality, and that takes the C
// runtime's own routine (some 1.5 KB with its tables) into the stub beside
// the C++ one. The C++ routine reads the same tables and runs a cleanup the
// same way (the C one knows cleanups alone), so the C entry hands over to
// it.
//
// Defining the routine here keeps the runtime's own definition out of the
// link: the linker takes the symbol from this object, which comes before the
// runtime library on the command line.
#include <unwind.h>

extern "C" _Unwind_Reason_Code __gxx_personality_v0(int version, _Unwind_Action actions,
                                                    _Unwind_Exception_Class exceptionClass,
                                                    _Unwind_Exception* exception, _Unwind_Context* context);

extern "C" _Unwind_Reason_Code __gcc_personality_v0(int version, _Unwind_Action actions,
                                                    _Unwind_Exception_Class exceptionClass,
                                                    _Unwind_Exception* exception, _Unwind_Context* context) {
    return __gxx_personality_v0(version, actions, exceptionClass, exception, context);
}
