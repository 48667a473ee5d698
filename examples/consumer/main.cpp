// Watches a redundancy status and changes its mode; fails unless the change
// was notified exactly once.
#include <varnel/Varnel.h>

#include <iostream>

namespace {

class ModeWatcher : public Redundancy::RedundancyStatus::Notifiee {
 public:
  void onMode() override {
    ++calls;
    std::cout << notifier()->name().view() << ": mode is now "
              << Redundancy::stringValue(notifier()->mode()).view() << '\n';
  }
  int calls = 0;
};

}  // namespace

int main() {
  Zun::Ptr<Redundancy::RedundancyStatus> status = Redundancy::redundancyStatusFactory("status");
  Zun::Ptr<ModeWatcher> watcher = new ModeWatcher;
  watcher->isRegisteredNotifieeIs(true);
  watcher->notifierIs(status);

  std::cout << status->name().view() << ": mode is " << Redundancy::stringValue(status->mode()).view() << '\n';
  status->modeIs(Redundancy::RedundancyMode::standby);
  status->modeIs(Redundancy::RedundancyMode::standby);  // an equal value notifies nothing
  if (watcher->calls != 1) {
    std::cerr << "onMode was called " << watcher->calls << " times, expected once\n";
    return 1;
  }
  return 0;
}
