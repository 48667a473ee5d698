// The hash map's out-of-line half: the bucket array, growth, removal and the
// ordered search that lets iterators find their place again.
#include <Zun/HashMap>

#include <algorithm>
#include <bit>
#include <utility>

namespace Zun {

namespace {

// Doubling stops here, so that the bucket count never overflows.
constexpr unsigned maxBuckets = 1u << 31;

// Whether `entry` comes after the place (h, key) in iteration order.
bool follows(HashMapVTableGeneric const* vt, unsigned h, void const* key, PtrInterface const* entry) {
  unsigned const m = vt->hash(entry);
  return h < m || (h == m && vt->keyLessThan(key, entry));
}

}  // namespace

HashMapGeneric::HashMapGeneric(unsigned buckets)
    : fwkWord_(0),
      version_(0),
      members_(0),
      buckets_(std::bit_ceil(std::clamp(buckets, 1u, maxBuckets))),
      bucket_(buckets_ == 1 ? &oneBucket_ : new Ptr<PtrInterface>[buckets_]) {}

HashMapGeneric::~HashMapGeneric() {
  if (bucket_ != &oneBucket_) delete[] bucket_;
}

void HashMapGeneric::maybeGrowG(HashMapVTableGeneric const* vt) {
  if (members_ <= buckets_ || buckets_ == maxBuckets) return;
  unsigned const grown = buckets_ * 2;
  auto* split = new Ptr<PtrInterface>[grown];
  // Doubling adds one bit: chain i holds the members of bucket 2i followed by
  // those of 2i + 1, each part already sorted, so it is cut in two.
  for (unsigned i = 0; i < buckets_; ++i) {
    PtrInterface* last = nullptr;
    PtrInterface* e = bucket_[i].ptr();
    while (e && bucketOf(vt->hash(e), grown) == 2 * i) {
      last = e;
      e = vt->next(e);
    }
    if (e) split[2 * i + 1] = e;
    if (last) {
      vt->setNext(last, nullptr);
      split[2 * i] = std::move(bucket_[i]);
    }
  }
  // Drops the old heads of the upper halves.
  if (bucket_ == &oneBucket_) {
    oneBucket_ = nullptr;
  } else {
    delete[] bucket_;
  }
  bucket_ = split;
  buckets_ = grown;
}

void HashMapGeneric::deleteMemberG(HashMapVTableGeneric const* vt, unsigned reversedHash,
                                   Ptr<PtrInterface> const& member) {
  unsigned const b = bucketOf(reversedHash);
  PtrInterface* prev = nullptr;
  PtrInterface* e = bucket_[b].ptr();
  while (e && e != member.ptr()) {
    prev = e;
    e = vt->next(e);
  }
  if (!e) return;
  PtrInterface* next = vt->next(e);
  if (prev) {
    vt->setNext(prev, next);
  } else {
    bucket_[b] = next;
  }
  // A removed entry keeps no successor alive and may be linked again.
  vt->setNext(e, nullptr);
  --members_;
  ++version_;
}

void HashMapGeneric::emptyAllBucketsG(HashMapVTableGeneric const* vt) {
  // Head by head, so that a long chain is not released recursively.
  for (unsigned b = 0; b < buckets_; ++b) {
    while (bucket_[b]) {
      Ptr<PtrInterface> const member = std::move(bucket_[b]);
      bucket_[b] = vt->next(member.ptr());
      vt->setNext(member.ptr(), nullptr);
      --members_;
      ++version_;
    }
  }
}

PtrInterface* HashMapGeneric::findNextG(HashMapVTableGeneric const* vt, PtrInterface const* bookmark,
                                        int* bucket, void const* key) const {
  int b = -1;
  PtrInterface* e = nullptr;
  if (bookmark) {
    unsigned const h = vt->hash(bookmark);
    b = static_cast<int>(bucketOf(h));
    e = bucket_[b].ptr();
    while (e && !follows(vt, h, key, e)) e = vt->next(e);
  }
  if (!e) e = findNextBucketG(&b);
  if (bucket) *bucket = b;
  return e;
}

PtrInterface* HashMapGeneric::findNextBucketG(int* bucket) const {
  // Unsigned, so that -1 starts at bucket 0 and any other negative index is past the end.
  for (unsigned b = static_cast<unsigned>(*bucket) + 1; b < buckets_; ++b) {
    if (bucket_[b]) {
      *bucket = static_cast<int>(b);
      return bucket_[b].ptr();
    }
  }
  *bucket = -1;
  return nullptr;
}

}  // namespace Zun
