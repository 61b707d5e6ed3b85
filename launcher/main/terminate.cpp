// The launcher's handler for an exception that nothing caught (every thread's entry catches
// everything, so this is a last resort). The C++ library's default one prints the exception's
// type to the standard error stream, which a windowed program does not have, and brings in the
// library's symbol demangler (about 45 KB) to do it. This one ends the process at once, as that
// one does after printing. Linked into the launcher programs only.
#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
