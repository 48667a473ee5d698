// Holds the library's place until its first class: a shared library needs one
// source.
#include <Hul/Hul>
