// The directory of entities.
#include <Zun/Dir>

namespace Zun {

Dir* Dir::root() {
  // Its own reference is never released: entities left in it at exit are not
  // destroyed after the statics they may use.
  static Dir* const root = [] {
    auto* d = new Dir;
    d->referencesInc();
    return d;
  }();
  return root;
}

Ptr<Entity> Dir::entity(Name const& path) const {
  std::lock_guard lock(mutex_);
  auto const it = entities_.find(path);
  return it == entities_.end() ? nullptr : it->second;
}

void Dir::entityIs(Name const& path, Ptr<Entity> const& entity) {
  if (!entity) return entityDel(path);
  Ptr<Entity> old = entity;
  std::lock_guard lock(mutex_);
  std::swap(entities_[path], old);
}

void Dir::entityDel(Name const& path) {
  Ptr<Entity> old;
  std::lock_guard lock(mutex_);
  auto const it = entities_.find(path);
  if (it == entities_.end()) return;
  old = std::move(it->second);
  entities_.erase(it);
}

std::optional<Name> Dir::path(PtrInterface const* obj) const {
  std::lock_guard lock(mutex_);
  for (auto const& [path, entity] : entities_) {
    if (static_cast<PtrInterface const*>(entity.ptr()) == obj) return path;
  }
  return std::nullopt;
}

unsigned Dir::entities() const {
  std::lock_guard lock(mutex_);
  return static_cast<unsigned>(entities_.size());
}

}  // namespace Zun
