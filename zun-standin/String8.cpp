// Text blocks: building, hashing, comparing, slicing, joining, formatting.
#include <Zun/String8>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <ostream>
#include <vector>

namespace Zun {

namespace {

// A block with room for a terminating NUL, so that charPtr() is free.
template <class Data>
Data* newBlock(unsigned length) {
  auto* d = static_cast<Data*>(::operator new(sizeof(Data) + length + 1));
  d->count = 1;
  d->length = length;
  d->fwkWord = 0;
  d->chars()[length] = 0;
  return d;
}

constexpr unsigned fnvBasis = 2166136261u;

template <class Char>
unsigned fnv1a(Char const* p, unsigned n) {
  unsigned h = fnvBasis;
  for (unsigned i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 16777619u;
  return h;
}

}  // namespace

// Its hash is set already, so that no thread writes to it.
template <class Char>
typename StringN<Char>::EmptyBlock StringN<Char>::emptyBlock_ = {{1, 0, fnvBasis}, 0};

template <class Char>
void StringN<Char>::zunShareWithThreads() const {
  if (data_ != emptyData()) std::atomic_ref<unsigned>(data_->count).fetch_or(threadSharedBit);
}

template <class Char>
void StringN<Char>::init(void const* chars, unsigned, unsigned length) {
  // Every empty text shares the one empty block: an empty connection end, say, allocates nothing.
  Data* d = length == 0 ? emptyData() : newBlock<Data>(length);
  if (length) std::memcpy(d->chars(), chars, length);
  release(data_);
  data_ = d;
}

template <class Char>
bool StringN<Char>::Data::operator==(Data const& o) const {
  return this == &o || (length == o.length && std::memcmp(chars(), o.chars(), length) == 0);
}

template <class Char>
bool StringN<Char>::Data::operator<(Data const& o) const {
  int const c = std::memcmp(chars(), o.chars(), std::min(length, o.length));
  return c < 0 || (c == 0 && length < o.length);
}

template <class Char>
char const* StringN<Char>::charPtr() const {
  return reinterpret_cast<char const*>(data_->chars());
}

template <class Char>
unsigned StringN<Char>::hashOf(Char const* chars, unsigned length) {
  return fnv1a(chars, length);
}

template <class Char>
unsigned StringN<Char>::hash() const {
  // Texts never change, so the hash is kept in the block's framework word; a
  // hash of 0 is simply recomputed. Relaxed: every thread computes the same.
  std::atomic_ref<unsigned> cached(data_->fwkWord);
  unsigned h = cached.load(std::memory_order_relaxed);
  if (h == 0) {
    h = fnv1a(data_->chars(), data_->length);
    cached.store(h, std::memory_order_relaxed);
  }
  return h;
}

template <class Char>
unsigned StringN<Char>::pos(unsigned start, Char const* chars, unsigned n) const {
  unsigned const len = data_->length;
  if (start > len || n > len - start) return npos;
  auto const* hay = data_->chars();
  auto const* it = std::search(hay + start, hay + len, chars, chars + n);
  return it == hay + len && n ? npos : static_cast<unsigned>(it - hay);
}

template <class Char>
StringN<Char> StringN<Char>::substr(long long start, unsigned length) const {
  long long const len = data_->length;
  if (start < 0) start = 0;
  if (start >= len) return StringN();
  if (start == 0 && length >= len) return *this;
  auto const n = static_cast<unsigned>(std::min<long long>(length, len - start));
  return StringN(charPtr() + start, n);
}

template <class Char>
StringN<Char> StringN<Char>::operator+(StringN const& o) const {
  if (o.empty()) return *this;
  if (empty()) return o;
  Data* d = newBlock<Data>(length() + o.length());
  std::memcpy(d->chars(), chars(), length() * sizeof(Char));
  std::memcpy(d->chars() + length(), o.chars(), o.length() * sizeof(Char));
  return StringN(AdoptTag{}, d);
}

template class StringN<unsigned char>;

std::ostream& operator<<(std::ostream& os, String8 const& text) {
  return os.write(reinterpret_cast<char const*>(text.chars()), text.length());
}

String8 format(char const* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  int const n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::vector<char> buffer(n > 0 ? n + 1 : 1);
  std::vsnprintf(buffer.data(), buffer.size(), fmt, again);
  va_end(again);
  return String8(buffer.data(), n > 0 ? static_cast<unsigned>(n) : 0u);
}

}  // namespace Zun
