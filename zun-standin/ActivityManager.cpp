// The process's activity manager.
#include <Zun/ActivityManager>

namespace Zun {

ActivityManager* activityManager() {
  static ActivityManager* const manager = [] {
    auto* m = new ActivityManager;
    m->referencesInc();
    return m;
  }();
  return manager;
}

Name ActivityManager::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

void ActivityManager::nameIs(Name const& name) {
  Name old;  // released after the lock
  std::lock_guard lock(mutex_);
  old = std::exchange(name_, name);
}

}  // namespace Zun
