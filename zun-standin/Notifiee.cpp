// The observer base's framework half: lifetime of the notifier reference and the default reactions.
#include <Zun/Notifiee>

namespace Zun {

// Keeps the reference count of a notifier in step with how it is observed. While isWeakReference_
// is false and notifier_ is set, this object owns one reference, which the destructor or a switch
// to weak gives back. The reactions here do nothing; both forms of handleNotificationException
// lead to the matching onNotificationException, and both forms of zunFwkActivity return what
// activityPtr gives.
PtrInterface::NotifieeConst::~NotifieeConst() {
  if (notifier_ && !isWeakReference_) notifier_->referencesDec(1);
}

void PtrInterface::NotifieeConst::isWeakReferenceIs(bool weak) {
  // Repeating the current setting must change nothing, or a second reference would be taken or
  // given back.
  if (weak == isWeakReference_) return;
  isWeakReference_ = weak;
  if (!notifier_) return;
  if (!weak) {
    notifier_->referencesInc(1);
    return;
  }
  // The copy is needed because notifier_ may be cleared before the release. At a count of 1 the
  // member becomes null first; at 2 it stays set, now without a reference behind it.
  PtrInterface const* const notifier = notifier_;
  // The last reference goes with this release; a destroyed notifier must not stay behind.
  if ((notifier->countWord() & countMask) == 1) notifier_ = nullptr;
  notifier->referencesDec(1);
}

void PtrInterface::NotifieeConst::zun_bitSetIs(Zun_BitSet flags) { flags_ = flags; }

Name PtrInterface::NotifieeConst::name() const { return Name(); }

void PtrInterface::NotifieeConst::handleNotification(ActivityConfig*) {}

void PtrInterface::NotifieeConst::handleDefault(ActivityConfig*, AttributeId, bool) {}

void PtrInterface::NotifieeConst::onAttribute(AttributeId) {}

void PtrInterface::NotifieeConst::onNotification() {}

void PtrInterface::NotifieeConst::onCollectionNotification(String8) {}

void PtrInterface::NotifieeConst::onNotificationException() {}

void PtrInterface::NotifieeConst::onNotificationException(AttributeId) {}

void PtrInterface::NotifieeConst::handleNotificationException(AttributeId id) { onNotificationException(id); }

void PtrInterface::NotifieeConst::handleNotificationException() { onNotificationException(); }

void PtrInterface::NotifieeConst::onZeroReferences() {}

Activity* PtrInterface::NotifieeConst::activityPtr() const { return nullptr; }

Activity* PtrInterface::NotifieeConst::zunFwkActivity() { return activityPtr(); }

Activity const* PtrInterface::NotifieeConst::zunFwkActivity() const { return activityPtr(); }

ActivitySm* PtrInterface::NotifieeConst::actsm() { return nullptr; }

}  // namespace Zun
