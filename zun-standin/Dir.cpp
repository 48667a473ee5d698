// The directory of entities.
#include <Zun/Dir>
#include <Zun/Exception>
#include <Zun/Type>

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

Dir* globalDir() { return Dir::root(); }

Ptr<Entity> Dir::entityRef(Name const& path) const {
  Ptr<Entry> const e = entry(path);
  return e ? e->entity() : nullptr;
}

Ptr<Entity> Dir::entity(Name const& path, Name const& typeName) {
  if (Ptr<Entity> held = entityRef(path)) return held;
  ZunType const* const type = ZunType::typeNode(typeName);
  if (!type) throwRangeException("no type " + typeName);
  // Made outside the lock: the constructor may use the directory. Whoever put an entity there first wins.
  Ptr<Entity> const entity = type->newEntity(path, this);
  if (!entity) return nullptr;
  Ptr<Entry> const made = new Entry(entity);
  Ptr<Entry> held;
  {
    std::lock_guard lock(mutex_);
    Ptr<Entry>& slot = entries_[path];
    if (!slot) slot = made;
    held = slot;
  }
  return held->entity();
}

Ptr<Dir> Dir::dir(Name const& name) {
  std::lock_guard lock(mutex_);
  Ptr<Dir>& slot = dirs_[name];
  if (!slot) slot = new Dir(name);
  return slot;
}

void Dir::entityIs(Name const& path, Ptr<Entity> const& entity) {
  if (!entity) return entityDel(path);
  Ptr<Entry> old = new Entry(entity);
  std::lock_guard lock(mutex_);
  Ptr<Entry>& slot = entries_[path];
  if (slot && slot->entity() == entity) return;  // the entry and its state stay
  std::swap(slot, old);
}

void Dir::entityDel(Name const& path) {
  Ptr<Entry> old;
  std::lock_guard lock(mutex_);
  auto const it = entries_.find(path);
  if (it == entries_.end()) return;
  old = std::move(it->second);
  entries_.erase(it);
}

std::optional<Name> Dir::path(PtrInterface const* obj) const {
  std::lock_guard lock(mutex_);
  for (auto const& [path, entry] : entries_) {
    if (static_cast<PtrInterface const*>(entry->entity().ptr()) == obj) return path;
  }
  return std::nullopt;
}

unsigned Dir::entities() const {
  std::lock_guard lock(mutex_);
  return static_cast<unsigned>(entries_.size());
}

Ptr<Dir::Entry> Dir::entry(Name const& path) const {
  std::lock_guard lock(mutex_);
  auto const it = entries_.find(path);
  return it == entries_.end() ? nullptr : it->second;
}

}  // namespace Zun
