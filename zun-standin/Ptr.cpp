// Object lifetime and class-specific allocation.
#include <Zun/Ptr>

#include <new>

namespace Zun {

unsigned char VFPtrInterface::enableThreadSafePointers = 0;

void PtrInterface::handleZeroRef() const { delete this; }

// A nondestructing object carries 0x1f in the top eight bits of its count word:
// the count can then never fall to zero, and the flag reads back from the word.
void PtrInterface::isNondestructingIs(bool nondestructing) { countFlagsIs(nondestructingBits, nondestructing); }

void PtrInterface::zeroReferencesIs(bool) {}

ZunType const* PtrInterface::fwkType() const { return nullptr; }

void* VFPtrInterface::operator new(std::size_t size) { return ::operator new(size); }

void VFPtrInterface::operator delete(void* p, std::size_t) { ::operator delete(p); }

}  // namespace Zun
